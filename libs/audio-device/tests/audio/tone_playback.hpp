#pragma once
// Plays a 440 Hz tone through a real device and the real data callback, with
// the allocation guard armed around every callback, and reports what the
// callbacks saw.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "tambrelo/audio-device/audio_host.hpp"
#include "tambrelo/audio-device/callback_runtime.hpp"
#include "tambrelo/synth/engine/engine_handle.hpp"
#include "tambrelo/synth/engine/engine_renderer.hpp"
#include "tambrelo/synth/schedule/command_queue.hpp"

namespace tambrelo::test {

struct Played {
  std::uint64_t frames = 0;
  std::uint64_t largest_render = 0;
  std::uint64_t renders_with_instant = 0;
  std::uint64_t renders = 0;
  std::uint64_t callback_allocations = 0;
  std::thread::id callback_thread;
  std::uint8_t status = 0;
  std::uint32_t buffer_frames = 0;
  bool built = false;
};

struct TonePlay {
  std::uint32_t buffer_frames = 256;
  double seconds = 0.25;
  // Called on the test's thread after the tone played, before the stream goes.
  std::function<void(const OutputStream&)> before_stop;
};

Played play_tone(AudioDevice& device, const StreamFormat& format, const TonePlay& play = {});

// A started tone stream, for tests that act on the device while it plays.
class ToneStream {
 public:
  // Fails the test and holds no stream when the device will not build or start.
  ToneStream(AudioDevice& device, const StreamFormat& format, std::uint32_t buffer_frames);
  ~ToneStream();
  ToneStream(const ToneStream&) = delete;
  ToneStream& operator=(const ToneStream&) = delete;

  bool playing() const { return stream_ != nullptr; }
  const OutputStream& stream() const { return *stream_; }
  std::uint64_t frames() const;
  std::uint8_t status() const { return status_->code(); }
  // Drops the stream (waiting until no callback runs) and reports what it did.
  Played stop();

 private:
  struct Counters;
  std::shared_ptr<Counters> counters_;
  std::shared_ptr<StreamStatusCell> status_;
  std::unique_ptr<OutputStream> stream_;
  Played played_;
};

// Every frame asked for was rendered, in chunks of at most the buffer, with a
// playback instant, on the library's thread, without allocating or a fault.
void expect_played_cleanly(const Played& played, const StreamFormat& format, double seconds);

// An engine part played on the device through the real data callback at a
// buffer of `frames` (as the device allows), started; fails the test and
// returns null when the stream will not build or start.
std::unique_ptr<OutputStream> start_engine_stream(AudioDevice& device, const StreamFormat& format,
                                                  CallbackEnginePart engine, std::shared_ptr<StreamStatusCell> status,
                                                  std::uint32_t frames = 256);

// An engine split as the output worker splits it: the renderer for the
// callback, the handle and the scheduled sender for the owner's thread.
struct EngineSides {
  EngineHandle handle;
  std::unique_ptr<EngineRenderer> renderer;
  EngineCommandSender scheduled;
};
EngineSides split_engine(SynthEngine engine);

// The tone came out: 440 Hz at amplitude 0.25 somewhere in a monitor's
// recording (mono, 48 kHz).
void expect_tone_heard(const std::vector<float>& heard);

}  // namespace tambrelo::test
