// The program's actor on the machine's real default output: the null sink of
// the sound server that scripts/test.sh starts, whose monitor gives back what
// was played.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "actor_sound_support.hpp"
#include "app/controller_io/performance_actor_handle.hpp"
#include "performance/computer_keyboard.hpp"
#include "settings/app_settings.hpp"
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

// Where sound (a sample above the floor) was first heard from `from` on.
std::optional<std::size_t> first_sound(std::span<const float> heard, std::size_t from) {
  for (std::size_t i = from; i < heard.size(); ++i) {
    if (std::fabs(heard[i]) > 1e-3f) return i;
  }
  return std::nullopt;
}

// The first silence heard from `mark` on.
std::optional<std::size_t> first_silence_from(std::span<const float> heard, std::size_t from, std::size_t mark) {
  for (std::size_t start : silences_after_sound(heard, from)) {
    if (start >= mark) return start;
  }
  return std::nullopt;
}

// Waits for what the monitor has heard; each look copies the recording, so
// it looks every 50 ms.
template <class Condition>
bool heard_within(Condition condition, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// One stop by a buffer change, then one by the end of the actor, each with
// a note ringing; what went wrong, or nothing. Each wait is for what the
// monitor has heard, however late a busy machine delivers it.
std::optional<std::string> stop_twice_while_a_note_rings(test::MonitorRecorder& monitor) {
  const AppSettings settings;
  auto handle = PerformanceActorHandle::spawn_headless(settings.selected_patch, settings.master_gain,
                                                       ActorStartConfig{std::nullopt, std::nullopt, 256});
  if (!output_ready_with(handle, 256)) return "not ready with 256 frames: " + describe(handle.status());
  const std::size_t ms = static_cast<std::size_t>(0.001 * kRate);
  const std::size_t note_window = static_cast<std::size_t>(0.2 * kRate);
  // The note has sounded for the window and more from `from` on.
  const auto rang_for_a_window = [&](std::size_t from) {
    return heard_within(
        [&] {
          const std::vector<float> heard = monitor.samples();
          const std::optional<std::size_t> onset = first_sound(heard, from);
          return onset && heard.size() > *onset + note_window + 100 * ms;
        },
        10s);
  };

  ComputerKeyboardState keys;
  const std::size_t before_press = monitor.samples().size();
  if (!handle.send_action(key_action(keys, Key::Z, true, settings))) return std::string("the press was not sent");
  if (!rang_for_a_window(before_press)) return std::string("the note was not heard");
  const std::size_t before_replacement = monitor.samples().size();
  handle.request(SetBufferFrames{1024});
  if (!output_ready_with(handle, 1024)) return "not ready with 1024 frames: " + describe(handle.status());
  // The held note sounds again on the new stream, after the old one's end.
  std::optional<std::size_t> replaced_end;
  if (!heard_within(
          [&] {
            replaced_end = first_silence_from(monitor.samples(), before_press, before_replacement);
            return replaced_end.has_value();
          },
          10s)) {
    return std::string("the replaced stream's end was not heard");
  }
  if (!rang_for_a_window(*replaced_end)) return std::string("the note was not heard on the new stream");
  const std::size_t before_shutdown = monitor.samples().size();
  if (!handle.shutdown(5s)) return std::string("the actor did not shut down within 5 s");
  std::optional<std::size_t> last_end;
  if (!heard_within(
          [&] {
            last_end = first_silence_from(monitor.samples(), before_press, before_shutdown);
            return last_end.has_value();
          },
          10s)) {
    return std::string("the last stream's end was not heard");
  }
  const std::vector<float> heard = monitor.samples();

  const std::size_t silences[] = {*replaced_end, *last_end};
  for (std::size_t k = 0; k < std::size(silences); ++k) {
    const std::size_t end = silences[k];
    if (end <= before_press + note_window + 20 * ms) return fmt::format("stop {}: no note before it", k);
    // The note's own largest step over the 200 ms before its stop began ...
    const std::span<const float> note(heard.data() + end - note_window - 20 * ms, note_window);
    if (rms(note) <= 1e-3) return fmt::format("stop {}: the note was not ringing at the stop", k);
    // ... against every step of the last 20 ms and into the silence.
    const std::span<const float> stop(heard.data() + end - 20 * ms, 20 * ms + 1);
    if (largest_step(stop) > largest_step(note)) {
      return fmt::format("stop {}: a step of {} against the note's {}", k, largest_step(stop), largest_step(note));
    }
    const std::span<const float> last(heard.data() + end - ms, ms);
    if (test::peak_abs(last) >= 1e-3f) {
      return fmt::format("stop {}: {} in the last millisecond before silence", k, test::peak_abs(last));
    }
  }
  return std::nullopt;
}

// A stop with a note still ringing, by a buffer change (the replaced output
// is retired) and then by the end of the program: each stream fades to
// silence before it stops, so the monitor shows no step larger than the
// note's own, and its last millisecond before silence lies below -60 dBFS.
// A stream starved of the processor for longer than its owner's 250 ms
// wait is stopped where it stands, as a stream whose device is gone is; a
// machine that busy gets three tries.
TEST(ActorSound, AStreamStopsWithoutAClickWhileANoteRings) {
  test::MonitorRecorder monitor;
  ASSERT_NO_FATAL_FAILURE(listen_to_the_null_sink(monitor));
  std::vector<std::string> failures;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::optional<std::string> failure = stop_twice_while_a_note_rings(monitor);
    if (!failure) return;
    failures.push_back(*failure);
  }
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

}  // namespace
}  // namespace tambrelo
