// The deck's controls as the stage shows them, in a real window on the X
// server through the OpenGL renderer: the full deck at 1280 x 720 and the
// compact strip at 700 x 500, in both palettes with the latch off and on.
// The frames go beside the test program as deck-controls-*.png and
// compact-strip-*.png for people to look at.

#include <string>

#include <gtest/gtest.h>

#include "app/runtime/app_fonts.hpp"
#include "app/runtime/app_theme.hpp"
#include "app/runtime/key_notes.hpp"
#include "app/tests/status_builders.hpp"
#include "app/workspace/workspace.hpp"
#include "gl_capture.hpp"
#include "ui/foundation/wash.hpp"

namespace tambrelo {
namespace {

using toolkit::Color32;

// The sustain button's rectangle, by its accessibility record.
std::optional<toolkit::Rect> sustain_rect(const toolkit::FullOutput& out) {
  for (const toolkit::AccessNode& n : out.accessibility) {
    if (n.info.label == "Sustain" && n.info.role == toolkit::WidgetRole::SelectableLabel) return n.rect;
  }
  return std::nullopt;
}

// One window per test: the X connection does not survive a second window
// of another size in the same process.
void photograph(int width, int height, const std::string& stem) {
  toolkit::test::GlCapture capture("deck controls", width, height);
  ASSERT_TRUE(capture.ok()) << capture.error();
  for (ThemeMode mode : {ThemeMode::Dark, ThemeMode::Light}) {
    for (bool latched : {false, true}) {
      const std::string name = stem + (mode == ThemeMode::Dark ? "-dark" : "-light") + (latched ? "-on" : "-off");
      SCOPED_TRACE(name);
      toolkit::Context ctx;
      install_app_fonts(ctx, std::nullopt);
      const AppPalette palette = install_app_theme(ctx, mode, 1.0f, false);
      test::StageStatus stage;
      stage.settings.computer_base_octave = 5;
      const std::vector<KeyNote> hints = collect_key_notes(5);
      stage.key_hints = hints;
      const UiFrameContext frame = stage.frame();
      UiDraft draft;
      draft.sustain_latched = latched ? 1 : 0;
      auto ui = [&](toolkit::Context& c) {
        toolkit::Region root(c, toolkit::Id::make("root"), toolkit::LayerId::background(), c.screen_rect(),
                             c.screen_rect(), c.style());
        show_workspace(root, palette, frame, draft, WindowHooks{});
      };
      // Settled: the first frame lays the areas out, the others let every
      // transition run its course.
      capture.draw(ctx, ui, 0.0);
      capture.draw(ctx, ui, 0.5);
      const toolkit::test::Picture px = capture.draw(ctx, ui, 1.0);
      ASSERT_TRUE(px.gl_ok);
      EXPECT_TRUE(px.write_png(std::string(TAMBRELO_APP_PICTURE_DIR) + "/" + name + ".png"));

      // The latch's look: the body's resting base, leaning toward violet
      // when latched; left of the pedal, below the indicator.
      const std::optional<toolkit::Rect> sustain = sustain_rect(capture.last_output());
      ASSERT_TRUE(sustain.has_value()) << "no sustain button";
      const bool dark = palette.is_dark();
      Color32 body;
      if (stem == "deck-controls") {
        EXPECT_EQ(sustain->size(), (toolkit::Vec2{72.0f, 68.0f}));
        const Color32 base = dark ? ui::mix_color(palette.background, palette.surface_raised, 0.68f)
                                  : ui::mix_color(palette.card, palette.surface, 0.58f);
        body = latched ? ui::mix_color(base, palette.violet, dark ? 0.22f : 0.13f) : base;
      } else {
        EXPECT_EQ(sustain->size(), (toolkit::Vec2{46.0f, 24.0f}));
        body = ui::mix_color(dark ? palette.surface_raised : palette.surface, palette.violet,
                             latched ? (dark ? 0.24f : 0.14f) : 0.0f);
      }
      toolkit::test::expect_rgb_near(px.at(static_cast<int>(sustain->min.x) + 4, static_cast<int>(sustain->min.y) + 4),
                                     body, "sustain body", 2);
    }
  }
}

TEST(DeckControlsWindow, TheFullDeckAt1280By720InBothPalettesWithTheLatchOffAndOn) {
  photograph(1280, 720, "deck-controls");
}

TEST(DeckControlsWindow, TheCompactStripAt700By500InBothPalettesWithTheLatchOffAndOn) {
  photograph(700, 500, "compact-strip");
}

}  // namespace
}  // namespace tambrelo
