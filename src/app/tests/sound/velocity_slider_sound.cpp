// The settings window's velocity slider as a player hears it: the slider
// set on the toolkit's harness, its action applied to the settings, the Z
// key's note sent to the program's actor on the default output, and the
// null sink's monitor measured, at 0.2 and at 1.0.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <span>
#include <thread>
#include <vector>

#include "actor_sound_support.hpp"
#include "support/monitor_recorder.hpp"
#include "tambrelo/toolkit/harness.hpp"
#include "ui/settings/level_slider.hpp"
#include "ui/settings/level_sliders.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
constexpr double kRate = test::MonitorRecorder::kSampleRate;

double rms(std::span<const float> samples) {
  double sum = 0.0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// The card on a harness; each frame applies the velocity it reports, as the
// application does.
struct SliderCard {
  explicit SliderCard(AppSettings& s) : settings(s) {}
  toolkit::Harness h{toolkit::HarnessOptions{{480.0f, 300.0f}, 1.0f, 0.0, toolkit::Theme::Dark}};
  AppSettings& settings;
  std::vector<UiAction> actions;
  std::optional<toolkit::Rect> slider;

  void frame() {
    actions.clear();
    h.run_ui([&](toolkit::Region& root) {
      ui::level_sliders(root, {settings, "Velocity", "Master volume", "Touch dynamics", actions, AppPalette::dark()});
    });
    for (const toolkit::AccessNode& n : h.output().accessibility) {
      if (n.info.label == "Velocity") slider = n.rect;
    }
    for (const UiAction& a : actions) {
      if (const auto* v = std::get_if<ui_action::SetKeyboardVelocity>(&a)) settings.computer_velocity = v->velocity;
    }
  }
};

TEST(VelocitySliderSound, ZSoundsClearlySofterAtAVelocityOf02ThanAt1) {
  ASSERT_EQ(setenv("JACK_DEFAULT_SERVER", "tambrelo-no-such-server", 1), 0);
  test::MonitorRecorder monitor;
  ASSERT_TRUE(monitor.open("Monitor of CI")) << "no null sink monitor: is the sound server of scripts/test.sh running?";
  AppSettings settings;
  auto handle = PerformanceActorHandle::spawn_headless(settings.selected_patch, settings.master_gain,
                                                       ActorStartConfig{std::nullopt, std::nullopt, 256});
  ASSERT_TRUE(test::eventually(
      [&] {
        handle.refresh_status();
        return test::ready_output(handle.status()) != nullptr;
      },
      15s))
      << "the output did not become ready: " << test::output_state_text(handle.status());

  SliderCard card(settings);
  card.frame();
  ASSERT_TRUE(card.slider.has_value());
  ComputerKeyboardState keys;
  auto play_z = [&] {
    const std::size_t before = monitor.samples().size();
    EXPECT_TRUE(handle.send_action(test::key_action(keys, Key::Z, true, settings)));
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(handle.send_action(test::key_action(keys, Key::Z, false, settings)));
    std::this_thread::sleep_for(1500ms);
    const std::vector<float> heard = monitor.samples();
    std::size_t onset = before;
    while (onset < heard.size() && std::fabs(heard[onset]) < 1e-4f) ++onset;
    const std::size_t from = onset + static_cast<std::size_t>(0.05 * kRate);
    const std::size_t span = static_cast<std::size_t>(0.2 * kRate);
    EXPECT_LT(from + span, heard.size()) << "nothing was heard";
    const double level = from + span < heard.size() ? rms(std::span<const float>(heard.data() + from, span)) : 0.0;
    std::printf("velocity %.3f: RMS %.4f\n", settings.computer_velocity, level);
    return level;
  };

  // A click at 0.2 along the velocity range.
  const ui::SliderTrack t = ui::slider_track(*card.slider);
  card.h.click({t.x0 + t.width * (0.2f - 0.05f) / 0.95f, t.cy});
  card.frame();
  EXPECT_NEAR(settings.computer_velocity, 0.2f, 0.005f);
  const double soft = play_z();

  // A click at the end of the track: the top of the range (a click places
  // the focus without giving the slider the keys).
  card.h.advance(1.0);
  card.h.click({t.x0 + t.width, t.cy});
  card.frame();
  EXPECT_EQ(settings.computer_velocity, 1.0f);
  const double loud = play_z();
  EXPECT_TRUE(handle.shutdown(5s));

  EXPECT_GT(loud, 0.005);
  EXPECT_LT(soft, 0.7 * loud) << "a velocity of 0.2 should sound clearly softer";
}

}  // namespace
}  // namespace tambrelo
