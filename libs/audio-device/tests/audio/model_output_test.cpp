// The subtractive and plucked-string instruments played through the real
// output: a one-track engine of each kind built for the default output (the
// null sink "CI" that scripts/test.sh starts) by build_output_runtime, the
// phrase C4, E4, G4, C5 sent through the engine handle while the device
// callback renders, and each note's pitch found in the sink monitor's
// recording.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/monitor_recorder.hpp"
#include "support/phrase_instruments.hpp"
#include "tambrelo/audio-device/backend_pulse.hpp"
#include "tambrelo/audio-device/buffer_policy.hpp"
#include "tambrelo/audio-device/device_callback.hpp"
#include "tambrelo/audio-device/output_devices.hpp"
#include "tambrelo/audio-device/output_runtime.hpp"
#include "tambrelo/pitch/tuner.hpp"
#include "tone_playback.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kKeys[] = {60, 64, 67, 72};

struct KindCase {
  const char* name;
  InstrumentSpec spec;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

double cents_from(double hz, std::uint8_t key) {
  return 1200.0 * std::log2(hz / (440.0 * std::exp2((key - 69.0) / 12.0)));
}

class ModelOutput : public ::testing::TestWithParam<KindCase> {};

TEST_P(ModelOutput, ThePhrasesPitchesAreHeardOnTheSinksMonitor) {
  PulseAudioHost host;
  auto device = select_output_device(host, std::nullopt);
  ASSERT_TRUE(device.has_value()) << display(device.error());
  const StreamFormat format = *output_stream_format(**device, std::nullopt);
  test::MonitorRecorder monitor;
  ASSERT_TRUE(monitor.open("Monitor of CI"));

  EngineConfig config;
  config.tracks.push_back(TrackSpec{GetParam().spec, std::nullopt, 0, 1.0f});
  auto [sender, handoffs] = unbounded_channel<EngineHandoff>();
  auto part = build_output_runtime(std::move(config), 0, format.sample_rate, false, std::move(sender));
  ASSERT_TRUE(part.has_value()) << display(part.error());
  auto handoff = handoffs.try_recv();
  ASSERT_TRUE(handoff.has_value());
  EngineHandle& engine = handoff->engine_handle;

  auto status = std::make_shared<StreamStatusCell>();
  auto stream = test::start_engine_stream(**device, format, std::move(*part), status);
  ASSERT_NE(stream, nullptr);

  std::this_thread::sleep_for(150ms);
  for (std::uint8_t key : kKeys) {
    ASSERT_TRUE(engine.try_send(EngineCommand::track_event(0, TrackEvent::note_on(key, 0.0f, 0.8f))));
    std::this_thread::sleep_for(450ms);
    ASSERT_TRUE(engine.try_send(EngineCommand::track_event(0, TrackEvent::note_off(key))));
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(300ms);
  stream.reset();  // the callback and the engine's renderer go here
  EXPECT_EQ(status->code(), 0);
  EXPECT_EQ(engine.failure_message(), std::nullopt);
  engine.release();

  // Each key in turn, in some 8192-sample stretch after the previous key's.
  const std::vector<float> heard = monitor.samples();
  ASSERT_GT(heard.size(), 48000u);
  std::size_t from = 0;
  for (std::uint8_t key : kKeys) {
    const double hz = 440.0 * std::exp2((key - 69.0) / 12.0);
    bool found = false;
    for (std::size_t start = from; start + 8192 <= heard.size() && !found; start += 1024) {
      const auto pitch = estimate_pitch(std::span<const float>(heard).subspan(start, 8192),
                                        test::MonitorRecorder::kSampleRate, {hz * 0.85, hz * 1.18, 1e-3, 0.0, 16384});
      if (pitch && std::fabs(cents_from(pitch->frequency_hz, key)) < 5.0) {
        found = true;
        from = start + 8192;
      }
    }
    EXPECT_TRUE(found) << "key " << int(key) << " not heard within 5 cents after sample " << from << " of "
                       << heard.size();
    if (!found) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ModelOutput,
                         ::testing::Values(KindCase{"pluck", test::phrase_pluck()},
                                           KindCase{"subtractive", test::phrase_subtractive()}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tambrelo
