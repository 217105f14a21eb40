// Every synthesised model through the real output: an engine of one track built by build_output_runtime at the default
// output's rate (the null sink "CI" that scripts/test.sh starts), a phrase sent note by note through the engine handle,
// and each note's pitch found in what the sink's monitor heard while it sounded.
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/model_specs.hpp"
#include "support/monitor_recorder.hpp"
#include "tambrelo/audio-device/backend_pulse.hpp"
#include "tambrelo/audio-device/output_devices.hpp"
#include "tambrelo/audio-device/output_runtime.hpp"
#include "tambrelo/pitch/tuner.hpp"
#include "tone_playback.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;

struct KindCase {
  const char* name;
  InstrumentSpec spec;
  std::vector<std::uint8_t> keys;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class ModelOutput : public ::testing::TestWithParam<KindCase> {};

TEST_P(ModelOutput, ThePhrasesPitchesComeOutOfTheDefaultOutput) {
  const KindCase& c = GetParam();
  PulseAudioHost host;
  auto device = select_output_device(host, std::nullopt);
  ASSERT_TRUE(device.has_value()) << display(device.error());
  const StreamFormat format = *output_stream_format(**device, std::nullopt);
  test::MonitorRecorder monitor;
  ASSERT_TRUE(monitor.open("Monitor of CI"));

  EngineConfig config;
  config.tracks.push_back(TrackSpec{c.spec, std::nullopt, 0, 1.0f});
  auto [sender, receiver] = unbounded_channel<EngineHandoff>();
  auto part = build_output_runtime(std::move(config), 0, format.sample_rate, false, std::move(sender));
  ASSERT_TRUE(part.has_value()) << display(part.error());
  auto handoff = receiver.try_recv();
  ASSERT_TRUE(handoff.has_value());
  EngineHandle& engine = handoff->engine_handle;

  auto status = std::make_shared<StreamStatusCell>();
  auto stream = test::start_engine_stream(**device, format, std::move(*part), status);
  ASSERT_NE(stream, nullptr);
  std::this_thread::sleep_for(200ms);

  // Each note sounds 0.5 s; when it was sent is noted. What the monitor
  // heard before the first (another stream's last buffers) is left out.
  const std::size_t before = monitor.samples().size();
  std::vector<std::chrono::steady_clock::time_point> sent;
  for (std::uint8_t key : c.keys) {
    sent.push_back(std::chrono::steady_clock::now());
    ASSERT_TRUE(engine.try_send(EngineCommand::track_event(0, TrackEvent::note_on(key, 0.0f, 0.8f))));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(engine.try_send(EngineCommand::track_event(0, TrackEvent::note_off(key))));
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(300ms);
  stream.reset();  // the callback and the engine's renderer go here
  EXPECT_EQ(engine.failure_message(), std::nullopt);
  engine.release();
  EXPECT_EQ(status->code(), 0);

  // The first note's onset in the recording; the later ones follow it as they
  // were sent.
  const std::vector<float> heard = monitor.samples();
  const double rate = test::MonitorRecorder::kSampleRate;
  std::size_t onset = before;
  while (onset < heard.size() && std::fabs(heard[onset]) < 1e-3f) ++onset;
  ASSERT_LT(onset, heard.size()) << c.name << ": nothing heard";
  for (std::size_t i = 0; i < c.keys.size(); ++i) {
    const double after = std::chrono::duration<double>(sent[i] - sent[0]).count();
    const double hz = 440.0 * std::exp2((c.keys[i] - 69) / 12.0);
    // 0.25 s from 0.12 s into the note, past the pluck's attack, moved by up
    // to 0.06 s either way: on a busy machine the monitor's capture can skip,
    // so the window nearest the note counts.
    std::optional<double> nearest;
    for (const double shift : {0.0, -0.02, 0.02, -0.04, 0.04, -0.06, 0.06}) {
      const auto first = static_cast<std::size_t>(static_cast<double>(onset) + (after + 0.12 + shift) * rate);
      const auto count = static_cast<std::size_t>(0.25 * rate);
      if (first + count > heard.size()) continue;
      const auto found = estimate_pitch(std::span<const float>(heard).subspan(first, count),
                                        test::MonitorRecorder::kSampleRate, {hz * 0.85, hz * 1.18, 1e-3, 0.0, 16384});
      if (!found) continue;
      const double cents = 1200.0 * std::log2(found->frequency_hz / hz);
      if (!nearest || std::fabs(cents) < std::fabs(*nearest)) nearest = cents;
    }
    ASSERT_TRUE(nearest.has_value()) << c.name << " key " << int(c.keys[i]) << " onset " << onset << " of "
                                     << heard.size();
    EXPECT_NEAR(*nearest, 0.0, 5.0) << c.name << " key " << int(c.keys[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ModelOutput,
    ::testing::Values(KindCase{"pluck", test::phrase_pluck(), {60, 64, 67, 72}},
                      KindCase{"subtractive", test::phrase_subtractive(), {60, 64, 67, 72}},
                      KindCase{"guitar", test::guitar_spec(0.4f), {48, 52, 55, 60}},
                      KindCase{"single_string", test::low_e_string_spec(0.5f), {45, 48, 52, 57}},
                      KindCase{"sampler", test::looped_sine_sampler_spec(0.5f, 250.0f), {48, 52, 55, 60}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tambrelo
