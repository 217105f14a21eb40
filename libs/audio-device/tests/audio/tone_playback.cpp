/*
 * Plays a known 440 Hz tone, or a given engine, through an audio device and checks what came of
 * it. ToneStream wraps a tone renderer in a callback runtime, hands that to the device callback
 * and puts an allocation guard around the whole. The audio thread writes atomic counters that the
 * test thread shares, and stop() copies them into a Played once the stream is gone. play_tone runs
 * that sequence and expect_played_cleanly judges its result, while expect_tone_heard judges
 * recorded samples instead. split_engine and start_engine_stream do the wiring for tests that
 * bring a whole engine.
 */
#include "tone_playback.hpp"

#include <chrono>
#include <cmath>

#include <gtest/gtest.h>

#include "support/realtime_guard.hpp"
#include "tambrelo/audio-device/buffer_policy.hpp"
#include "tambrelo/audio-device/device_callback.hpp"
#include "tambrelo/audio-device/output_runtime.hpp"

namespace tambrelo::test {
namespace {

using namespace std::chrono_literals;

// A 440 Hz tone; counts renders and frames, allocation-free.
class ToneRenderer final : public CallbackRenderer {
 public:
  // Atomic because the audio thread writes while the test thread polls the frame count. Held
  // through a shared pointer, so the values outlive the renderer, which goes with the stream.
  struct Counters {
    std::atomic<std::uint64_t> renders{0};
    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint64_t> largest{0};
    std::atomic<std::uint64_t> with_instant{0};
  };

  ToneRenderer(std::shared_ptr<Counters> counters, std::uint32_t rate) : counters_(std::move(counters)), rate_(rate) {}

  // Counts only calls that carry an instant. expect_played_cleanly wants this count equal to the
  // renders, so a buffer without a playback time shows up as a difference.
  void set_playback_instant(std::optional<PlaybackTime> instant) noexcept override {
    if (instant) counters_->with_instant.fetch_add(1);
  }

  // Overwrites both channels with the same sample, unlike an instrument, which adds to the mix.
  void render_stereo(std::span<float> left, std::span<float> right) noexcept override {
    for (std::size_t i = 0; i < left.size(); ++i) {
      left[i] = right[i] = 0.25f * static_cast<float>(std::sin(phase_));
      phase_ += 2.0 * M_PI * 440.0 / rate_;
    }
    counters_->renders.fetch_add(1);
    counters_->frames.fetch_add(left.size());
    // A plain load and store is enough for the maximum, since render_stereo is its only writer and
    // runs on the stream's callback.
    if (left.size() > counters_->largest.load()) counters_->largest.store(left.size());
  }

 private:
  std::shared_ptr<Counters> counters_;
  double rate_;
  double phase_ = 0.0;
};

// Arms the allocation guard around every callback on the library's thread.
class GuardedCallback final : public OutputCallback {
 public:
  GuardedCallback(std::unique_ptr<OutputCallback> inner, std::shared_ptr<std::atomic<std::uint64_t>> allocations,
                  std::shared_ptr<std::atomic<std::thread::id>> thread)
      : inner_(std::move(inner)), allocations_(std::move(allocations)), thread_(std::move(thread)) {}

  void on_buffer(DeviceBuffer buffer, const CallbackInfo& info) noexcept override {
    thread_->store(std::this_thread::get_id());
    // The guard spans only the inner callback. The thread id is stored before it is armed and the
    // total is added after it is disarmed, so this class's own bookkeeping stays out of the count.
    RealtimeGuard guard;
    inner_->on_buffer(buffer, info);
    guard.disarm();
    // Frees count as well as allocations, so memory released on the audio thread also makes the
    // total nonzero.
    allocations_->fetch_add(guard.allocations() + guard.frees());
  }

