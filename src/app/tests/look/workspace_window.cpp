// The workspace as a person sees it, in a real window on the X server through
// the OpenGL renderer: C4, E4 and G4 held and A4 kept by the pedal, labels and
// hints on, at 1280 x 720 and 700 x 500 in both palettes. The frames are
// written beside the test program as workspace-<width>x<height>-<theme>.png.

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/runtime/app_fonts.hpp"
#include "app/runtime/app_theme.hpp"
#include "app/runtime/key_notes.hpp"
#include "app/tests/status_builders.hpp"
#include "app/workspace/workspace.hpp"
#include "gl_capture.hpp"

namespace tambrelo {
namespace {

using toolkit::Color32;
using toolkit::test::Rgb;

int distance(Rgb a, Color32 b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

struct Size {
  int width, height;
  bool comfortable;
};

// One window per test program run: the X connection does not survive a
// second window of another size in the same process.
void photograph(const Size size) {
  {
    toolkit::test::GlCapture capture("workspace", size.width, size.height);
    ASSERT_TRUE(capture.ok()) << capture.error();
    struct Look {
      ThemeMode mode;
      bool software;
    };
    std::vector<Look> looks = {{ThemeMode::Dark, false}, {ThemeMode::Light, false}};
    // As the software host draws it: the same washes and glow.
    if (size.comfortable) looks.push_back({ThemeMode::Dark, true});
    std::optional<Rgb> wash_gap;  // the dark frame's pixel just above the deck
    for (const auto [mode, software] : looks) {
      const std::string name = fmt::format("{}x{}-{}{}", size.width, size.height,
                                           mode == ThemeMode::Dark ? "dark" : "light", software ? "-software" : "");
      SCOPED_TRACE(name);
      toolkit::Context ctx;
      install_app_fonts(ctx, find_cjk_fallback_font());
      const AppPalette palette = install_app_theme(ctx, mode, 1.0f, software);

      test::StageStatus stage;
      stage.status.keyboard = test::keyboard_with({60, 64, 67}, {69});
      const std::vector<KeyNote> hints = collect_key_notes(stage.settings.computer_base_octave);  // labels and hints on
      stage.key_hints = hints;
      stage.software_host = software;
      const UiFrameContext frame = stage.frame();
      UiDraft draft;
      auto ui = [&](toolkit::Context& c) {
        toolkit::Region root(c, toolkit::Id::make("root"), toolkit::LayerId::background(), c.screen_rect(),
                             c.screen_rect(), c.style());
        show_workspace(root, palette, frame, draft, WindowHooks{});
      };
      // Settled: every transition of the held keys has run its course.
      capture.draw(ctx, ui, 0.0);
      capture.draw(ctx, ui, 0.5);
      const toolkit::test::Picture px = capture.draw(ctx, ui, 1.0);
      EXPECT_TRUE(px.gl_ok);
      EXPECT_TRUE(px.write_png(std::string(TAMBRELO_APP_PICTURE_DIR) + "/workspace-" + name + ".png"));

      // A key's lower half, below the black keys and above the labels and
      // hints, where its accessibility record puts it.
      auto lower_half_of = [&](std::string_view label) -> std::pair<int, int> {
        for (const toolkit::AccessNode& n : capture.last_output().accessibility) {
          if (n.info.label == label) {
            return {static_cast<int>(n.rect.center().x), static_cast<int>(n.rect.min.y + 0.75f * n.rect.height())};
          }
        }
        ADD_FAILURE() << "no key " << label;
        return {0, 0};
      };
      const float margin =
          central_margin(size.comfortable ? ResponsiveDensity::Comfortable : ResponsiveDensity::Compact);
      const Color32 margin_fill =
          mode == ThemeMode::Dark ? Color32::from_rgb(0x0C, 0x0D, 0x12) : Color32::from_rgb(0xF5, 0xF6, 0xFB);
      toolkit::test::expect_rgb_near(px.at(static_cast<int>(margin / 2), size.height / 2), margin_fill, "panel margin",
                                     0);
      const auto [idle_x, idle_y] = lower_half_of("Piano key B3");
      toolkit::test::expect_rgb_near(px.at(idle_x, idle_y), palette.ivory, "idle white key", 2);
      const auto [held_x, held_y] = lower_half_of("Piano key C4");
      const Rgb held = px.at(held_x, held_y);
      EXPECT_GT(distance(held, palette.ivory), 12) << "a held key differs from an idle one";
      EXPECT_LT(distance(held, palette.violet), distance(px.at(idle_x, idle_y), palette.violet))
          << "a held key leans toward violet";

      // The deck: 88 rows of its fill down a column between the display and
      // the centre controls, above the keyboard.
      if (!size.comfortable) continue;
      const Color32 deck_fill = mode == ThemeMode::Dark ? palette.surface : palette.card;
      const int x = 450;
      int top = -1, rows = 0;
      for (int y = static_cast<int>(kTopBarHeight); y < idle_y && rows < 80; ++y) {
        const Rgb c = px.at(x, y);
        const bool fill = c.r == deck_fill.r && c.g == deck_fill.g && c.b == deck_fill.b;
        rows = fill ? rows + 1 : 0;
        if (fill && rows == 1) top = y;
      }
      EXPECT_GE(rows, 80) << "no deck fill down x = " << x;
      if (mode == ThemeMode::Dark && top > 4) {
        const Rgb above = px.at(640, top - 4);
        if (!software) {
          wash_gap = above;
        } else {
          ASSERT_TRUE(wash_gap.has_value());
          toolkit::test::expect_rgb_near(
              above,
              toolkit::Color32::from_rgb(static_cast<std::uint8_t>(wash_gap->r), static_cast<std::uint8_t>(wash_gap->g),
                                         static_cast<std::uint8_t>(wash_gap->b)),
              "the same wash on the software host", 1);
          EXPECT_GT(distance(*wash_gap, palette.background), 0) << "the wash lies over the stage's top";
        }
      }
    }
  }
}

TEST(WorkspaceWindow, ComfortableAt1280By720InBothPalettes) { photograph({1280, 720, true}); }
TEST(WorkspaceWindow, CompactAt700By500InBothPalettes) { photograph({700, 500, false}); }

}  // namespace
}  // namespace tambrelo
