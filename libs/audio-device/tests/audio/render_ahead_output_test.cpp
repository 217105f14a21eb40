// An engine rendered ahead by its worker and played through the device
// callback on the default output (the null sink "CI" that scripts/test.sh
// starts); the sink's monitor hears the note.
#include <cmath>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "support/monitor_recorder.hpp"
#include "tambrelo/audio-device/backend_pulse.hpp"
#include "tambrelo/audio-device/buffer_policy.hpp"
#include "tambrelo/audio-device/device_callback.hpp"
#include "tambrelo/audio-device/output_devices.hpp"
#include "tambrelo/audio-device/output_runtime.hpp"
#include "tambrelo/synth/engine/engine_renderer.hpp"
#include "tone_playback.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;

// Key 69 sounds 440 Hz at amplitude 0.25 while held.
class SineKey final : public Instrument {
 public:
  explicit SineKey(float rate) : rate_(rate) {}
  void note_on(std::uint8_t key, float, float velocity) noexcept override {
    // A note-on whose velocity converts to byte 0 releases the key instead of holding it. Other
    // keys leave the held state alone.
    if (key == 69) held_ = velocity_byte(velocity) != 0;
  }
  void note_off(std::uint8_t key) noexcept override {
    if (key == 69) held_ = false;
  }
  void all_notes_off() noexcept override { held_ = false; }
  void all_sound_off() noexcept override { held_ = false; }
  void apply_event(const InstrumentEvent&) noexcept override {}
  // Adds the sine onto what the buffers already hold rather than overwriting it, and writes
  // nothing while the key is up. The phase then stays where it was, so a later note resumes from
  // that point.
  void render(std::span<float> left, std::span<float> right) noexcept override {
    if (!held_) return;
    for (std::size_t i = 0; i < left.size(); ++i) {
      const float v = 0.25f * static_cast<float>(std::sin(phase_));
      left[i] += v;
      right[i] += v;
      // At 48000 Hz the step is about 0.0576 radians, so one cycle takes about 109 frames. The
      // phase carries over between calls, which keeps the wave unbroken across buffer borders.
      phase_ += 2.0 * M_PI * 440.0 / rate_;
    }
  }
  bool is_silent() const noexcept override { return !held_; }
  std::uint64_t active_voice_count() const noexcept override { return held_ ? 1 : 0; }
  bool is_key_sounding(std::uint8_t key) const noexcept override { return held_ && key == 69; }
  void reset() noexcept override { held_ = false; }

 private:
  double rate_;
  double phase_ = 0.0;
  bool held_ = false;
};

TEST(RenderAheadOutput, TheWorkersFramesAreHeardWithoutUnderrunsAtRest) {
  PulseAudioHost host;
  auto device = select_output_device(host, std::nullopt);
  ASSERT_TRUE(device.has_value()) << display(device.error());
  const StreamFormat format = *output_stream_format(**device, std::nullopt);
  // Recording begins before the stream exists, so the note is captured from its start.
  test::MonitorRecorder monitor;
  ASSERT_TRUE(monitor.open("Monitor of CI"));

  EngineConfig config;
  config.tracks.resize(1);
  EngineOptions options;
  // The builder ignores the instrument spec and gives the single track a SineKey at the engine's
  // rate.
  options.instrument_builder = [](float rate, const InstrumentSpec&, const std::shared_ptr<ResourcePool>&,
                                  bool) -> InstrumentResult { return std::make_unique<SineKey>(rate); };
  auto engine = build_engine(static_cast<float>(format.sample_rate), std::move(config), nullptr, std::move(options));
  ASSERT_TRUE(engine);
  auto [live_producer, live_consumer] = LiveCommandRing::with_capacity(64);
  auto [retire_slot, retire_owner] = make_retire_ring<SequenceBatch>(kRetireRingSlots);
  auto [scheduled_sender, scheduled_receiver] = command_queue(clamp_command_capacity(0));
  // The shared state has to be taken here, before the engine is moved into the renderer below.
  EngineHandle handle(std::move(live_producer), std::move(retire_owner), engine->shared());
  auto renderer = std::make_unique<EngineRenderer>(std::move(*engine), std::move(live_consumer), std::move(retire_slot),
                                                   nullptr, std::move(scheduled_receiver));
  auto slot = spawn_render_ahead(std::move(renderer), RenderAheadConfig{256, 16});
  ASSERT_TRUE(slot) << display(slot.error());
  // The watch and the status both come out of the slot now, because the slot is moved into the
  // stream's callback below. The status pointer is what lets this thread read the counters
  // afterwards.
  handle.watch_render_ahead(slot->render_ahead()->watch());
  const std::shared_ptr<RenderAheadStatus> status = slot->render_ahead()->status();

  auto stream_status = std::make_shared<StreamStatusCell>();
  auto stream = test::start_engine_stream(
      **device, format,
      CallbackEnginePart{std::make_unique<EngineRenderHandle>(std::move(*slot)), nullptr, format.sample_rate},
      stream_status);
  ASSERT_NE(stream, nullptr);
  // Full velocity on key 69 of track 0, the one key SineKey answers to. The note is never
  // released, so it sounds until the stream goes.
  ASSERT_TRUE(handle.try_send(EngineCommand::track_event(0, TrackEvent::note_on(69, 0.0f, 1.0f))));

  // Settle, then count underruns over a stretch at rest.
  std::this_thread::sleep_for(300ms);
  // The counters run from the start of the stream, so the values here are baselines. Subtracting
  // them leaves out underruns from start-up.
  const std::uint64_t underruns_before = status->underrun_callbacks.load();
  const std::uint64_t consumed_before = status->consumed.load();
  std::this_thread::sleep_for(500ms);
  // Both differences are taken before the stream is torn down, so stopping it cannot add to them.
  const std::uint64_t underruns = status->underrun_callbacks.load() - underruns_before;
  const std::uint64_t consumed = status->consumed.load() - consumed_before;
  stream.reset();  // the callback and its render-ahead handle go here, on this thread
  EXPECT_EQ(handle.failure_message(), std::nullopt);
  handle.release();

  // At 48000 Hz the 500 ms stretch plays about 24000 frames and the bound is 12000. Half the
  // expected count leaves room for uneven timing, yet a stalled stream still fails.
  EXPECT_GT(consumed, format.sample_rate / 4u);
  EXPECT_EQ(underruns, 0u);
  std::printf("render-ahead played %llu frames at rest with %llu underrun callbacks\n",
              static_cast<unsigned long long>(consumed), static_cast<unsigned long long>(underruns));
  // Gives the monitor time to deliver the last of the sound before the samples are read.
  std::this_thread::sleep_for(100ms);
  test::expect_tone_heard(monitor.samples());
}

}  // namespace
}  // namespace tambrelo
