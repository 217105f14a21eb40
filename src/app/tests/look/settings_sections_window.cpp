// The settings window's Appearance and Performance pages in a real window on
// the X server, through the OpenGL renderer: with the rail at 1280 x 720 and
// with tabs at 560 x 640, in both palettes, the Appearance page with both
// recovery notices and the Performance page with the key hints on and off.
// The frames are written beside the test program as settings-page-*.png for
// people to look at.

#include <string>

#include <gtest/gtest.h>

#include "app/runtime/app_fonts.hpp"
#include "app/runtime/app_theme.hpp"
#include "app/workspace/workspace.hpp"
#include "gl_capture.hpp"
#include "ui/settings/settings_window.hpp"
#include "ui/tests/chrome_scene.hpp"

namespace tambrelo {
namespace {

using toolkit::test::GlCapture;
using toolkit::test::ink;
using toolkit::test::Picture;

struct Page {
  std::uint8_t section;
  bool hints;
  const char* name;
};

Picture shoot(GlCapture& capture, ThemeMode mode, const Page& page, const std::string& name) {
  toolkit::Context ctx;
  install_app_fonts(ctx, std::nullopt);
  const AppPalette palette = install_app_theme(ctx, mode, 1.0f, false);
  ui::test::FrameRecords records;
  records.output = ui::test::FrameRecords::ready(48000, 2);
  records.settings.theme = mode;
  records.settings.show_keyboard_hints = page.hints;
  const std::optional<std::string> load = "settings were reset to their defaults: the file is not valid JSON";
  const std::optional<std::string> save = "settings could not be saved: No space left on device";
  const std::optional<std::string> no_font;
  records.frame.settings_load_note = &load;
  records.frame.settings_save_note = &save;
  records.frame.font_note = &no_font;
  UiDraft draft;
  draft.open_page = 0;
  draft.settings_section = page.section;
  auto ui = [&](toolkit::Context& c) {
    toolkit::Region root(c, toolkit::Id::make("root"), toolkit::LayerId::background(), c.screen_rect(), c.screen_rect(),
                         c.style());
    show_workspace(root, palette, records.frame, draft, WindowHooks{});
  };
  capture.draw(ctx, ui, 0.0);
  const Picture px = capture.draw(ctx, ui, 1.0);
  EXPECT_TRUE(px.gl_ok);
  EXPECT_TRUE(px.write_png(std::string(TAMBRELO_APP_PICTURE_DIR) + "/settings-page-" + name + ".png"));
  return px;
}

TEST(SettingsPagesWindow, AppearanceAndPerformanceInTheRailAndTabsLayoutsInBothPalettes) {
  struct Size {
    int w, h;
    const char* name;
  };
  const Page pages[] = {{0, true, "appearance"}, {2, true, "performance-hints"}, {2, false, "performance-plain"}};
  for (const Size size : {Size{1280, 720, "rail"}, Size{560, 640, "tabs"}}) {
    GlCapture capture("settings pages", size.w, size.h);
    ASSERT_TRUE(capture.ok()) << capture.error();
    const ui::SettingsGeometry g =
        ui::settings_geometry({{0, 0}, {static_cast<float>(size.w), static_cast<float>(size.h)}});
    for (ThemeMode mode : {ThemeMode::Dark, ThemeMode::Light}) {
      for (const Page& page : pages) {
        const std::string name =
            std::string(page.name) + "-" + size.name + "-" + (mode == ThemeMode::Dark ? "dark" : "light");
        SCOPED_TRACE(name);
        const Picture px = shoot(capture, mode, page, name);
        // The lower half of the pane holds the page's controls, not the
        // window's plain fill.
        const AppPalette p = mode == ThemeMode::Dark ? AppPalette::dark() : AppPalette::light();
        const float right = g.default_pos.x + g.width - 20.0f;
        const float left = size.w == 1280 ? g.default_pos.x + 220.0f : g.default_pos.x + 20.0f;
        const toolkit::Rect pane({left, g.default_pos.y + 120.0f}, {right, g.default_pos.y + g.body_height});
        EXPECT_GT(ink(px, pane, p.is_dark() ? p.surface_raised : p.card), 100000) << "the page is drawn";
      }
    }
  }
}

}  // namespace
}  // namespace tambrelo
