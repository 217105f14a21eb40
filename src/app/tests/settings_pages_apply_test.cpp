// The settings pages' choices applied by the application object: the next
// frame draws with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app_scene.hpp"

namespace tambrelo {
namespace {

std::optional<toolkit::AccessNode> find(const toolkit::FullOutput& out, std::string_view label,
                                        toolkit::WidgetRole role) {
  for (const toolkit::AccessNode& n : out.accessibility) {
    if (n.info.label == label && n.info.role == role) return n;
  }
  return std::nullopt;
}

bool painted(const toolkit::FullOutput& out, std::string_view text) {
  return std::any_of(out.shapes.begin(), out.shapes.end(), [&](const toolkit::ClippedShape& c) {
    const auto* t = std::get_if<toolkit::TextShape>(&c.shape);
    return t != nullptr && t->galley->text == text;
  });
}

void click(test::AppScene& s, std::string_view label, toolkit::WidgetRole role) {
  const std::optional<toolkit::AccessNode> n = find(s.harness.output(), label, role);
  ASSERT_TRUE(n.has_value()) << "nothing labelled " << label;
  s.harness.click(n->rect.center());
  s.frame();
  s.harness.advance(1.0);
}

TEST(SettingsPagesApplied, NoteLabelsSwitchedOffLeaveTheStageKeyboardFromTheNextFrame) {
  test::AppScene s;
  s.system_locale = UiLocale::English;
  s.real_workspace = true;
  s.create();
  s.frame();
  s.frame();
  ASSERT_TRUE(painted(s.harness.output(), "C1")) << "the stage's keyboard labels its Cs";
  click(s, "Settings", toolkit::WidgetRole::Button);
  s.frame();
  click(s, "Performance", toolkit::WidgetRole::SelectableLabel);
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
