// Choices on the settings pages of the real application object reach its
// preferences file: a second application object on the same folder starts
// with them.
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/tests/app_scene.hpp"
#include "startup/storage/preferences_path.hpp"
#include "startup/storage/preferences_store.hpp"
#include "storage_fixture.hpp"

namespace tambrelo {
namespace {

class SettingsPagesStorage : public test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    const char* before = std::getenv("XDG_CONFIG_HOME");
    saved_ = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", root().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    StorageTest::TearDown();
  }
  std::optional<std::string> saved_;
};

std::optional<toolkit::AccessNode> find(const toolkit::FullOutput& out, std::string_view label,
                                        std::optional<toolkit::WidgetRole> role = std::nullopt) {
  for (const toolkit::AccessNode& n : out.accessibility) {
    if (n.info.label == label && (!role || n.info.role == *role)) return n;
  }
  return std::nullopt;
}

// Clicks the widget of that label and runs two frames: the action is
// applied after the first, and the second draws with it.
void click(test::AppScene& s, std::string_view label, std::optional<toolkit::WidgetRole> role = std::nullopt) {
  const std::optional<toolkit::AccessNode> n = find(s.harness.output(), label, role);
  ASSERT_TRUE(n.has_value()) << "nothing labelled " << label;
  s.harness.click(n->rect.center());
  s.frame();
  s.harness.advance(1.0);
  s.frame();
}

TEST_F(SettingsPagesStorage, ThemeScaleAndLanguageChosenOnThePagesAreSavedAndLoaded) {
  const std::optional<std::filesystem::path> path = resolve_preferences_path();
  ASSERT_TRUE(path.has_value());
  ASSERT_TRUE(path->string().starts_with(root().string()));
  {
    PreferencesStore store = PreferencesStore::load(*path);
    test::AppScene s;
    s.system_locale = UiLocale::English;
    s.real_workspace = true;
    s.app = PianoApp::create(s.harness.shared_ctx(), &store, WindowHooks{}, false, s.services());
    s.frame();
    s.frame();
    ASSERT_TRUE(s.app->palette().is_dark());
    click(s, "Settings", toolkit::WidgetRole::Button);
    click(s, "Light", toolkit::WidgetRole::SelectableLabel);
    EXPECT_EQ(s.app->settings().effective.theme, ThemeMode::Light);
    EXPECT_EQ(s.app->palette(), AppPalette::light()) << "from the next frame";

    // The language: open the select, then choose the option.
    click(s, "System", toolkit::WidgetRole::ComboBox);
    // The last option lies below the list's height: scroll to it first.
    const std::optional<toolkit::AccessNode> first = find(s.harness.output(), "English");
    ASSERT_TRUE(first.has_value());
    s.harness.move_pointer(first->rect.center());
    s.harness.scroll({0.0f, -400.0f});
    s.frame();
    s.frame();
    click(s, "Русский", toolkit::WidgetRole::SelectableLabel);
    EXPECT_EQ(s.app->effective_locale(), UiLocale::Russian);

    click(s, "125%");
    EXPECT_EQ(s.app->settings().effective.ui_scale, 1.25f);
    EXPECT_FLOAT_EQ(s.harness.ctx().zoom_factor(), 1.25f);
    s.app->save(store);
    store.flush();
  }
  PreferencesStore again = PreferencesStore::load(*path);
  test::AppScene second;
  second.real_workspace = true;
  second.app = PianoApp::create(second.harness.shared_ctx(), &again, WindowHooks{}, false, second.services());
  second.frame();
  EXPECT_EQ(second.app->settings().effective.theme, ThemeMode::Light);
  EXPECT_EQ(second.app->settings().effective.locale, UiLocale::Russian);
  EXPECT_EQ(second.app->settings().effective.ui_scale, 1.25f);
  EXPECT_EQ(second.app->effective_locale(), UiLocale::Russian);
  EXPECT_EQ(second.app->palette(), AppPalette::light());
}

}  // namespace
}  // namespace tambrelo
