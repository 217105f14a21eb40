// The on-screen keyboard's touch as a player hears it: C4 pressed near the
// top of its key and near its bottom through the keyboard widget on the
// toolkit's harness, the actions sent to the program's actor on the default
// output, and the null sink's monitor measured.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <span>
#include <thread>
#include <vector>

#include "actor_sound_support.hpp"
#include "app/passes/keyboard_tracking.hpp"
#include "app/runtime/app_palette.hpp"
#include "support/monitor_recorder.hpp"
#include "tambrelo/toolkit/harness.hpp"
#include "ui/stage/keyboard_strip.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
constexpr double kRate = test::MonitorRecorder::kSampleRate;
// A keyboard 1300 px wide (white keys of 25 px) and 200 px tall.
constexpr float kHeight = 200.0f;

double rms(std::span<const float> samples) {
  double sum = 0.0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

struct Touch {
  float velocity = 0.0f;
  double level = 0.0;
};

TEST(KeyboardTouch, APressNearTheKeysTopSoundsSofterThanOneNearItsBottom) {
  ASSERT_EQ(setenv("JACK_DEFAULT_SERVER", "tambrelo-no-such-server", 1), 0);
  test::MonitorRecorder monitor;
  ASSERT_TRUE(monitor.open("Monitor of CI")) << "no null sink monitor: is the sound server of scripts/test.sh running?";
  const AppSettings settings;
  auto handle = PerformanceActorHandle::spawn_headless(settings.selected_patch, settings.master_gain,
                                                       ActorStartConfig{std::nullopt, std::nullopt, 256});
  ASSERT_TRUE(test::eventually(
      [&] {
        handle.refresh_status();
        return test::ready_output(handle.status()) != nullptr;
      },
      15s))
      << "the output did not become ready: " << test::output_state_text(handle.status());

  toolkit::Harness h{toolkit::HarnessOptions{{1300.0f, 400.0f}, 1.0f, 0.0, std::nullopt}};
  const KeyboardSnapshot snapshot;
  std::uint8_t held = 0, note = 0;
  std::vector<PerformanceAction> actions;
  auto frame = [&] {
    actions.clear();
    h.run_ui([&](toolkit::Region& ui) {
      KeyboardSurfaceConfig config;
      config.colors = ui::keyboard_colors(AppPalette::dark());
      config.focus_id = performance_focus_id();
      config.snapshot = &snapshot;
      config.pointer = {&held, &note};
      config.height = kHeight;
      config.reduce_motion = true;
      key_events_to_actions(show_keyboard_surface(ui, config).events.view(), actions);
    });
    for (const PerformanceAction& a : actions) EXPECT_TRUE(handle.send_action(a));
  };

  // C4 is white key 23; its left part lies clear of C#4 from top to bottom.
  auto touch = [&](float y) {
    Touch t;
    frame();
    h.move_pointer({23 * 25.0f + 6.0f, y});
    const std::size_t before = monitor.samples().size();
    h.press();
    frame();
    EXPECT_EQ(actions.size(), 1u);
    if (!actions.empty()) t.velocity = actions.front().velocity;
    std::this_thread::sleep_for(600ms);
    h.release();
    frame();
    std::this_thread::sleep_for(1500ms);
    const std::vector<float> heard = monitor.samples();
    std::size_t onset = before;
    while (onset < heard.size() && std::fabs(heard[onset]) < 1e-4f) ++onset;
    const std::size_t from = onset + static_cast<std::size_t>(0.05 * kRate);
    const std::size_t span = static_cast<std::size_t>(0.2 * kRate);
    EXPECT_LT(from + span, heard.size()) << "nothing was heard after the press at " << y;
    if (from + span < heard.size()) t.level = rms(std::span<const float>(heard.data() + from, span));
    std::printf("pressed at %.0f of %.0f px: velocity %.3f, RMS %.4f\n", y, kHeight, t.velocity, t.level);
    return t;
  };
  const Touch top = touch(3.0f);
  const Touch bottom = touch(kHeight - 3.0f);
  EXPECT_TRUE(handle.shutdown(5s));

  EXPECT_NEAR(top.velocity, 0.35f, 0.02f);
  EXPECT_NEAR(bottom.velocity, 1.0f, 0.02f);
  EXPECT_GT(bottom.level, 0.005);
  EXPECT_LT(top.level, 0.7 * bottom.level) << "the top of a key should sound clearly softer";
}

}  // namespace
}  // namespace tambrelo
