// The application's look in a real window on the X server, through the
// OpenGL renderer: in both palettes, one line in each of the kit's weights,
// a CJK line, and swatches of the 19 palette colours and the 14 tokens. The
// frames are written beside the test program as kit-theme-dark.png and
// kit-theme-light.png for people to look at.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/app_fonts.hpp"
#include "app/runtime/app_theme.hpp"
#include "gl_capture.hpp"
#include "tambrelo/toolkit/painter.hpp"
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo {
namespace {

using toolkit::Color32;
using toolkit::FontFamily;
using toolkit::FontId;
using toolkit::Rect;
using toolkit::test::ink;
using toolkit::test::Picture;

// The longer swatch row sets the least width: its 19th swatch starts at 16 + 32 * 18 = 592 and
// ends at 620, inside 640. A 20th would end at 652 and be cut off, its centre at 638 only just in
// the picture.
constexpr int kWidth = 640;
constexpr int kHeight = 300;
constexpr float kSwatch = 28.0f;
constexpr float kPitch = 32.0f;

// Used both to paint row 0 and to check it, so a swatch's place here is the number a failed check
// prints.
std::vector<Color32> palette_colors(const AppPalette& p) {
  return {p.background, p.surface, p.surface_raised, p.card,  p.text,   p.text_secondary, p.text_muted,
          p.text_faint, p.violet,  p.violet_text,    p.white, p.border, p.border_strong,  p.rose,
          p.amber,      p.sky,     p.emerald,        p.ivory, p.ebony};
}

std::vector<Color32> token_colors(const widgets::ThemeTokens& t) {
  return {t.background,   t.surface,    t.surface_elevated, t.text,  t.text_muted, t.border, t.primary,
          t.primary_text, t.on_primary, t.primary_tint,     t.hover, t.danger,     t.accent, t.warning};
}

// Painting and checking both take their positions from here, so they cannot drift apart. Row 0
// spans y 190 to 218 and row 1 y 234 to 262, below the text lines; swatch (1, 2) starts at x 80
// and has its centre at (94, 248).
Rect swatch(int row, int i) {
  float x = 16.0f + kPitch * static_cast<float>(i);
  float y = 190.0f + 44.0f * static_cast<float>(row);
  return Rect({x, y}, {x + kSwatch, y + kSwatch});
}

TEST(KitThemeWindow, BothPalettesWithTheKitsWeightsCjkAndSwatches) {
  toolkit::test::GlCapture capture("kit theme", kWidth, kHeight);
  ASSERT_TRUE(capture.ok()) << capture.error();
  for (ThemeMode mode : {ThemeMode::Dark, ThemeMode::Light}) {
    const char* name = mode == ThemeMode::Dark ? "dark" : "light";
    SCOPED_TRACE(name);
    // A new context for each palette keeps fonts and theme of the dark pass out of the light one;
    // only the window is shared.
    toolkit::Context ctx;
    std::optional<std::string> cjk = install_app_fonts(ctx, find_cjk_fallback_font());
    ASSERT_TRUE(cjk) << "scripts/deps.sh installs fonts-noto-cjk";
    AppPalette palette = install_app_theme(ctx, mode, 1.0f, false);
    // Read from the context, so it has to follow the theme's installation.
    widgets::ThemeTokens tokens = widgets::current_theme_for_context(ctx);

    const std::string sample = "Tambrelo Studio Grand 0123";
    // Filled in while the frame is drawn and read afterwards to bound the ink counts, hence
    // declared outside the callback.
    Rect regular, button, emphasis, cjk_line;
    Picture px = capture.draw(ctx, [&](toolkit::Context& c) {
      toolkit::Painter p = c.layer_painter(toolkit::LayerId::background());
      auto line = [&](float y, const std::string& text, FontFamily family) {
        return p.text({16.0f, y}, toolkit::Align2::left_top(), text, FontId{22.0f, std::move(family)}, tokens.text);
      };
      // Same text, size, colour and left edge for the three lines, so that only the weight can
      // change their ink.
      regular = line(16.0f, sample, FontFamily::proportional());
      button = line(52.0f, sample, FontFamily::named("kitra-button"));
      emphasis = line(88.0f, sample, FontFamily::named("kitra-emphasis"));
      cjk_line = line(128.0f, "中文 · 日本語 · 한국어", FontFamily::proportional());
      std::vector<Color32> pal = palette_colors(palette);
      for (int i = 0; i < static_cast<int>(pal.size()); ++i) {
        p.rect_filled(swatch(0, i), {}, pal[static_cast<std::size_t>(i)]);
      }
      std::vector<Color32> tok = token_colors(tokens);
      for (int i = 0; i < static_cast<int>(tok.size()); ++i) {
        p.rect_filled(swatch(1, i), {}, tok[static_cast<std::size_t>(i)]);
      }
    });
    EXPECT_TRUE(px.gl_ok);
    EXPECT_TRUE(px.write_png(std::string(TAMBRELO_APP_PICTURE_DIR) + "/kit-theme-" + name + ".png"));

    // Every swatch's centre byte for byte.
    auto check_row = [&](int row, const std::vector<Color32>& colors) {
      for (int i = 0; i < static_cast<int>(colors.size()); ++i) {
        // The centre lies 14 px from each edge, out of reach of edge smoothing, which is why exact
        // equality can be asked for.
        toolkit::Pos2 c = swatch(row, i).center();
        toolkit::test::Rgb got = px.at(static_cast<int>(c.x), static_cast<int>(c.y));
        Color32 want = colors[static_cast<std::size_t>(i)];
        EXPECT_EQ(got.r, want.r) << "row " << row << " swatch " << i;
        EXPECT_EQ(got.g, want.g) << "row " << row << " swatch " << i;
        EXPECT_EQ(got.b, want.b) << "row " << row << " swatch " << i;
      }
    };
    check_row(0, palette_colors(palette));
    check_row(1, token_colors(tokens));
    // Text and swatches start at x 16, so this pixel shows the bare background, the colour the ink
    // counts below are given.
    toolkit::test::Rgb corner = px.at(2, 2);
    EXPECT_EQ((std::array<int, 3>{corner.r, corner.g, corner.b}),
              (std::array<int, 3>{palette.background.r, palette.background.g, palette.background.b}));

    // Heavier weights put more ink down for the same text.
    long ink_regular = ink(px, regular, palette.background);
    long ink_button = ink(px, button, palette.background);
    long ink_emphasis = ink(px, emphasis, palette.background);
    // Strictly more at each step: a named family drawn with the regular face would give equal
    // counts and fail.
    EXPECT_GT(ink_button, ink_regular);
    EXPECT_GT(ink_emphasis, ink_button);
    // The CJK line has real glyphs: a good share of the line is inked.
    EXPECT_GT(cjk_line.width(), 200.0f);
    // Width comes from layout alone, so the painted pixels are checked too. The bound is loose
    // because this line has other, fewer characters than the sample.
    EXPECT_GT(ink(px, cjk_line, palette.background), ink_regular / 4);
  }
}

}  // namespace
}  // namespace tambrelo
