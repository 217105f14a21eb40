// The window's own chrome in a real window on the X server, through the
// OpenGL renderer: the workspace with both bars at 1280 x 720 and at 680 px
// wide, focused and unfocused, and the settings window with its rail at
// 1280 x 720 and with tabs at 560 x 640, each in both palettes. The frames
// are written beside the test program as chrome-*.png for people to look at.

#include <string>

#include <gtest/gtest.h>

#include "app/runtime/app_fonts.hpp"
#include "app/runtime/app_theme.hpp"
#include "app/workspace/workspace.hpp"
#include "gl_capture.hpp"
#include "ui/about/about_icons.hpp"
#include "ui/foundation/wash.hpp"
#include "ui/settings/settings_window.hpp"
#include "ui/tests/frame_fixture.hpp"

namespace tambrelo {
namespace {

using toolkit::Color32;
using toolkit::test::expect_rgb_near;
using toolkit::test::GlCapture;
using toolkit::test::Picture;

// A ready output at 48 kHz with two keys sounding under the pedal.
struct Scene {
  ui::test::FrameRecords records;
  ui::AboutIcons icons;

  explicit Scene(toolkit::Context& ctx) : icons(ui::load_about_icons(ctx)) {
    records.output = ui::test::FrameRecords::ready(48000, 6);
    records.sound(60);
    records.keyboard.keys[64 - 21].state = KeyDrawState::Sustained;
    records.keyboard.pedal_down = true;
    records.diagnostics.engine_commands_dropped = 1;
    records.frame.app.icons = &icons;
  }
};

struct Shot {
  Picture picture;
  AppPalette palette;
};

// Two frames (a window's first is its sizing pass), the second captured.
Shot shoot(GlCapture& capture, ThemeMode mode, bool focused, std::uint8_t open_page, const std::string& name) {
  toolkit::Context ctx;
  install_app_fonts(ctx, std::nullopt);
  const AppPalette palette = install_app_theme(ctx, mode, 1.0f, false);
  Scene scene(ctx);
  UiDraft draft;
  draft.open_page = open_page;
  draft.settings_section = 1;
  toolkit::RawInput input;
  input.viewport.focused = focused;
  input.focused = focused;
  auto ui = [&](toolkit::Context& c) {
    toolkit::Region root(c, toolkit::Id::make("root"), toolkit::LayerId::background(), c.screen_rect(), c.screen_rect(),
                         c.style());
    show_workspace(root, palette, scene.records.frame, draft, WindowHooks{});
  };
  capture.draw(ctx, ui, input);
  Shot shot{capture.draw(ctx, ui, input), palette};
  EXPECT_TRUE(shot.picture.gl_ok);
  EXPECT_TRUE(shot.picture.write_png(std::string(TAMBRELO_APP_PICTURE_DIR) + "/chrome-" + name + ".png"));
  return shot;
}

const char* theme_name(ThemeMode mode) { return mode == ThemeMode::Dark ? "dark" : "light"; }

TEST(ChromeWindow, BothBarsAtTwoWidthsFocusedAndUnfocusedInBothPalettes) {
  for (int width : {1280, 680}) {
    GlCapture capture("chrome", width, 720);
    ASSERT_TRUE(capture.ok()) << capture.error();
    for (ThemeMode mode : {ThemeMode::Dark, ThemeMode::Light}) {
      for (bool focused : {true, false}) {
        const std::string name = std::to_string(width) + "-" + theme_name(mode) + (focused ? "-focused" : "-unfocused");
        SCOPED_TRACE(name);
        const Shot shot = shoot(capture, mode, focused, 2, name);
        const AppPalette& p = shot.palette;
        // The bars' fill in the middle, the central panel's margin.
        expect_rgb_near(shot.picture.at(width / 2, 20), p.surface, "top bar", 0);
        expect_rgb_near(shot.picture.at(width / 2, 715), p.surface, "status bar", 0);
        expect_rgb_near(shot.picture.at(4, 360), p.background, "margin", 0);
        // The three controls' centres: right margin 12, block 55, pitch 21.
        const int left = width - 12 - 55;
        const Color32 grey = p.is_dark() ? Color32::from_rgb(0x55, 0x55, 0x5C) : Color32::from_rgb(0xCA, 0xCE, 0xDA);
        const Color32 colours[] = {Color32::from_rgb(0xFE, 0xBC, 0x2E), Color32::from_rgb(0x28, 0xC8, 0x40),
                                   Color32::from_rgb(0xFF, 0x5F, 0x57)};
        for (int i = 0; i < 3; ++i) {
          // 2 px off the centre, clear of any glyph.
          expect_rgb_near(shot.picture.at(left + 21 * i + 4, 22 + 3), focused ? colours[i] : grey, "control", 2);
        }
      }
    }
  }
}

TEST(ChromeWindow, TheSettingsWindowWithItsRailAndWithTabsInBothPalettes) {
  struct Size {
    int w, h;
    const char* name;
  };
  for (const Size size : {Size{1280, 720, "rail"}, Size{560, 640, "tabs"}}) {
    GlCapture capture("settings", size.w, size.h);
    ASSERT_TRUE(capture.ok()) << capture.error();
    for (ThemeMode mode : {ThemeMode::Dark, ThemeMode::Light}) {
      const std::string name = std::string("settings-") + size.name + "-" + theme_name(mode);
      SCOPED_TRACE(name);
      const Shot shot = shoot(capture, mode, true, 0, name);
      const AppPalette& p = shot.palette;
      if (size.w == 1280) {
        // The rail's fill below the entries: body top 117.5 + 49.
        const Color32 rail = p.is_dark() ? ui::mix_color(p.background, p.surface, 0.56f) : p.surface;
        expect_rgb_near(shot.picture.at(268 + 80, 167 + 200), rail, "rail", 1);
        // The pane right of the rail is the window's fill.
        expect_rgb_near(shot.picture.at(268 + 400, 167 + 200), p.is_dark() ? p.surface_raised : p.card, "pane", 1);
      } else {
        // W = 512 at x = 24; the line under the tab row at 42 px.
        const int top = static_cast<int>(ui::settings_geometry({{0, 0}, {560, 640}}).default_pos.y) + 49;
        // Below the section's content.
        expect_rgb_near(shot.picture.at(24 + 256, top + 430), p.is_dark() ? p.surface_raised : p.card, "pane", 1);
      }
    }
  }
}

}  // namespace
}  // namespace tambrelo
