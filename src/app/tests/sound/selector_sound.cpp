// The selector row of the application object with the program's actor on
// the machine's sound server: choosing an output moves a held note to it,
// and choosing a patch moves it to that patch's track. The test loads a
// second null sink for its own run; both sinks' monitors are recorded.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "../selector_app.hpp"
#include "actor_sound_support.hpp"
#include "support/monitor_recorder.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
using toolkit::WidgetRole;

constexpr std::string_view kSpareSink = "SpareDesk";
constexpr std::size_t kRate = test::MonitorRecorder::kSampleRate;

std::optional<std::string> pactl(const std::string& arguments) {
  FILE* out = popen(("pactl " + arguments + " 2>/dev/null").c_str(), "r");
  if (!out) return std::nullopt;
  std::string text;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, out)) text += buffer;
  return pclose(out) == 0 ? std::optional<std::string>(text) : std::nullopt;
}

// A null sink for this test, unloaded by its module index at the end.
class SpareSink {
 public:
  SpareSink() {
    const auto index = pactl(
        "load-module module-null-sink sink_name=tambrelo_spare rate=48000 format=float32le "
        "norewinds=1 sink_properties=device.description=" +
        std::string(kSpareSink));
    if (index) module_ = std::stoi(*index);
  }
  ~SpareSink() { unload(); }
  bool loaded() const { return module_ >= 0; }
  void unload() {
    if (module_ >= 0) pactl("unload-module " + std::to_string(module_));
    module_ = -1;
  }

 private:
  int module_ = -1;
};

// The loudest sample of the last span of a recording.
float tail_peak(const test::MonitorRecorder& monitor, std::chrono::milliseconds span) {
  const std::vector<float> heard = monitor.samples();
  const std::size_t n = std::min(heard.size(), static_cast<std::size_t>(span.count()) * kRate / 1000);
  float peak = 0.0f;
  for (std::size_t i = heard.size() - n; i < heard.size(); ++i) peak = std::max(peak, std::fabs(heard[i]));
  return peak;
}

bool has_device(const RuntimeStatus& status, std::string_view name) {
  return std::any_of(status.output_devices.begin(), status.output_devices.end(),
                     [&](const AudioDeviceEntry& d) { return d.name == name; });
}

std::string ready_device(const RuntimeStatus& status) {
  const auto* ready = test::ready_output(status);
  return ready ? ready->device : std::string();
}

void start(test::SelectorApp& scene) {
  ASSERT_EQ(setenv("JACK_DEFAULT_SERVER", "tambrelo-no-such-server", 1), 0);
  scene.create();
  ASSERT_TRUE(scene.frames_until(
      [&] {
        return ready_device(scene.status()) == "CI" &&
               scene.status().output_scan == OutputScanState{OutputScanState::Done{}};
      },
      20s))
      << test::output_state_text(scene.status());
}

