// A real window on the X server: every shape kind and text in both themes,
// drawn through the OpenGL renderer, read back and checked at known places.
// The frames are also written as PNG files beside the test program
// (toolkit-scene-dark.png, toolkit-scene-light.png) for people to see.

#include <SDL.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/gl_renderer.hpp"
#include "tambrelo/toolkit/runner.hpp"

namespace tambrelo::toolkit {
namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 340;

const Color32 kGreen = Color32::from_rgb(52, 211, 153);
const Color32 kViolet = Color32::from_rgb(139, 92, 246);
const Color32 kRose = Color32::from_rgb(251, 113, 133);
const Color32 kSky = Color32::from_rgb(2, 132, 199);

struct Rgb {
  int r, g, b;
};

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "no DISPLAY: scripts/test.sh starts the X server the gui tests need";
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << "SDL could not reach the X server: " << SDL_GetError();
    request_opengl_attributes();
    window_ = SDL_CreateWindow("toolkit scene", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth, kHeight,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    gl_ = SDL_GL_CreateContext(window_);
    ASSERT_NE(gl_, nullptr) << SDL_GetError();
    SDL_GL_MakeCurrent(window_, gl_);
    auto renderer = GlRenderer::create();
    ASSERT_TRUE(renderer) << renderer.error().message;
    renderer_ = std::move(*renderer);
  }

  void TearDown() override {
    renderer_.reset();
    if (gl_) SDL_GL_DeleteContext(gl_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  // Paints one frame and returns its pixels, top row first.
  std::vector<std::uint8_t> draw(Context& ctx, const std::function<void(Context&)>& ui) {
    RawInput raw;
    raw.screen_size_px = Vec2{static_cast<float>(kWidth), static_cast<float>(kHeight)};
    raw.native_pixels_per_point = 1.0f;
    raw.time = 0.0;
    FullOutput out = ctx.run(raw, ui);
    auto primitives = ctx.tessellate(out.shapes, out.pixels_per_point);
    Color32 bg = ctx.style()->visuals.panel_fill;
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(bg.r / 255.0f, bg.g / 255.0f, bg.b / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    renderer_->paint({kWidth, kHeight}, out.pixels_per_point, primitives, out.textures_delta);
    glFinish();
    std::vector<std::uint8_t> bottom_up(static_cast<std::size_t>(kWidth * kHeight * 4));
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    SDL_GL_SwapWindow(window_);
    std::vector<std::uint8_t> pixels(bottom_up.size());
    for (int y = 0; y < kHeight; ++y) {
      std::copy_n(&bottom_up[static_cast<std::size_t>((kHeight - 1 - y) * kWidth * 4)], kWidth * 4,
                  &pixels[static_cast<std::size_t>(y * kWidth * 4)]);
    }
    return pixels;
  }

  static Rgb at(const std::vector<std::uint8_t>& px, int x, int y) {
    const std::uint8_t* p = &px[static_cast<std::size_t>((y * kWidth + x) * 4)];
    return {p[0], p[1], p[2]};
  }

  static void write_png(const std::vector<std::uint8_t>& px, const std::string& path) {
    std::vector<std::uint8_t> opaque = px;
    for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGBA;
    EXPECT_NE(png_image_write_to_file(&image, path.c_str(), 0, opaque.data(), kWidth * 4, nullptr), 0)
        << "could not write " << path;
  }

  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
  std::unique_ptr<GlRenderer> renderer_;
};

void expect_color(Rgb got, Color32 want, const char* where, int tolerance = 1) {
  EXPECT_NEAR(got.r, want.r, tolerance) << where;
  EXPECT_NEAR(got.g, want.g, tolerance) << where;
  EXPECT_NEAR(got.b, want.b, tolerance) << where;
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
    write_png(px, std::string(TAMBRELO_TOOLKIT_PICTURE_DIR) + "/toolkit-scene-" + (theme == Theme::Dark ? "dark" : "light") +
                      ".png");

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
