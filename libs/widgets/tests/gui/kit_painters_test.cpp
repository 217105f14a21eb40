// A contact sheet of the kit's painters in both application palettes, drawn
// in a real window through the OpenGL renderer: shadows, gradients, focus
// rings, pills of every tone, sparklines with gaps, an OLED screen with its
// traces, areas, dots, halos and sheen, and labels cut to several widths.
// The sheets are written beside the test program (kit-painters-dark.png,
// kit-painters-light.png) for people to look at; colours are checked at
// known places.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../unit/palettes.hpp"
#include "gl_capture.hpp"
#include "tambrelo/widgets/components/oled_screen/oled_screen.hpp"
#include "tambrelo/widgets/primitives/pill.hpp"
#include "tambrelo/widgets/primitives/surface.hpp"
#include "tambrelo/widgets/primitives/text.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::widgets {
namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Painter;
using toolkit::Pos2;
using toolkit::Rect;
using toolkit::test::Rgb;

constexpr int kWidth = 760;
constexpr int kHeight = 500;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

const Color32 kScreen = Color32::from_rgb(0x07, 0x08, 0x0C);
const toolkit::FontId kLabel = toolkit::FontId::proportional(11.0f);
const toolkit::FontId kBody = toolkit::FontId::proportional(13.0f);

// Places the checks look at.
const Rect kGradient = Rect::from_min_size({400, 40}, {140, 60});
const Rect kRing = Rect::from_min_size({20, 140}, {100, 32});
const Rect kScreenRect({20, 280}, {520, 480});
constexpr float kCheckLineY = 462.0f;
const Pos2 kHotDot{470, 330};
const char* const kPillTexts[] = {"Neutral", "Primary", "Live", "Warning", "Danger"};

struct Sheet {
  Rect pills[5];
};

void caption(Painter& p, float x, float y, std::string_view text, const ThemeTokens& t) {
  paint_text_aligned(p, x, y, toolkit::Align2::left_top(), text, kLabel, t.text_muted);
}

std::vector<Pos2> trace(float x0, float x1, float mid, float amp, float freq, int n) {
  std::vector<Pos2> pts;
  for (int i = 0; i < n; ++i) {
    float x = x0 + (x1 - x0) * static_cast<float>(i) / static_cast<float>(n - 1);
    pts.push_back({x, mid + amp * std::sin(x * freq) * std::cos(x * freq * 0.37f)});
  }
  return pts;
}

