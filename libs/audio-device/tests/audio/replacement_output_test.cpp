// A track's instrument swapped from the owner's thread while the engine plays
// through the device callback on the default output (the null sink "CI" that
// scripts/test.sh starts): the sink's monitor hears the note go on without a
// dropout.
#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "support/monitor_recorder.hpp"
#include "support/replacement_owner.hpp"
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

// Key 69 sounds 440 Hz at amplitude 0.25 while held. The replacement comes
// prepared holding the key, so the note goes on from the first frame after
// the swap.
class HeldSine final : public Instrument {
 public:
  HeldSine(float rate, bool held) : rate_(rate), held_(held) {}
  void note_on(std::uint8_t key, float, float velocity) noexcept override {
    if (key == 69) held_ = velocity_byte(velocity) != 0;
  }
  void note_off(std::uint8_t key) noexcept override {
    if (key == 69) held_ = false;
  }
  void all_notes_off() noexcept override { held_ = false; }
  void all_sound_off() noexcept override { held_ = false; }
  void apply_event(const InstrumentEvent&) noexcept override {}
  void render(std::span<float> left, std::span<float> right) noexcept override {
    if (!held_) return;
    for (std::size_t i = 0; i < left.size(); ++i) {
      const float v = 0.25f * static_cast<float>(std::sin(phase_));
      left[i] += v;
      right[i] += v;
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

struct Playthrough {
  std::uint64_t underruns = 0;  // as the server reported them
  std::size_t quiet = 0;        // 5 ms windows without the tone inside it
};

// One playthrough on the device: the note held, the instrument swapped 400 ms
// in, then 400 ms more. Checks what the swap handed back, and counts the quiet
// windows from the tone's first to its last loud sample.
void play_through_a_swap(AudioDevice& device, const StreamFormat& format, Playthrough& out) {
  const auto rate = static_cast<float>(format.sample_rate);
  test::MonitorRecorder monitor;
  ASSERT_TRUE(monitor.open("Monitor of CI"));

  EngineConfig config;
  config.tracks.resize(1);
  EngineOptions options;
  options.old_tail_slots = {1};
  options.replacement_slots = 4;
  options.instrument_builder = [](float rate, const InstrumentSpec&, const std::shared_ptr<ResourcePool>&,
                                  bool) -> InstrumentResult { return std::make_unique<HeldSine>(rate, false); };
  auto engine = build_engine(rate, std::move(config), nullptr, std::move(options));
  ASSERT_TRUE(engine);
  test::ReplacementOwner owner(*engine);
  const std::shared_ptr<EngineShared> shared = engine->shared();
  auto [handle, renderer, scheduled] = test::split_engine(std::move(*engine));

  auto stream_status = std::make_shared<StreamStatusCell>();
  auto stream = test::start_engine_stream(
      device, format,
      CallbackEnginePart{std::make_unique<EngineRenderHandle>(RendererSlot(std::move(renderer))), nullptr,
                         format.sample_rate},
      stream_status, 512);
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(handle.try_send(EngineCommand::track_event(0, TrackEvent::note_on(69, 0.0f, 1.0f))));

  // The swap, from this thread while the callback renders.
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(owner.send(test::request_of(owner.swap(0, std::make_unique<HeldSine>(rate, true)))));
  std::unique_ptr<ReplacementRequest> back;
  for (int i = 0; i < 200 && !back; ++i) {
    std::this_thread::sleep_for(5ms);
    back = owner.collect();
  }
  std::this_thread::sleep_for(400ms);
  const std::optional<PulseStreamTiming> timing = pulse_stream_timing(*stream);
  ASSERT_TRUE(timing.has_value());
  out.underruns = timing->underruns;
  stream.reset();
  handle.release();

  // The old instrument came back to be freed here; it fell silent at the
  // swap, so it needed no tail.
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->entries[0].status.committed());
  EXPECT_EQ(shared->track_generation(0), 1u);
  ASSERT_NE(back->entries[0].old_tail.instrument, nullptr);
  EXPECT_TRUE(back->entries[0].old_tail.instrument->is_silent());
  back.reset();

  // From the tone's first to its last loud sample, every 5 ms carries it.
  std::this_thread::sleep_for(100ms);
  const std::vector<float> heard = monitor.samples();
  test::expect_tone_heard(heard);
  const auto loud = [](float v) { return std::fabs(v) > 0.2f; };
  const auto first = std::find_if(heard.begin(), heard.end(), loud);
  const auto last = std::find_if(heard.rbegin(), heard.rend(), loud).base();
  ASSERT_LT(first, last);
  const std::size_t begin = static_cast<std::size_t>(first - heard.begin());
  const std::size_t end = static_cast<std::size_t>(last - heard.begin());
  const std::size_t window = test::MonitorRecorder::kSampleRate / 200;
  EXPECT_GT(end - begin, test::MonitorRecorder::kSampleRate * 6 / 10);  // both instruments were heard
  for (std::size_t at = begin; at + window <= end; at += window) {
    double energy = 0.0;
    for (std::size_t i = at; i < at + window; ++i) energy += static_cast<double>(heard[i]) * heard[i];
    if (std::sqrt(energy / static_cast<double>(window)) < 0.1) ++out.quiet;
  }
}

TEST(ReplacementOutput, ASwappedInstrumentKeepsTheNoteGoingOnTheRealOutput) {
  PulseAudioHost host;
  auto device = select_output_device(host, std::nullopt);
  ASSERT_TRUE(device.has_value()) << display(device.error());
  const StreamFormat format = *output_stream_format(**device, std::nullopt);
  // On a loaded machine the stream's thread can miss the server's buffer, and
  // the server then plays silence whatever the swap did: only a playthrough
  // the server ran without an underrun is judged.
  constexpr int kPlaythroughs = 5;
  Playthrough run;
  for (int i = 0; i < kPlaythroughs; ++i) {
    run = {};
    play_through_a_swap(**device, format, run);
    if (HasFatalFailure()) return;
    if (run.underruns == 0) break;
  }
  ASSERT_EQ(run.underruns, 0u) << "the server underran in each of " << kPlaythroughs << " playthroughs";
  EXPECT_EQ(run.quiet, 0u);
}

}  // namespace
}  // namespace tambrelo
