// A real window on the X server: every shape kind and text in both themes,
// drawn through the OpenGL renderer, read back and checked at known places.
// The frames are also written as PNG files beside the test program
// (toolkit-scene-dark.png, toolkit-scene-light.png) for people to see.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gl_capture.hpp"
#include "tambrelo/toolkit/context.hpp"

namespace tambrelo::toolkit {
namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 340;

const Color32 kGreen = Color32::from_rgb(52, 211, 153);
const Color32 kViolet = Color32::from_rgb(139, 92, 246);
const Color32 kRose = Color32::from_rgb(251, 113, 133);
const Color32 kSky = Color32::from_rgb(2, 132, 199);

using test::Rgb;

class Window : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(capture_.ok()) << capture_.error(); }

  test::Picture draw(Context& ctx, const std::function<void(Context&)>& ui) {
    test::Picture p = capture_.draw(ctx, ui);
    EXPECT_TRUE(p.gl_ok);
    return p;
  }
  static Rgb at(const test::Picture& px, int x, int y) { return px.at(x, y); }

  test::GlCapture capture_{"toolkit scene", kWidth, kHeight};
};

void expect_color(Rgb got, Color32 want, const char* where, int tolerance = 1) {
  toolkit::test::expect_rgb_near(got, want, where, tolerance);
}