 private:
  std::unique_ptr<OutputCallback> inner_;
  std::shared_ptr<std::atomic<std::uint64_t>> allocations_;
  std::shared_ptr<std::atomic<std::thread::id>> thread_;
};

}  // namespace

struct ToneStream::Counters {
  std::shared_ptr<ToneRenderer::Counters> tone = std::make_shared<ToneRenderer::Counters>();
  std::shared_ptr<std::atomic<std::uint64_t>> allocations = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::thread::id>> thread = std::make_shared<std::atomic<std::thread::id>>();
};

// Builds and starts the stream. A failure in either step is recorded as a test failure and leaves
// stream_ empty, so callers must ask playing() before using the stream.
ToneStream::ToneStream(AudioDevice& device, const StreamFormat& format, std::uint32_t buffer_frames)
    : counters_(std::make_shared<Counters>()), status_(std::make_shared<StreamStatusCell>()) {
  // The resolved size, not the requested one, goes to the runtime, the promotion state and the
  // stream. It is also the limit that largest_render is later held to.
  played_.buffer_frames = resolve_buffer_frames(buffer_frames, format.buffer_range);
  auto handoff = std::make_shared<RendererHandoff>(CallbackRuntime(
      CallbackEnginePart{std::make_unique<ToneRenderer>(counters_->tone, format.sample_rate), nullptr,
                         format.sample_rate},
      format.channels, played_.buffer_frames, PromotionState::pending_for(played_.buffer_frames, format.sample_rate)));
  auto stream = device.build_output_stream(
      StreamConfig{format.channels, format.sample_rate, played_.buffer_frames}, format.sample_format,
      std::make_unique<GuardedCallback>(make_device_data_callback(format.sample_format, handoff, format.sample_rate),
                                        counters_->allocations, counters_->thread),
      status_);
  EXPECT_TRUE(stream.has_value()) << stream.error().message;
  if (!stream) return;
  // Set before the start, so a stream that was built but failed to start still reports built.
  played_.built = true;
  auto started = (*stream)->start();
  EXPECT_TRUE(started.has_value()) << started.error().message;
  if (started) stream_ = std::move(*stream);
}

ToneStream::~ToneStream() { stream_.reset(); }

std::uint64_t ToneStream::frames() const { return counters_->tone->frames.load(); }

// The stream is torn down first, so the counts are read when playing is over and belong together.
// Without a stream it still returns what was gathered up to then.
Played ToneStream::stop() {
  stream_.reset();
  played_.frames = counters_->tone->frames.load();
  played_.largest_render = counters_->tone->largest.load();
  played_.renders = counters_->tone->renders.load();
  played_.renders_with_instant = counters_->tone->with_instant.load();
  played_.callback_allocations = counters_->allocations->load();
  played_.callback_thread = counters_->thread->load();
  played_.status = status_->code();
  return played_;
}

Played play_tone(AudioDevice& device, const StreamFormat& format, const TonePlay& play) {
  ToneStream tone(device, format, play.buffer_frames);
  if (!tone.playing()) return tone.stop();
  const auto wanted = static_cast<std::uint64_t>(format.sample_rate * play.seconds);
  // A device that never asks for audio would otherwise hang the test. After 10 s the loop gives
  // up, and the short frame count then fails in expect_played_cleanly.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (tone.frames() < wanted && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // The hook runs while the stream is still open, the last moment a test can look at it.
  if (play.before_stop) play.before_stop(tone.stream());
  return tone.stop();
}

// Takes over the engine part and returns a running stream owned by the caller, or null after
// recording a test failure. No allocation guard is put around this callback.
std::unique_ptr<OutputStream> start_engine_stream(AudioDevice& device, const StreamFormat& format,
                                                  CallbackEnginePart engine, std::shared_ptr<StreamStatusCell> status,
                                                  std::uint32_t frames) {
  const std::uint32_t buffer_frames = resolve_buffer_frames(frames, format.buffer_range);
  auto handoff = std::make_shared<RendererHandoff>(
      CallbackRuntime(std::move(engine), format.channels, buffer_frames,
                      PromotionState::pending_for(buffer_frames, format.sample_rate)));
  auto stream = device.build_output_stream(
      StreamConfig{format.channels, format.sample_rate, buffer_frames}, format.sample_format,
      make_device_data_callback(format.sample_format, handoff, format.sample_rate), std::move(status));
  EXPECT_TRUE(stream.has_value()) << stream.error().message;
  if (!stream) return nullptr;
  auto started = (*stream)->start();
  EXPECT_TRUE(started.has_value()) << started.error().message;
  if (!started) return nullptr;
  return std::move(*stream);
}

void expect_played_cleanly(const Played& played, const StreamFormat& format, double seconds) {
  EXPECT_TRUE(played.built);
  EXPECT_GE(played.frames, static_cast<std::uint64_t>(format.sample_rate * seconds));
  // No single render may exceed the buffer size that the runtime was set up for.
  EXPECT_LE(played.largest_render, played.buffer_frames);
  EXPECT_EQ(played.renders_with_instant, played.renders);
  EXPECT_EQ(played.callback_allocations, 0u);
  EXPECT_NE(played.callback_thread, std::this_thread::get_id());
  EXPECT_EQ(played.status, 0);
}

EngineSides split_engine(SynthEngine engine) {
  auto [live_producer, live_consumer] = LiveCommandRing::with_capacity(64);
  auto [retire_slot, retire_owner] = make_retire_ring<SequenceBatch>(kRetireRingSlots);
  auto [scheduled_sender, scheduled_receiver] = command_queue(clamp_command_capacity(0));
  // Fetched before the engine is moved into the renderer, because the handle needs it too.
  const std::shared_ptr<EngineShared> shared = engine.shared();
  EngineHandle handle(std::move(live_producer), std::move(retire_owner), shared);
  auto renderer = std::make_unique<EngineRenderer>(std::move(engine), std::move(live_consumer), std::move(retire_slot),
                                                   nullptr, std::move(scheduled_receiver));
  // The sender goes back to the caller with the other two, so the caller decides how long the
  // scheduled queue keeps its sending end.
  return {std::move(handle), std::move(renderer), std::move(scheduled_sender)};
}

// Judges only the loudest window, so silence before and after the tone does not matter. A
// remainder shorter than a window at the end is left out.
void expect_tone_heard(const std::vector<float>& heard) {
  std::size_t loudest_start = 0;
  double loudest = 0.0;
  const std::size_t window = 4800;
  for (std::size_t start = 0; start + window <= heard.size(); start += window) {
    double energy = 0.0;
    for (std::size_t i = start; i < start + window; ++i) energy += static_cast<double>(heard[i]) * heard[i];
    if (energy > loudest) {
      loudest = energy;
      loudest_start = start;
    }
  }
  // Also stops here when fewer than 4800 samples were recorded, since no window was then measured.
  ASSERT_GT(loudest, 0.0) << heard.size() << " samples recorded, all silent";
  const double rms = std::sqrt(loudest / window);
  // A sine of amplitude 0.25 has an RMS of about 0.177, so values from about 0.157 to 0.197 pass.
  // A tone played at the wrong level, or with a long gap in the window, falls outside.
  EXPECT_NEAR(rms, 0.25 / std::sqrt(2.0), 0.02);
  std::size_t crossings = 0;
  for (std::size_t i = loudest_start + 1; i < loudest_start + window; ++i) {
    // A sample of exactly zero counts as positive, so a crossing that lands on zero is counted
    // once, not twice.
    if ((heard[i - 1] < 0.0f) != (heard[i] < 0.0f)) ++crossings;
  }
  // 0.1 s of 440 Hz crosses zero about 88 times.
  EXPECT_NEAR(static_cast<double>(crossings), 88.0, 3.0);
}

}  // namespace tambrelo::test
