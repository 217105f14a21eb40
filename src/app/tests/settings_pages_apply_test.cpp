// The settings pages' choices applied by the application object: the next
// frame draws with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app_scene.hpp"

namespace tambrelo {
namespace {

using test::painted;

using test::click_widget;

TEST(SettingsPagesApplied, NoteLabelsSwitchedOffLeaveTheStageKeyboardFromTheNextFrame) {
  test::AppScene s;
  s.system_locale = UiLocale::English;
  s.real_workspace = true;
  s.create();
  s.frame();
  s.frame();
  ASSERT_TRUE(painted(s.harness.output(), "C1")) << "the stage's keyboard labels its Cs";
  click_widget(s, "Settings", toolkit::WidgetRole::Button);
  s.frame();
  click_widget(s, "Performance", toolkit::WidgetRole::SelectableLabel);
  s.frame();
  // The first switch is the note labels'.
  std::optional<toolkit::Rect> toggle;
  for (const toolkit::AccessNode& n : s.harness.output().accessibility) {
    if (n.info.role == toolkit::WidgetRole::Checkbox && !toggle) toggle = n.rect;
  }
  ASSERT_TRUE(toggle.has_value());
  s.harness.click(toggle->center());
  s.frame();
  EXPECT_FALSE(s.app->settings().effective.show_note_labels);
  s.frame();
  EXPECT_FALSE(painted(s.harness.output(), "C1"));
}

}  // namespace
}  // namespace tambrelo