void draw_sheet(toolkit::Context& ctx, const ThemeTokens& t, Sheet& sheet) {
  Painter p = ctx.layer_painter(toolkit::LayerId::background());
  const Rect screen = ctx.screen_rect();

  // Shadows under cards.
  caption(p, 20, 12, "paint_shadow", t);
  const toolkit::Shadow shadows[] = {
      {{0, 10}, 36, 0, Color32::from_black_alpha(t.dark ? 150 : 38)},
      {{0, 4}, 12, 2, Color32::from_black_alpha(t.dark ? 120 : 60)},
      {{6, 6}, 0, 0, Color32::from_black_alpha(t.dark ? 200 : 90)},
  };
  for (int i = 0; i < 3; ++i) {
    Rect card = Rect::from_min_size({20.0f + 125.0f * static_cast<float>(i), 40}, {100, 60});
    paint_shadow(p, card, CornerRadius::same(10), shadows[i]);
    p.rect(card, CornerRadius::same(10), t.surface_elevated, toolkit::Stroke(1.0f, t.border));
  }

  // Gradients.
  caption(p, 400, 12, "paint_rounded_gradient", t);
  paint_rounded_gradient(p, kGradient, CornerRadius::same(10), t.primary, t.primary_tint);
  paint_rounded_gradient(p, Rect::from_min_size({560, 40}, {180, 60}), CornerRadius(18, 18, 0, 0), t.accent, t.surface);

  // Focus rings around button faces.
  caption(p, 20, 118, "paint_frame", t);
  const Color32 rings[] = {t.primary, t.accent, t.danger};
  for (int i = 0; i < 3; ++i) {
    Rect face = kRing.translate({125.0f * static_cast<float>(i), 0});
    p.rect_filled(face, CornerRadius::same(6), t.surface);
    paint_frame(p, face, CornerRadius::same(6), rings[i]);
    paint_text_aligned(p, face.center().x, face.center().y, toolkit::Align2::center_center(), "Focused", kBody, t.text);
  }

  // Pills of the five tones.
  caption(p, 400, 118, "Pill::show", t);
  toolkit::Region row(ctx, toolkit::Id::make("tambrelo-test-pills"), toolkit::LayerId::background(),
                      Rect({400, 146}, {740, 166}), screen, ctx.style());
  row.with_layout(toolkit::Layout::left_to_right(toolkit::Align::Center), [&](toolkit::Region& r) {
    for (std::uint8_t tone = 0; tone < 5; ++tone) {
      sheet.pills[tone] = Pill{kPillTexts[tone], tone}.show(r).rect();
    }
  });

  // Sparklines, with gaps where samples are missing.
  caption(p, 20, 196, "paint_sparkline", t);
  std::vector<float> wave, gaps, flat(12, 3.0f);
  for (int i = 0; i < 24; ++i) wave.push_back(std::sin(static_cast<float>(i) * 0.45f) + 0.02f * static_cast<float>(i));
  gaps = wave;
  for (int i : {5, 6, 13, 19}) gaps[static_cast<std::size_t>(i)] = kNaN;
  paint_sparkline(p, Rect::from_min_size({20, 214}, {160, 48}), wave, t.accent, true);
  paint_sparkline(p, Rect::from_min_size({200, 214}, {160, 48}), gaps, t.primary, false);
  paint_sparkline(p, Rect::from_min_size({380, 214}, {160, 48}), flat, t.warning, false);
  paint_sparkline(p, Rect::from_min_size({560, 214}, {180, 48}), std::vector<float>{1, kNaN, 3, 4}, t.danger, true);

  // The OLED screen: halos, traces over their areas, dots, a sheen.
  caption(p, 20, 264, "OLED painters", t);
  const OledScreen oled = OledScreen{}.corner_radius(9).energy(0.8f);
  const Color32 a = oled.primary;
  const Color32 b = oled.secondary;
  p.rect_filled(kScreenRect, CornerRadius::same(static_cast<std::uint8_t>(oled.radius)), kScreen);
  Painter inside = p.with_clip_rect(kScreenRect.shrink(1));
  paint_oled_glow(inside, 120, 400, 90, a, 0.24f + 0.28f * oled.glow_energy);
  paint_oled_glow(inside, 400, 300, 60, b, 0.65f * (0.24f + 0.28f * oled.glow_energy));
  auto main_trace = trace(40, 500, 380, 40, 0.035f, 120);
  paint_oled_area(inside, main_trace, 440, a, b, 0.28f, 0.02f);
  paint_oled_glow_line(inside, main_trace, a, b, 1.7f, 0.92f);
  auto thin = trace(40, 500, 360, 22, 0.06f, 80);
  paint_oled_glow_line(inside, thin, b, a, 0.5f, 0.7f);
  const std::vector<Pos2> straight{{300, kCheckLineY}, {500, kCheckLineY}};
  paint_oled_glow_line(inside, straight, a, a, 1.7f, 0.92f);
  for (int i = 0; i < 4; ++i) {
    float x = 80.0f + 90.0f * static_cast<float>(i);
    paint_oled_dot({inside, true}, x, 312, 2.5f, i % 2 ? b : a);
    paint_oled_dot({inside, false}, x + 30, 312, 2.5f, i % 2 ? b : a);
  }
  paint_oled_dot({inside, true}, kHotDot.x, kHotDot.y, 3.0f, a);
  paint_oled_sheen(inside, kScreenRect, a, 0.45f);

  // Labels cut to fit.
  caption(p, 540, 264, "elide_text", t);
  const std::string label = "Monitor of Studio Output \u00b7 48 kHz";
  float y = 284;
  for (float w : {210.0f, 160.0f, 110.0f, 70.0f, 30.0f, 8.0f}) {
    Rect box = Rect::from_min_size({540, y}, {w, 20});
    p.rect_stroke(box, CornerRadius::same(3), toolkit::Stroke(1.0f, t.border));
    ElidedText e = elide_text(ctx, label, kBody, w - 8);
    paint_text(p, 544, y + 10 - e.galley->size.y / 2, e.galley, e.elided ? t.text_muted : t.text);
    y += 32;
  }
}