TEST(SelectorSound, AChosenOutputTakesTheHeldNoteAndSystemDefaultBringsItBack) {
  test::MonitorRecorder ci;
  test::MonitorRecorder desk;
  test::SelectorApp scene;
  ASSERT_NO_FATAL_FAILURE(start(scene));
  ASSERT_TRUE(ci.open("Monitor of CI"));
  // The sink comes after the first scan; Refresh starts a scan that finds it.
  SpareSink spare;
  ASSERT_TRUE(spare.loaded()) << "pactl could not load a null sink: is the sound server of scripts/test.sh running?";
  ASSERT_TRUE(desk.open("Monitor of " + std::string(kSpareSink)));
  EXPECT_FALSE(has_device(scene.status(), kSpareSink));
  const std::uint64_t scans = scene.status().diagnostics.scans_started;
  ASSERT_TRUE(scene.open("Audio output"));
  ASSERT_TRUE(scene.click(WidgetRole::Button, "Refresh"));
  ASSERT_TRUE(scene.frames_until([&] { return has_device(scene.status(), kSpareSink); }, 10s));
  EXPECT_EQ(scene.status().diagnostics.scans_started, scans + 1);
  ASSERT_TRUE(scene.open("Audio output"));
  EXPECT_TRUE(scene.record(WidgetRole::SelectableLabel, kSpareSink));
  EXPECT_TRUE(scene.record(WidgetRole::SelectableLabel, "System default"));
  // "CI" is the system's default device: the default entry stands for it.
  EXPECT_FALSE(scene.record(WidgetRole::SelectableLabel, "CI"));
  scene.harness.click({640.0f, 700.0f});  // closes the popup
  scene.frame();

  // C4 held on the default output.
  scene.harness.key_press(toolkit::Key::Z);
  scene.frames_for(600ms);
  EXPECT_GT(tail_peak(ci, 200ms), 1e-3f) << "the held note is not heard on CI";

  // Choosing the sink moves the output and the held note to it.
  ASSERT_TRUE(scene.open("Audio output"));
  ASSERT_TRUE(scene.click(WidgetRole::SelectableLabel, kSpareSink));
  ASSERT_TRUE(scene.frames_until([&] { return ready_device(scene.status()) == kSpareSink; }, 10s))
      << test::output_state_text(scene.status());
  scene.frames_for(800ms);
  EXPECT_GT(tail_peak(desk, 300ms), 1e-3f) << "the held note did not follow to the new output";
  EXPECT_LT(tail_peak(ci, 300ms), 1e-4f) << "CI still sounds";
  EXPECT_EQ(scene.value_of("Audio output"), kSpareSink);

  // Releasing Z leaves both silent.
  scene.harness.key_release(toolkit::Key::Z);
  scene.frames_for(3s);
  EXPECT_LT(tail_peak(desk, 300ms), 1e-4f);
  EXPECT_LT(tail_peak(ci, 300ms), 1e-4f);

  // System default returns the output to CI.
  ASSERT_TRUE(scene.open("Audio output"));
  ASSERT_TRUE(scene.click(WidgetRole::SelectableLabel, "System default"));
  ASSERT_TRUE(scene.frames_until([&] { return ready_device(scene.status()) == "CI"; }, 10s))
      << test::output_state_text(scene.status());
  EXPECT_EQ(scene.value_of("Audio output"), "System default \u00B7 CI");
  EXPECT_EQ(scene.app->settings().persisted.preferred_audio_output, std::nullopt);

  // Once the sink is gone, the next scan drops it.
  spare.unload();
  ASSERT_TRUE(scene.open("Audio output"));
  ASSERT_TRUE(scene.click(WidgetRole::Button, "Refresh"));
  EXPECT_TRUE(scene.frames_until([&] { return !has_device(scene.status(), kSpareSink); }, 10s));
  ASSERT_TRUE(scene.open("Audio output"));
  EXPECT_FALSE(scene.record(WidgetRole::SelectableLabel, kSpareSink));
}

TEST(SelectorSound, AChosenPatchTakesTheHeldNoteWithoutDroppingACommand) {
  test::MonitorRecorder ci;
  test::SelectorApp scene;
  ASSERT_NO_FATAL_FAILURE(start(scene));
  ASSERT_TRUE(ci.open("Monitor of CI"));
  scene.frame();
  ASSERT_TRUE(scene.record(WidgetRole::RadioButton, "Glass Piano")) << "the wide row shows the patch segments";

  scene.harness.key_press(toolkit::Key::Z);
  scene.frames_for(600ms);
  EXPECT_GT(tail_peak(ci, 200ms), 1e-3f) << "the held note is not heard";
  ASSERT_TRUE(scene.click(WidgetRole::RadioButton, "Glass Piano"));
  ASSERT_TRUE(scene.frames_until(
      [&] {
        const auto* ready = test::ready_output(scene.status());
        return ready && ready->patch == PatchId::GlassPiano;
      },
      10s));
  EXPECT_EQ(scene.app->settings().persisted.selected_patch, PatchId::GlassPiano);
  scene.frames_for(700ms);
  EXPECT_GT(tail_peak(ci, 300ms), 1e-3f) << "the held note did not move to the new patch";
  EXPECT_EQ(scene.status().keyboard.key(60).held, 1);

  scene.harness.key_release(toolkit::Key::Z);
  EXPECT_TRUE(scene.frames_until([&] { return tail_peak(ci, 300ms) < 1e-4f; }, 12s)) << "the note did not end";
  EXPECT_EQ(scene.status().diagnostics.engine_commands_dropped, 0u);
}

}  // namespace
}  // namespace tambrelo
