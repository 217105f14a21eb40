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
#include "scene.hpp"
#include "tambrelo/toolkit/context.hpp"

namespace tambrelo::toolkit {
namespace {

constexpr int kWidth = test::kSceneWidth;
constexpr int kHeight = test::kSceneHeight;

using test::kGreen;
using test::kRose;
using test::kSky;
using test::kViolet;
using test::Rgb;
using test::scene;

class Window : public ::testing::Test {
 protected:
  // The capture is a member, built before this runs, so its failure can only be reported here; a
  // fatal failure in SetUp skips the test's body.
  void SetUp() override { ASSERT_TRUE(capture_.ok()) << capture_.error(); }

  // A function that returns a value cannot use ASSERT, so a GL error is noted and the picture is
  // still handed back.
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

// Sum over the channels, 0 to 765, not the largest difference: 10 off in each channel gives 30.
int distance(Rgb a, Color32 b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

TEST_F(Window, EveryShapeKindInBothThemes) {
  for (Theme theme : {Theme::Dark, Theme::Light}) {
    SCOPED_TRACE(theme == Theme::Dark ? "dark" : "light");
    Context ctx;
    ctx.set_theme_preference(theme == Theme::Dark ? ThemePreference::Dark : ThemePreference::Light);
    // Declared after ctx, so the handle is destroyed before the context it came from.
    TextureHandle checker = test::load_checker(ctx);
    auto px = draw(ctx, [&](Context& c) { scene(c, checker.id()); });
    // Written before the colours are checked, so a frame that fails them can still be looked at.
    EXPECT_TRUE(px.write_png(std::string(TAMBRELO_TOOLKIT_PICTURE_DIR) + "/toolkit-scene-" +
                             (theme == Theme::Dark ? "dark" : "light") + ".png"));

    Color32 bg = ctx.style()->visuals.panel_fill;
    Color32 text = ctx.style()->visuals.text_color();
    expect_color(at(px, 2, 2), bg, "background");
    expect_color(at(px, 60, 50), kGreen, "filled rectangle");
    // The rectangle spans 20 to 100, so pixel 20 is its first and pixel 100 the first beyond it.
    expect_color(at(px, 20, 20), kGreen, "sharp corner, first pixel");
    expect_color(at(px, 19, 50), bg, "left of the rectangle");
    expect_color(at(px, 100, 50), bg, "right of the rectangle");
    expect_color(at(px, 170, 50), kViolet, "rounded rectangle");
    expect_color(at(px, 120, 20), kViolet, "square north-west corner");
    expect_color(at(px, 219, 20), bg, "rounded north-east corner");
    // The 4 wide stroke lies within the edge at 240, covering 240 to 244; the outside one at 360
    // covers 356 to 360.
    expect_color(at(px, 241, 50), kRose, "inside stroke");
    expect_color(at(px, 238, 50), bg, "outside of an inside stroke");
    expect_color(at(px, 290, 50), bg, "inside stroke leaves the middle");
    expect_color(at(px, 357, 50), kSky, "outside stroke");
    expect_color(at(px, 362, 50), bg, "inside of an outside stroke");
    expect_color(at(px, 160, 140), kGreen, "filled circle");
    expect_color(at(px, 230, 115), kViolet, "ring", 8);
    expect_color(at(px, 230, 140), bg, "inside the ring");
    expect_color(at(px, 350, 112), kRose, "segment");
    // The diagonal is where (x - 280) / 60 + (y - 130) / 45 is 1: this place gives 0.92, the next
    // 1.82.
    expect_color(at(px, 295, 160), kSky, "convex path");
    expect_color(at(px, 336, 170), bg, "outside the path's diagonal");
    // Red turns to blue from x 390 to 450. The centre of pixel 392 is 2.5 / 60 along, so red is
    // about 244 and blue about 11.
    Rgb left = at(px, 392, 150), right = at(px, 448, 150);
    EXPECT_GT(left.r, 240);
    EXPECT_LT(left.b, 15);
    EXPECT_GT(right.b, 240);
    EXPECT_LT(right.r, 15);
    expect_color(at(px, 30, 260), Color32::from_rgb(255, 0, 0), "image, first texel");
    expect_color(at(px, 70, 260), Color32::from_rgb(0, 255, 0), "image, second texel");
    expect_color(at(px, 30, 300), Color32::from_rgb(0, 0, 255), "image, third texel");
    expect_color(at(px, 320, 270), kGreen, "inside the clip");
    // 296 and 345 lie within the rectangle drawn (280 to 400), so only the clip (300 to 340) keeps
    // them clear.
    expect_color(at(px, 296, 270), bg, "left of the clip");
    expect_color(at(px, 345, 270), bg, "right of the clip");
    // The mean of white and the background, rounded up; the sum is taken as int, so it cannot wrap
    // before the cast.
    expect_color(at(px, 400, 270),
                 Color32::from_rgb(static_cast<std::uint8_t>((255 + bg.r + 1) / 2),
                                   static_cast<std::uint8_t>((255 + bg.g + 1) / 2),
                                   static_cast<std::uint8_t>((255 + bg.b + 1) / 2)),
                 "half opacity", 2);

    // The shadow darkens towards its middle and fades into the background.
    int previous = -1;
    // Walks outwards from the middle, so brightness may stay level but not fall; -1 lets the first
    // pixel pass.
    for (int x = 60; x < 118; ++x) {
      int v = at(px, x, 140).r + at(px, x, 140).g + at(px, x, 140).b;
      EXPECT_GE(v, previous) << "shadow at x " << x;
      previous = v;
    }
    expect_color(at(px, 118, 140), bg, "beyond the shadow");

    // Text: some pixels in the text colour, and ink only where the line is.
    int close = 0;
    // Each comparison adds 0 or 1, counting near matches among 6400 pixels.
    for (int y = 200; y < 232; ++y)
      for (int x = 20; x < 220; ++x) close += distance(at(px, x, y), text) <= 30;
    EXPECT_GT(close, 150);
    for (int x = 20; x < 460; ++x) expect_color(at(px, x, 236), bg, "below the text");
  }
}

}  // namespace
}  // namespace tambrelo::toolkit
