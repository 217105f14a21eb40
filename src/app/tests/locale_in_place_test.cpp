// The interface language in the running application: detected from the
// environment at creation, switched from the Appearance page's language
// drop-down, and back to the detected one with "system".

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app_scene.hpp"
#include "ui/foundation/app_strings.hpp"
#include "ui/settings/appearance_section.hpp"
#include "ui/stage/patch_selector.hpp"

namespace tambrelo {
namespace {

using test::painted;

using test::click_widget;

// The language drop-down of the open Appearance page: the first combo box
// of the settings window, showing the current choice.
void choose_language(test::AppScene& s, std::string_view current, std::string_view wanted) {
  click_widget(s, current, toolkit::WidgetRole::ComboBox);
  click_widget(s, wanted, toolkit::WidgetRole::SelectableLabel);
}

const ui::AppStrings& table(UiLocale l) { return ui::app_strings(l); }

// The patch drop-down of the narrow stage, opened, with each patch's name
// and mood in the language.
void expect_patch_popup_in(test::AppScene& s, UiLocale language) {
  const ui::AppStrings& t = table(language);
  click_widget(s, t[ui::kPianoLibraryEntry], toolkit::WidgetRole::ComboBox);
  for (const ui::PatchRecord& record : ui::kPatchTable) {
    const std::string option = ui::patch_option_text(ui::patch_texts(t, record.patch));
    EXPECT_TRUE(test::find_widget(s.harness.output(), option, toolkit::WidgetRole::SelectableLabel).has_value())
        << option;
  }
  s.harness.key_tap(toolkit::Key::Escape);
  s.frame();
  s.frame();
}

TEST(LocaleInPlace, DetectedJapaneseThenGermanThenBackToTheDetectedOneWithoutANewDetection) {
  test::AppScene s;
  s.locale_environment = FixedEnvironment{{"LANG", "ja_JP.UTF-8"}};
  s.real_workspace = true;
  // Narrow enough for the stage's patch drop-down.
  s.harness.set_screen_size({820.0f, 620.0f});
  s.create();
  s.frame();
  s.frame();
  ASSERT_EQ(s.app->settings().effective.locale, UiLocale::System);
  const ui::AppStrings& ja = table(UiLocale::Japanese);
  const ui::AppStrings& de = table(UiLocale::German);
  EXPECT_TRUE(painted(s.harness.output(), ja[133])) << "the Japanese patch name on the drop-down";
  expect_patch_popup_in(s, UiLocale::Japanese);

  // German from the Appearance page.
  click_widget(s, ja[49], toolkit::WidgetRole::Button);
  click_widget(s, ja[66], toolkit::WidgetRole::SelectableLabel);
  choose_language(s, ja[75], "Deutsch");
  EXPECT_EQ(s.app->settings().effective.locale, UiLocale::German);
  EXPECT_TRUE(painted(s.harness.output(), de[66])) << "the page speaks German from the next frame";
  EXPECT_TRUE(painted(s.harness.output(), "Studio-Flügel"));
  EXPECT_FALSE(painted(s.harness.output(), ja[133]));

  // Back to "system": Japanese again, from the language found at creation.
  choose_language(s, "Deutsch", de[75]);
  EXPECT_EQ(s.app->settings().effective.locale, UiLocale::System);
  EXPECT_TRUE(painted(s.harness.output(), ja[66]));
  EXPECT_TRUE(painted(s.harness.output(), ja[133]));
  EXPECT_EQ(std::count(s.trace.begin(), s.trace.end(), "locale"), 1) << "detected once, at creation";

  // The German popup, with the settings window closed.
  choose_language(s, ja[75], "Deutsch");
  s.harness.key_tap(toolkit::Key::Escape);
  s.frame();
  s.frame();
  expect_patch_popup_in(s, UiLocale::German);
}

// The tooltip of the stage's playing keys, hovered long enough.
std::optional<std::string> keys_tooltip(test::AppScene& s, std::string_view text) {
  std::optional<toolkit::Pos2> at;
  for (const toolkit::ClippedShape& c : s.harness.shapes()) {
    const auto* t = std::get_if<toolkit::TextShape>(&c.shape);
    if (t != nullptr && t->galley->text == "Z\u2013M")
      at = toolkit::Rect::from_min_size(t->pos, t->galley->size).center();
  }
  if (!at) return std::nullopt;
  s.harness.move_pointer(*at);
  for (int i = 0; i < 5; ++i) {
    s.frame();
    s.harness.advance(0.5);
  }
  s.frame();
  if (painted(s.harness.output(), text)) return std::string(text);
  return std::nullopt;
}

TEST(LocaleInPlace, ThePlayingKeysTooltipKeepsItsDashesAndDotInEveryLanguage) {
  test::AppScene s;
  s.real_workspace = true;
  s.create();
  s.frame();
  for (std::uint8_t l = 1; l <= 10; ++l) {
    const auto language = static_cast<UiLocale>(l);
    SCOPED_TRACE(static_cast<int>(l));
    s.app->apply_ui_action(ui_action::SetLocale{language});
    s.harness.move_pointer({1.0f, 600.0f});
    s.frame();
    const std::string_view entry = table(language)[65];
    ASSERT_NE(entry.find("Z\u2013M \u00B7 Q\u2013P"), std::string_view::npos) << entry;
    EXPECT_EQ(keys_tooltip(s, entry), std::optional<std::string>(entry)) << "the tooltip reads " << entry;
  }
}

}  // namespace
}  // namespace tambrelo