int distance(Rgb a, Color32 b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

void scene(Context& ctx, TextureId checker) {
  const Style& style = *ctx.style();
  Painter p = ctx.layer_painter(LayerId::background());
  // Top row: rectangles.
  p.rect_filled(Rect({20, 20}, {100, 80}), {}, kGreen);
  p.rect_filled(Rect({120, 20}, {220, 80}), CornerRadius(0, 20, 0, 20), kViolet);
  p.rect_stroke(Rect({240, 20}, {340, 80}), CornerRadius::same(6), Stroke(4.0f, kRose), StrokeKind::Inside);
  p.rect_stroke(Rect({360, 20}, {440, 80}), {}, Stroke(4.0f, kSky), StrokeKind::Outside);
  // Second row: shadow, circles, segment, paths, mesh.
  p.rect_blurred(Rect({20, 110}, {100, 170}), CornerRadius::same(8), Color32::from_black_alpha(220), 16.0f);
  p.circle_filled({160, 140}, 25.0f, kGreen);
  p.circle_stroke({230, 140}, 25.0f, Stroke(3.0f, kViolet));
  p.line_segment({270, 112}, {440, 112}, Stroke(4.0f, kRose));
  p.closed_path({{280, 130}, {340, 130}, {280, 175}}, kSky, Stroke::none());
  p.line({{350, 175}, {365, 130}, {380, 175}}, Stroke(2.0f, style.visuals.text_color()));
  Mesh gradient;
  gradient.colored_vertex({390, 130}, Color32::from_rgb(255, 0, 0));
  gradient.colored_vertex({450, 130}, Color32::from_rgb(0, 0, 255));
  gradient.colored_vertex({450, 175}, Color32::from_rgb(0, 0, 255));
  gradient.colored_vertex({390, 175}, Color32::from_rgb(255, 0, 0));
  gradient.add_triangle(0, 1, 2);
  gradient.add_triangle(0, 2, 3);
  p.mesh(std::move(gradient));
  // Text in the theme's colour.
  p.text({20, 200}, Align2::left_top(), "Tambrelo toolkit", FontId::proportional(24.0f), style.visuals.text_color());
  // Bottom row: an image, a clipped rectangle, a half-opaque one.
  p.image(checker, Rect({20, 250}, {84, 314}), Rect({0, 0}, {1, 1}), WHITE);
  p.with_clip_rect(Rect({300, 250}, {340, 290})).rect_filled(Rect({280, 240}, {400, 330}), {}, kGreen);
  Painter half = p;
  half.multiply_opacity(0.5f);
  half.rect_filled(Rect({360, 250}, {440, 290}), {}, WHITE);
}

TEST_F(Window, EveryShapeKindInBothThemes) {
  for (Theme theme : {Theme::Dark, Theme::Light}) {
    SCOPED_TRACE(theme == Theme::Dark ? "dark" : "light");
    Context ctx;
    ctx.set_theme_preference(theme == Theme::Dark ? ThemePreference::Dark : ThemePreference::Light);
    std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    TextureHandle checker =
        ctx.load_texture("checker", ColorImage::from_rgba_unmultiplied(2, 2, rgba), TextureOptions::nearest());
    auto px = draw(ctx, [&](Context& c) { scene(c, checker.id()); });
    EXPECT_TRUE(px.write_png(std::string(TAMBRELO_TOOLKIT_PICTURE_DIR) + "/toolkit-scene-" +
                             (theme == Theme::Dark ? "dark" : "light") + ".png"));

    Color32 bg = ctx.style()->visuals.panel_fill;
    Color32 text = ctx.style()->visuals.text_color();
    expect_color(at(px, 2, 2), bg, "background");
    expect_color(at(px, 60, 50), kGreen, "filled rectangle");
    expect_color(at(px, 20, 20), kGreen, "sharp corner, first pixel");
    expect_color(at(px, 19, 50), bg, "left of the rectangle");
    expect_color(at(px, 100, 50), bg, "right of the rectangle");
    expect_color(at(px, 170, 50), kViolet, "rounded rectangle");
    expect_color(at(px, 120, 20), kViolet, "square north-west corner");
    expect_color(at(px, 219, 20), bg, "rounded north-east corner");
    expect_color(at(px, 241, 50), kRose, "inside stroke");
    expect_color(at(px, 238, 50), bg, "outside of an inside stroke");
    expect_color(at(px, 290, 50), bg, "inside stroke leaves the middle");
    expect_color(at(px, 357, 50), kSky, "outside stroke");
    expect_color(at(px, 362, 50), bg, "inside of an outside stroke");
    expect_color(at(px, 160, 140), kGreen, "filled circle");
    expect_color(at(px, 230, 115), kViolet, "ring", 8);
    expect_color(at(px, 230, 140), bg, "inside the ring");
    expect_color(at(px, 350, 112), kRose, "segment");
    expect_color(at(px, 295, 160), kSky, "convex path");
    expect_color(at(px, 336, 170), bg, "outside the path's diagonal");
    Rgb left = at(px, 392, 150), right = at(px, 448, 150);
    EXPECT_GT(left.r, 240);
    EXPECT_LT(left.b, 15);
    EXPECT_GT(right.b, 240);
    EXPECT_LT(right.r, 15);
    expect_color(at(px, 30, 260), Color32::from_rgb(255, 0, 0), "image, first texel");
    expect_color(at(px, 70, 260), Color32::from_rgb(0, 255, 0), "image, second texel");
    expect_color(at(px, 30, 300), Color32::from_rgb(0, 0, 255), "image, third texel");
    expect_color(at(px, 320, 270), kGreen, "inside the clip");
    expect_color(at(px, 296, 270), bg, "left of the clip");
    expect_color(at(px, 345, 270), bg, "right of the clip");
    expect_color(at(px, 400, 270), Color32::from_rgb(static_cast<std::uint8_t>((255 + bg.r + 1) / 2),
                                                     static_cast<std::uint8_t>((255 + bg.g + 1) / 2),
                                                     static_cast<std::uint8_t>((255 + bg.b + 1) / 2)),
                 "half opacity", 2);

    // The shadow darkens towards its middle and fades into the background.
    int previous = -1;
    for (int x = 60; x < 118; ++x) {
      int v = at(px, x, 140).r + at(px, x, 140).g + at(px, x, 140).b;
      EXPECT_GE(v, previous) << "shadow at x " << x;
      previous = v;
    }
    expect_color(at(px, 118, 140), bg, "beyond the shadow");

    // Text: some pixels in the text colour, and ink only where the line is.
    int close = 0;
    for (int y = 200; y < 232; ++y)
      for (int x = 20; x < 220; ++x) close += distance(at(px, x, y), text) <= 30;
    EXPECT_GT(close, 150);
    for (int x = 20; x < 460; ++x) expect_color(at(px, x, 236), bg, "below the text");
  }
}

}  // namespace
}  // namespace tambrelo::toolkit
