// Which keys the on-screen keyboard keeps once a click gave it the focus, and
// what typing plays while another widget holds it: the program's workspace
// and frame update on the toolkit's harness (the release on a lost window is
// with the frame update's tests).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/passes/keyboard_tracking.hpp"
#include "app/tests/app_scene.hpp"
#include "tambrelo/toolkit/text_edit.hpp"
#include "tambrelo/widgets/components/button/button.hpp"

namespace tambrelo {
namespace {

using Kind = PerformanceActionKind;
using toolkit::Key;

std::vector<std::string> describe(const std::vector<PerformanceAction>& actions, std::size_t from) {
  std::vector<std::string> seen;
  for (std::size_t i = from; i < actions.size(); ++i) {
    const PerformanceAction& a = actions[i];
    seen.push_back(fmt::format("{} {} {}", static_cast<int>(a.kind), a.note, a.label));
  }
  return seen;
}

// The program's workspace in a 1280 x 620 window, a button drawn before it.
struct FocusScene {
  FocusScene() {
    scene.real_workspace = true;
    scene.before_workspace = [this](toolkit::Region& root) {
      if (text_field) {
        toolkit::TextEdit::singleline(query).id(toolkit::Id::make("search")).desired_width(120).show(root);
      }
      const toolkit::Response r = widgets::Button{.label = "Other"}.show(root);
      button = r.id();
      button_clicks += r.clicked() ? 1 : 0;
    };
    scene.create();
    scene.frame();
  }
  // A click on the keys, between the top of the keys and their bottom, away
  // from the black keys.
  void click_keyboard() {
    scene.harness.move_pointer({645.0f, 540.0f});
    scene.harness.press();
    scene.frame();
    scene.harness.release();
    scene.frame();
  }
  std::optional<toolkit::Id> focused() { return scene.harness.ctx().focused(); }
  std::size_t sent() const { return scene.actor->delivered.size(); }

  test::AppScene scene;
  std::string query;
  bool text_field = false;
  toolkit::Id button = toolkit::Id::null();
  int button_clicks = 0;
};

TEST(WorkspaceFocus, AClickedKeyboardKeepsTheVerticalArrowsAndLetsTabLeave) {
  FocusScene s;
  s.click_keyboard();
  // The click gives no widget the keys.
  ASSERT_EQ(s.focused(), std::nullopt);
  EXPECT_EQ(describe(s.scene.actor->delivered, 0).size(), 2u) << "the click's note-on and note-off";

  s.scene.harness.key_tap(Key::ArrowDown);
  s.scene.frame();
  s.scene.frame();
  EXPECT_FLOAT_EQ(s.scene.app->settings().effective.computer_velocity, 0.73f);
  EXPECT_EQ(s.focused(), std::nullopt);

  s.scene.harness.key_tap(Key::Tab);
  s.scene.frame();
  s.scene.frame();
  EXPECT_NE(s.focused(), std::optional<toolkit::Id>(performance_focus_id()));
}

TEST(WorkspaceFocus, AFocusedTextFieldTakesTheLettersAndAFocusedButtonTakesSpace) {
  {
    SCOPED_TRACE("text field");
    FocusScene s;
    s.text_field = true;
    s.scene.frame();
    s.scene.harness.ctx().request_focus(toolkit::Id::make("search"));
    s.scene.frame();
    const std::size_t before = s.sent();
    s.scene.harness.key_tap(Key::Z);
    s.scene.frame();
    EXPECT_EQ(describe(s.scene.actor->delivered, before), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("button");
    FocusScene s;
    s.scene.harness.ctx().request_focus(s.button);
    s.scene.frame();
    ASSERT_EQ(s.focused(), std::optional<toolkit::Id>(s.button));
    const std::size_t before = s.sent();
    s.scene.harness.key_press(Key::Z);
    s.scene.harness.key_press(Key::Space);
    s.scene.frame();
    EXPECT_EQ(describe(s.scene.actor->delivered, before),
              std::vector<std::string>{fmt::format("{} 60 Z", static_cast<int>(Kind::NoteOn))});
    EXPECT_EQ(s.button_clicks, 1);
    EXPECT_EQ(s.focused(), std::optional<toolkit::Id>(s.button));
  }
}

// A click on a stage control and then on the title bar's theme button
// leaves the performance keys with the pianist: Page Up shifts the octave,
// Arrow Up raises the velocity, Z plays in the new octave and Space holds
// the pedal, while the clicked controls keep what the clicks chose.
TEST(WorkspaceFocus, AfterClicksOnAStageControlAndTheThemeButtonTheKeysStillPlay) {
  test::AppScene scene;
  scene.system_locale = UiLocale::English;
  scene.real_workspace = true;
  scene.create();
  scene.frame();
  test::click_widget(scene, "Felt Room", toolkit::WidgetRole::RadioButton);
  test::click_widget(scene, "Light", toolkit::WidgetRole::Button);
  const AppSettings& settings = scene.app->settings().effective;
  ASSERT_EQ(settings.selected_patch, PatchId::FeltRoom);
  ASSERT_EQ(settings.theme, ThemeMode::Light);
  EXPECT_EQ(scene.harness.ctx().focused(), std::nullopt);
  const std::size_t before = scene.actor->delivered.size();

  scene.harness.key_tap(Key::PageUp);
  scene.frame();
  scene.frame();
  EXPECT_EQ(settings.computer_base_octave, 5);
  scene.harness.key_tap(Key::ArrowUp);
  scene.frame();
  scene.frame();
  EXPECT_FLOAT_EQ(settings.computer_velocity, 0.83f);
  scene.harness.key_press(Key::Z);
  scene.harness.key_press(Key::Space);
  scene.frame();
  scene.frame();
  EXPECT_EQ(describe(scene.actor->delivered, before),
            (std::vector<std::string>{fmt::format("{} 72 Z", static_cast<int>(Kind::NoteOn)),
                                      fmt::format("{} 1 Space", static_cast<int>(Kind::Sustain))}));
  EXPECT_EQ(settings.theme, ThemeMode::Light) << "Space pressed the theme button";
  EXPECT_EQ(settings.selected_patch, PatchId::FeltRoom);
}

}  // namespace
}  // namespace tambrelo
