// Contact sheets of the icon set for people to review: every glyph at 12, 16,
// 20 and 32 px beside its number, in the dark and the light application
// palette (text on background), drawn through the OpenGL renderer on the X
// server and written beside the test program as kit-icons-dark.png and
// kit-icons-light.png. The test also checks a few places it can know.

#include <SDL.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <png.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/base/loaded_libraries.hpp"
#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/gl_renderer.hpp"
#include "tambrelo/toolkit/runner.hpp"
#include "tambrelo/widgets/icons/icon.hpp"

namespace tambrelo::widgets {
namespace {

using toolkit::Color32;
using toolkit::Pos2;
using toolkit::Rect;

constexpr int kColumns = 10;
constexpr int kRows = (kIconCount + kColumns - 1) / kColumns;
constexpr int kCellWidth = 124;
constexpr int kCellHeight = 42;
constexpr int kMargin = 8;
constexpr int kSheetWidth = kColumns * kCellWidth + 2 * kMargin;
constexpr int kSheetHeight = kRows * kCellHeight + 2 * kMargin;
constexpr std::array<int, 4> kSizes{12, 16, 20, 32};
constexpr int kLabelWidth = 26;
constexpr int kGap = 6;

struct Palette {
  const char* name;
  Color32 background;
  Color32 text;
  Color32 label;
};

// The application's palettes: background, text and muted text.
const std::array<Palette, 2> kPalettes{{
    {"dark", Color32::from_rgb(0x0C, 0x0D, 0x12), Color32::from_rgb(0xF4, 0xF5, 0xFB),
     Color32::from_rgb(0xA3, 0xA9, 0xBC)},
    {"light", Color32::from_rgb(0xF5, 0xF6, 0xFB), Color32::from_rgb(0x15, 0x17, 0x21),
     Color32::from_rgb(0x52, 0x58, 0x6A)},
}};

Rect cell_rect(int id) {
  float x = static_cast<float>(kMargin + id % kColumns * kCellWidth);
  float y = static_cast<float>(kMargin + id / kColumns * kCellHeight);
  return Rect::from_min_size({x, y}, {kCellWidth, kCellHeight});
}

// The square a glyph of the given size occupies in its cell, on whole pixels.
Rect glyph_rect(int id, int size) {
  Rect cell = cell_rect(id);
  float x = cell.min.x + kLabelWidth;
  for (int s : kSizes) {
    if (s == size) break;
    x += static_cast<float>(s + kGap);
  }
  float y = cell.min.y + static_cast<float>((kCellHeight - size) / 2);
  return Rect::from_min_size({x, y}, {static_cast<float>(size), static_cast<float>(size)});
}

void contact_sheet(toolkit::Context& ctx, const Palette& palette) {
  toolkit::Painter p = ctx.layer_painter(toolkit::LayerId::background());
  for (int id = 0; id < kIconCount; ++id) {
    Rect cell = cell_rect(id);
    p.text({cell.min.x + 2, cell.center().y}, {toolkit::Align::Min, toolkit::Align::Center}, std::to_string(id),
           toolkit::FontId::monospace(10.0f), palette.label);
    for (int size : kSizes) paint_icon(static_cast<IconId>(id), p, glyph_rect(id, size), palette.text);
  }
}

struct Rgb {
  int r, g, b;
};

class IconSheet : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "no DISPLAY: scripts/test.sh starts the X server the gui tests need";
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << "SDL could not reach the X server: " << SDL_GetError();
    toolkit::request_opengl_attributes();
    window_ = SDL_CreateWindow("kit icons", 0, 0, kSheetWidth, kSheetHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    gl_ = SDL_GL_CreateContext(window_);
    ASSERT_NE(gl_, nullptr) << SDL_GetError();
    // What SDL and the driver loaded stays mapped, so that what they keep at
    // exit is reported under their names and their suppressions hold.
    keep_graphics_drivers_under_sanitizer();
    SDL_GL_MakeCurrent(window_, gl_);
    auto renderer = toolkit::GlRenderer::create();
    ASSERT_TRUE(renderer) << renderer.error().message;
    renderer_ = std::move(*renderer);
  }

