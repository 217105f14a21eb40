// The program's actor on the machine's real default output: the null sink of
// the sound server that scripts/test.sh starts, whose monitor gives back what
// was played.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "app/controller_io/performance_actor_handle.hpp"
#include "performance/computer_keyboard.hpp"
#include "settings/app_settings.hpp"
#include "actor_sound_support.hpp"
#include "support/instrument_probe.hpp"
#include "support/monitor_recorder.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::key_action;

constexpr double kRate = test::MonitorRecorder::kSampleRate;
constexpr double kMiddleC = 261.6255653;

double rms(std::span<const float> samples) {
  double sum = 0.0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

std::string describe(const RuntimeStatus& status) {
  std::string text;
  if (const auto* failed = std::get_if<AudioOutputState::Failed>(&status.output.value)) {
    text = "output failed: " + failed->message;
  } else if (std::holds_alternative<AudioOutputState::Connecting>(status.output.value)) {
    text = "output connecting";
  } else {
    text = "output ready";
  }
  if (const auto* failed = std::get_if<OutputScanState::Failed>(&status.output_scan.value)) {
    text += "; scan failed: " + failed->message;
  } else if (!std::holds_alternative<OutputScanState::Done>(status.output_scan.value)) {
    text += "; scan not done";
  }
  return text;
}

TEST(ActorSound, TheZKeyPlaysItsCThroughTheDefaultOutputAndFallsSilentAfterTheRelease) {
  // Without a JACK server to find, the audio library's own choice falls to the
  // sound server; this program runs alone, so the setting stays here.
  ASSERT_EQ(setenv("JACK_DEFAULT_SERVER", "tambrelo-no-such-server", 1), 0);
  test::MonitorRecorder monitor;
  ASSERT_TRUE(monitor.open("Monitor of CI")) << "no null sink monitor: is the sound server of scripts/test.sh running?";

  const AppSettings settings;
  auto handle = PerformanceActorHandle::spawn_headless(settings.selected_patch, settings.master_gain,
                                                       ActorStartConfig{std::nullopt, std::nullopt, 256});
  ASSERT_TRUE(eventually(
      [&] {
        handle.refresh_status();
        return std::holds_alternative<AudioOutputState::Ready>(handle.status().output.value) &&
               handle.status().output_scan == OutputScanState{OutputScanState::Done{}};
      },
      15s))
      << "the output did not become ready: " << describe(handle.status());
  const auto& ready = std::get<AudioOutputState::Ready>(handle.status().output.value);
  EXPECT_EQ(ready.device, "CI");
  EXPECT_EQ(ready.sample_rate_hz, 48000u);
  EXPECT_EQ(ready.buffer_frames, 256u);
  EXPECT_EQ(ready.channels, 2u);
  ASSERT_FALSE(handle.status().output_devices.empty());
  EXPECT_EQ(handle.status().output_devices.front(), (AudioDeviceEntry{"CI", true}));

  // Z at the default octave is C4.
  ComputerKeyboardState keys;
  const PerformanceAction press = key_action(keys, Key::Z, true, settings);
  EXPECT_EQ(press.kind, PerformanceActionKind::NoteOn);
  EXPECT_EQ(press.note, 60);
  const std::size_t before_press = monitor.samples().size();
  ASSERT_TRUE(handle.send_action(press));
  std::this_thread::sleep_for(900ms);
  ASSERT_TRUE(handle.send_action(key_action(keys, Key::Z, false, settings)));
  std::this_thread::sleep_for(2500ms);
  const std::vector<float> heard = monitor.samples();
  EXPECT_TRUE(handle.shutdown(5s));

  // The note's onset, then 200 ms of it from 50 ms in.
  std::size_t onset = before_press;
  while (onset < heard.size() && std::fabs(heard[onset]) < 1e-3f) ++onset;
  const std::size_t window = static_cast<std::size_t>(0.2 * kRate);
  const std::size_t from = onset + static_cast<std::size_t>(0.05 * kRate);
  ASSERT_LT(onset + static_cast<std::size_t>(kRate), heard.size()) << "nothing was heard after the key press";
  const std::span<const float> note(heard.data() + from, window);
  EXPECT_GT(rms(note), 0.005);
  EXPECT_NEAR(test::peak_frequency(note, kRate, 2000.0), kMiddleC, 3.0);

  // Still sounding while the key is held (the press lasted 900 ms) ...
  const std::span<const float> held(heard.data() + onset + static_cast<std::size_t>(0.6 * kRate), window / 2);
  EXPECT_GT(rms(held), 0.001);

  // ... and silent in the last 300 ms, long after the release.
  const std::size_t tail = static_cast<std::size_t>(0.3 * kRate);
  ASSERT_GT(heard.size(), onset + static_cast<std::size_t>(2.5 * kRate));  // the tail starts well after the release
  const std::span<const float> after(heard.data() + heard.size() - tail, tail);
  EXPECT_LT(test::peak_abs(after), 1e-4f);
}

TEST(ActorSound, ABufferChangeReplacesTheStreamOnTheSameDevice) {
  ASSERT_EQ(setenv("JACK_DEFAULT_SERVER", "tambrelo-no-such-server", 1), 0);
  auto handle = PerformanceActorHandle::spawn_headless(PatchId::ClassicEp, 0.72f,
                                                       ActorStartConfig{std::nullopt, std::nullopt, 256});
  auto ready_with = [&](std::uint32_t frames) {
    return eventually(
        [&] {
          handle.refresh_status();
          const auto* ready = std::get_if<AudioOutputState::Ready>(&handle.status().output.value);
          return ready != nullptr && ready->buffer_frames == frames;
        },
        15s);
  };
  ASSERT_TRUE(ready_with(256)) << describe(handle.status());

  // The opener closes the playing stream before it opens the new one.
  handle.request(SetBufferFrames{1024});
  ASSERT_TRUE(ready_with(1024)) << describe(handle.status());
  EXPECT_EQ(handle.status().diagnostics.opens_completed, 2u);
  EXPECT_EQ(handle.status().diagnostics.openers_started, 2u);
  const std::uint64_t rendered = handle.status().diagnostics.blocks_rendered;
  EXPECT_TRUE(eventually(
      [&] {
        handle.refresh_status();
        return handle.status().diagnostics.blocks_rendered > rendered;
      },
      5s));
  EXPECT_TRUE(handle.shutdown(5s));
}

}  // namespace
}  // namespace tambrelo