void expect_color(Rgb got, Color32 want, const std::string& where, int tolerance) {
  toolkit::test::expect_rgb_near(got, want, where, tolerance);
}

int brightness(Rgb c) { return c.r + c.g + c.b; }

TEST(KitPainters, ContactSheetInBothPalettes) {
  toolkit::test::GlCapture window("kit painters", kWidth, kHeight);
  ASSERT_TRUE(window.ok()) << window.error();
  for (const ThemeTokens& tokens : {widgets::test::dark_tokens(), widgets::test::light_tokens()}) {
    const std::string name = tokens.dark ? "dark" : "light";
    SCOPED_TRACE(name);
    toolkit::Context ctx;
    Sheet sheet;
    // Cleared with the panel fill, which the installed tokens set to their background.
    toolkit::test::Picture px = window.draw(ctx, [&](toolkit::Context& c) {
      install_theme(tokens, c);
      draw_sheet(c, tokens, sheet);
    });
    EXPECT_TRUE(px.gl_ok);
    EXPECT_TRUE(px.write_png(std::string(TAMBRELO_WIDGETS_PICTURE_DIR) + "/kit-painters-" + name + ".png"));

    expect_color(px.at(2, 2), tokens.background, "background", 1);

    // A pill's fill is its tone at alpha 20 over the background.
    const Color32 tones[] = {tokens.text_muted, tokens.primary_text, tokens.accent, tokens.warning, tokens.danger};
    for (int i = 0; i < 5; ++i) {
      const Rect r = sheet.pills[i];
      ASSERT_TRUE(r.is_positive()) << kPillTexts[i];
      const Color32 fill = Color32::from_rgba_unmultiplied(tones[i].r, tones[i].g, tones[i].b, 20);
      expect_color(px.at(static_cast<int>(r.min.x) + 3, static_cast<int>(r.center().y)),
                   blend_over(tokens.background, fill), std::string("pill ") + kPillTexts[i], 2);
    }

    // A gradient's top and bottom rows are its two colours.
    const int gx = static_cast<int>(kGradient.center().x);
    expect_color(px.at(gx, static_cast<int>(kGradient.min.y)), tokens.primary, "gradient top row", 2);
    expect_color(px.at(gx, static_cast<int>(kGradient.max.y) - 1), tokens.primary_tint, "gradient bottom row", 2);

    // A focus ring's inner outline is the ring colour; its halo lies outside.
    const int ry = static_cast<int>(kRing.center().y);
    expect_color(px.at(static_cast<int>(kRing.min.x), ry), tokens.primary, "focus ring, inner outline", 3);
    const Color32 halo = blend_over(
        tokens.background, Color32::from_rgba_unmultiplied(tokens.primary.r, tokens.primary.g, tokens.primary.b, 44));
    expect_color(px.at(static_cast<int>(kRing.min.x) - 3, ry), halo, "focus ring, halo", 3);

    // An OLED core is brighter than its feather, which still glows over the screen.
    const int cx = 400;
    const Rgb core = px.at(cx, static_cast<int>(kCheckLineY));
    const Rgb feather = px.at(cx, static_cast<int>(kCheckLineY) + 3);
    const Rgb beyond = px.at(cx, static_cast<int>(kCheckLineY) + 9);
    EXPECT_GT(brightness(core), brightness(feather) + 120);
    EXPECT_GT(brightness(feather), brightness(beyond));
    expect_color(beyond, kScreen, "screen beyond the glow", 2);
    // A glowing dot's core is white hot.
    expect_color(px.at(static_cast<int>(kHotDot.x), static_cast<int>(kHotDot.y)), toolkit::WHITE, "hot dot", 3);
  }
}

}  // namespace
}  // namespace tambrelo::widgets
