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

// Without a JACK server to find, the audio library's own choice falls to the
// sound server; each test program runs alone, so the setting stays. Then the
// null sink's monitor records.
void listen_to_the_null_sink(test::MonitorRecorder& monitor) {
  ASSERT_EQ(setenv("JACK_DEFAULT_SERVER", "tambrelo-no-such-server", 1), 0);
  ASSERT_TRUE(monitor.open("Monitor of CI")) << "no null sink monitor: is the sound server of scripts/test.sh running?";
}

// The actor's output is ready with that buffer size, within 15 s.
bool output_ready_with(PerformanceActorHandle& handle, std::uint32_t frames) {
  return eventually(
      [&] {
        handle.refresh_status();
        const auto* ready = std::get_if<AudioOutputState::Ready>(&handle.status().output.value);
        return ready != nullptr && ready->buffer_frames == frames;
      },
      15s);
}

TEST(ActorSound, TheZKeyPlaysItsCThroughTheDefaultOutputAndFallsSilentAfterTheRelease) {
  test::MonitorRecorder monitor;
  ASSERT_NO_FATAL_FAILURE(listen_to_the_null_sink(monitor));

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
  ASSERT_TRUE(output_ready_with(handle, 256)) << describe(handle.status());

  // The opener closes the playing stream before it opens the new one.
  handle.request(SetBufferFrames{1024});
  ASSERT_TRUE(output_ready_with(handle, 1024)) << describe(handle.status());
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

// Where the null sink's monitor falls to digital silence after sound: the
// first of at least 2 ms of exact zeros after a sample above the floor.
std::vector<std::size_t> silences_after_sound(std::span<const float> heard, std::size_t from) {
  const std::size_t run = static_cast<std::size_t>(0.002 * kRate);
  std::vector<std::size_t> starts;
  bool sounding = false;
  for (std::size_t i = from; i + run <= heard.size(); ++i) {
    if (std::fabs(heard[i]) > 1e-3f) sounding = true;
    if (!sounding || heard[i] != 0.0f) continue;
    std::size_t end = i;
    while (end < heard.size() && heard[end] == 0.0f) ++end;
    if (end - i >= run) {
      starts.push_back(i);
      sounding = false;
    }
    i = end;
  }
  return starts;
}

float largest_step(std::span<const float> samples) {
  float step = 0.0f;
  for (std::size_t i = 1; i < samples.size(); ++i) step = std::max(step, std::fabs(samples[i] - samples[i - 1]));
  return step;
}

// A stop with a note still ringing, by a buffer change (the replaced output
// is retired) and then by the end of the program: each stream fades to
// silence before it stops, so the monitor shows no step larger than the
// note's own, and its last millisecond before silence lies below -60 dBFS.
TEST(ActorSound, AStreamStopsWithoutAClickWhileANoteRings) {
  test::MonitorRecorder monitor;
  ASSERT_NO_FATAL_FAILURE(listen_to_the_null_sink(monitor));
  const AppSettings settings;
  auto handle = PerformanceActorHandle::spawn_headless(settings.selected_patch, settings.master_gain,
                                                       ActorStartConfig{std::nullopt, std::nullopt, 256});
  ASSERT_TRUE(output_ready_with(handle, 256)) << describe(handle.status());

  ComputerKeyboardState keys;
  const std::size_t before_press = monitor.samples().size();
  ASSERT_TRUE(handle.send_action(key_action(keys, Key::Z, true, settings)));
  std::this_thread::sleep_for(600ms);
  const std::size_t before_replacement = monitor.samples().size();
  handle.request(SetBufferFrames{1024});
  ASSERT_TRUE(output_ready_with(handle, 1024)) << describe(handle.status());
  std::this_thread::sleep_for(600ms);  // the held note sounds again on the new stream
  const std::size_t before_shutdown = monitor.samples().size();
  EXPECT_TRUE(handle.shutdown(5s));
  std::this_thread::sleep_for(400ms);  // what the server still held has been played
  const std::vector<float> heard = monitor.samples();

  // Each stop is the first silence the monitor heard after it was asked for;
  // a stream starved by a busy machine may fall silent elsewhere too, which
  // is not a stop.
  const std::vector<std::size_t> all = silences_after_sound(heard, before_press);
  const auto first_from = [&](std::size_t mark) -> std::optional<std::size_t> {
    for (std::size_t start : all) {
      if (start >= mark) return start;
    }
    return std::nullopt;
  };
  const std::optional<std::size_t> replaced_end = first_from(before_replacement);
  const std::optional<std::size_t> last_end = first_from(before_shutdown);
  ASSERT_TRUE(replaced_end && last_end) << "expected the replaced stream's end and the last stream's end";
  ASSERT_LT(*replaced_end, before_shutdown) << "the replaced stream's end was not heard before the shutdown";
  const std::size_t silences[] = {*replaced_end, *last_end};
  const std::size_t ms = static_cast<std::size_t>(0.001 * kRate);
  const std::size_t note_window = static_cast<std::size_t>(0.2 * kRate);
  for (std::size_t k = 0; k < std::size(silences); ++k) {
    const std::size_t end = silences[k];
    ASSERT_GT(end, before_press + note_window + 20 * ms) << k;
    // The note's own largest step over the 200 ms before its stop began ...
    const std::span<const float> note(heard.data() + end - note_window - 20 * ms, note_window);
    ASSERT_GT(rms(note), 1e-3) << k << ": the note was not ringing at the stop";
    // ... against every step of the last 20 ms and into the silence.
    const std::span<const float> stop(heard.data() + end - 20 * ms, 20 * ms + 1);
    EXPECT_LE(largest_step(stop), largest_step(note)) << k;
    const std::span<const float> last(heard.data() + end - ms, ms);
    EXPECT_LT(test::peak_abs(last), 1e-3f) << k << ": the last millisecond before silence";
  }
}

}  // namespace
}  // namespace tambrelo