  void TearDown() override {
    renderer_.reset();
    if (gl_) SDL_GL_DeleteContext(gl_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  // One frame of the sheet, read back top row first.
  void draw(const Palette& palette) {
    toolkit::Context ctx;
    toolkit::RawInput raw;
    raw.screen_size_px = toolkit::Vec2{static_cast<float>(kSheetWidth), static_cast<float>(kSheetHeight)};
    raw.native_pixels_per_point = 1.0f;
    toolkit::FullOutput out = ctx.run(raw, [&](toolkit::Context& c) { contact_sheet(c, palette); });
    auto primitives = ctx.tessellate(out.shapes, out.pixels_per_point);
    glViewport(0, 0, kSheetWidth, kSheetHeight);
    Color32 bg = palette.background;
    glClearColor(bg.r / 255.0f, bg.g / 255.0f, bg.b / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    renderer_->paint({kSheetWidth, kSheetHeight}, out.pixels_per_point, primitives, out.textures_delta);
    glFinish();
    std::vector<std::uint8_t> bottom_up(static_cast<std::size_t>(kSheetWidth) * kSheetHeight * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kSheetWidth, kSheetHeight, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    SDL_GL_SwapWindow(window_);
    std::size_t row = static_cast<std::size_t>(kSheetWidth) * 4;
    pixels_.resize(bottom_up.size());
    for (int y = 0; y < kSheetHeight; ++y) {
      std::copy_n(&bottom_up[(kSheetHeight - 1 - y) * row], row, &pixels_[y * row]);
    }
    for (std::size_t i = 3; i < pixels_.size(); i += 4) pixels_[i] = 255;
  }

  Rgb at(int x, int y) const {
    const std::uint8_t* p = &pixels_[(static_cast<std::size_t>(y) * kSheetWidth + x) * 4];
    return {p[0], p[1], p[2]};
  }

  void write_png(const std::string& path) const {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kSheetWidth;
    image.height = kSheetHeight;
    image.format = PNG_FORMAT_RGBA;
    EXPECT_NE(png_image_write_to_file(&image, path.c_str(), 0, pixels_.data(), kSheetWidth * 4, nullptr), 0)
        << "could not write " << path;
  }

  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
  std::unique_ptr<toolkit::GlRenderer> renderer_;
  std::vector<std::uint8_t> pixels_;
};

int distance(Rgb a, Color32 b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

// The pixel under grid point (gx, gy) of a glyph drawn at the given size.
Pos2 grid_pixel(int id, int size, float gx, float gy) {
  Rect r = glyph_rect(id, size);
  float unit = static_cast<float>(size) / 20.0f;
  return {r.min.x + gx * unit, r.min.y + gy * unit};
}

TEST_F(IconSheet, EveryGlyphAtFourSizesInBothPalettes) {
  for (const Palette& palette : kPalettes) {
    SCOPED_TRACE(palette.name);
    draw(palette);
    ASSERT_FALSE(HasFailure());
    write_png(std::string(TAMBRELO_WIDGETS_PICTURE_DIR) + "/kit-icons-" + palette.name + ".png");

    auto ink = [&](Pos2 p, const char* what) {
      Rgb got = at(static_cast<int>(p.x), static_cast<int>(p.y));
      EXPECT_LE(distance(got, palette.text), 24) << what << " at " << p.x << ", " << p.y;
    };
    auto background = [&](int x, int y, int id) {
      EXPECT_LE(distance(at(x, y), palette.background), 3)
          << "corner of the cell of " << id << " at " << x << ", " << y;
    };
    // The record dot fills its middle; the close cross crosses its diagonals.
    ink(grid_pixel(107, 32, 10, 10), "centre of record");
    for (float t : {7.0f, 10.0f, 13.0f}) {
      ink(grid_pixel(76, 32, t, t), "close, falling diagonal");
      ink(grid_pixel(76, 32, t, 20 - t), "close, rising diagonal");
    }
    // Away from the diagonals the close cross leaves the background.
    background(static_cast<int>(grid_pixel(76, 32, 10, 5).x), static_cast<int>(grid_pixel(76, 32, 10, 5).y), 76);
    // No glyph spills into the corners of its cell.
    for (int id = 0; id < kIconCount; ++id) {
      Rect cell = cell_rect(id);
      int x0 = static_cast<int>(cell.min.x), y0 = static_cast<int>(cell.min.y);
      int x1 = static_cast<int>(cell.max.x) - 1, y1 = static_cast<int>(cell.max.y) - 1;
      background(x0, y0, id);
      background(x1, y0, id);
      background(x0, y1, id);
      background(x1, y1, id);
    }
  }
}

}  // namespace
}  // namespace tambrelo::widgets
