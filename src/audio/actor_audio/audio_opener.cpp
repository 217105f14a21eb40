/*
 * Starts the opener and scan threads and turns how they end into typed results. Each spawn moves
 * its work and the sending end of a new channel into the thread, and keeps the receiving end and
 * the thread together in a OneShotThread. Polling and the shutdown join go through that object,
 * which is given an error maker for a thread that ended without sending.
 */
#include "audio/actor_audio/audio_opener.hpp"

#include <fmt/format.h>

namespace tambrelo {
namespace {

constexpr OneShotThread<OpenResult>::Texts kOpenerTexts{"audio output opener panicked",
                                                        "audio output opener exited without a result"};
constexpr OneShotThread<ScanResult>::Texts kScanTexts{"audio output device scanner panicked",
                                                      "audio output device scanner exited without a result"};

AudioStartError opener_error(std::string text) {
  return AudioStartError::output(AudioOutputError::stream(std::move(text)));
}

AudioOutputError scan_error(std::string text) { return AudioOutputError::device(std::move(text)); }

// The outputs an opener stops before it opens; the actor no longer touches
// the list once it has handed it over.
using SharedRetired = std::shared_ptr<Mutex<RetiredOutputs>>;

// Leaves an empty list behind, so the opener thread and the failed-spawn path can never both own
// the same output.
RetiredOutputs take_all(const SharedRetired& shared) {
  auto guard = shared->lock();
  return std::exchange(*guard, RetiredOutputs{});
}

}  // namespace

tl::expected<AudioOpener, AudioOpener::SpawnFailure> AudioOpener::spawn(std::uint64_t generation,
                                                                        OutputOpenRequest request,
                                                                        std::shared_ptr<const OutputOpener> opener,
                                                                        RetiredOutputs retired,
                                                                        const ThreadStarter& start_thread) {
  // Shared rather than moved into the closure: if the thread cannot start, the closure is lost,
  // and outputs inside it would be stopped and joined by their destructors on the caller's thread.
  auto shared = std::make_shared<Mutex<RetiredOutputs>>(std::move(retired));
  auto [sender, receiver] = unbounded_channel<OpenResult>();
  auto thread = start_thread(kAudioOpenerThreadName, [request = std::move(request), opener = std::move(opener), shared,
                                                      sender = std::move(sender)]() mutable {
    // 1.-2. A replaced device stream is closed before the new one opens.
    RetiredOutputs outputs = take_all(shared);
    // Each stop blocks until that output's worker has ended, so the wait falls on this thread and
    // not on the actor.
    for (OutputRuntime& output : outputs) output.stop();
    outputs.clear();
    // 3.-4. An output nobody takes any more is stopped by its drop.
    (void)sender.send(opener->open(std::move(request)));
  });
  if (!thread) {
    // The closure never ran, so the list is still full and goes back to the caller.
    return tl::unexpected(SpawnFailure{
        opener_error(fmt::format("cannot start audio output opener: {}", thread.error().message)), take_all(shared)});
  }
  return AudioOpener(OneShotThread<OpenResult>(generation, kOpenerTexts, std::move(receiver), std::move(*thread)));
}

std::optional<OpenResult> AudioOpener::poll() { return thread_.poll(opener_error); }

// A result that was sent is still returned; a missing one reads, for example, "audio output opener
// panicked during shutdown".
OpenResult AudioOpener::join_at_shutdown() { return thread_.join_at_shutdown(opener_error); }

tl::expected<OutputDeviceScan, AudioOutputError> OutputDeviceScan::spawn(
    std::uint64_t generation, std::shared_ptr<const OutputDeviceLister> lister, const ThreadStarter& start_thread) {
  auto [sender, receiver] = unbounded_channel<ScanResult>();
  // Nothing has to be handed back if this start fails, so the closure owns all it needs.
  auto thread = start_thread(kDeviceScanThreadName, [lister = std::move(lister), sender = std::move(sender)]() mutable {
    (void)sender.send(lister->list_devices());
  });
  if (!thread) {
    return tl::unexpected(
        scan_error(fmt::format("cannot start audio output device scanner: {}", thread.error().message)));
  }
  return OutputDeviceScan(OneShotThread<ScanResult>(generation, kScanTexts, std::move(receiver), std::move(*thread)));
}

std::optional<ScanResult> OutputDeviceScan::poll() { return thread_.poll(scan_error); }

}  // namespace tambrelo
