/*
 * Opens a window with an OpenGL context, paints toolkit frames into it and hands the pixels back
 * for tests to inspect. The GlFrame constructor works in stages and stops at the first failure, so
 * a test must check ready() before it calls draw(). Each draw() runs the ui, tessellates and
 * paints it, reads the back buffer and returns a Picture that owns its pixels and stays valid
 * after the window is gone.
 */
#pragma once
// A real window on the X server for gui tests: frames of a toolkit context
// drawn through the OpenGL renderer, read back as RGBA pixels (top row
// first) and written as PNG files for people to look at. Header only: the
// test program links SDL2, OpenGL and libpng.

#include <SDL.h>
// Must precede the GL header, which declares the prototypes of extension functions only when this
// is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/gl_renderer.hpp"
#include "tambrelo/toolkit/runner.hpp"

namespace tambrelo::test {

struct Rgb {
  int r, g, b;
};

// One frame's pixels.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  // Both coordinates must lie inside the picture. With a width of 10, pixel (2, 1) starts at byte
  // (10 + 2) * 4 = 48.
  Rgb at(int x, int y) const {
    const std::uint8_t* p = &rgba[static_cast<std::size_t>((y * width + x) * 4)];
    return {p[0], p[1], p[2]};
  }

  void write_png(const std::string& path) const {
    // The alpha read from the framebuffer is left over from blending and would make parts of the
    // PNG look transparent. Only this copy is made opaque; rgba keeps what was read.
    std::vector<std::uint8_t> opaque = rgba;
    for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    EXPECT_NE(png_image_write_to_file(&image, path.c_str(), 0, opaque.data(), width * 4, nullptr), 0)
        << "could not write " << path;
  }
};

class GlFrame {
 public:
  // Opens the window; a failure is reported through gtest and leaves
  // ready() false.
  GlFrame(const char* title, int width, int height) : width_(width), height_(height) {
    const char* display = std::getenv("DISPLAY");
    if (!(display && *display)) {
      ADD_FAILURE() << "no DISPLAY: scripts/test.sh starts the X server the gui tests need";
      return;
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
      ADD_FAILURE() << "SDL could not reach the X server: " << SDL_GetError();
      return;
    }
    // Set only after SDL_Init succeeded, so the destructor shuts down exactly what was started.
    sdl_ = true;
    // SDL applies OpenGL attributes when it creates the window, so they have to be requested
    // before that.
    toolkit::request_opengl_attributes();
    window_ = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!window_) {
      ADD_FAILURE() << SDL_GetError();
      return;
    }
    gl_ = SDL_GL_CreateContext(window_);
    if (!gl_) {
      ADD_FAILURE() << SDL_GetError();
      return;
    }
    // The renderer's OpenGL calls need a current context, so this comes before its creation.
    SDL_GL_MakeCurrent(window_, gl_);
    auto renderer = toolkit::GlRenderer::create();
    if (!renderer) {
      ADD_FAILURE() << renderer.error().message;
      return;
    }
    renderer_ = std::move(*renderer);
  }

  ~GlFrame() {
    // The renderer goes first, while its context still exists; left to member destruction, it
    // would be released after the context was deleted.
    renderer_.reset();
    if (gl_) SDL_GL_DeleteContext(gl_);
    if (window_) SDL_DestroyWindow(window_);
    if (sdl_) SDL_Quit();
  }
  GlFrame(const GlFrame&) = delete;
  GlFrame& operator=(const GlFrame&) = delete;

  // The renderer is assigned last, so its presence means that every earlier stage succeeded.
  bool ready() const { return renderer_ != nullptr; }

  // Paints one frame at 1 pixel per point over the background colour.
  Picture draw(toolkit::Context& ctx, toolkit::Color32 background, const std::function<void(toolkit::Context&)>& ui) {
    toolkit::RawInput raw;
    raw.screen_size_px = toolkit::Vec2{static_cast<float>(width_), static_cast<float>(height_)};
    raw.native_pixels_per_point = 1.0f;
    // Every frame runs at time 0, so the clock never moves between draws.
    raw.time = 0.0;
    toolkit::FullOutput out = ctx.run(raw, ui);
    auto primitives = ctx.tessellate(out.shapes, out.pixels_per_point);
    glViewport(0, 0, width_, height_);
    glClearColor(background.r / 255.0f, background.g / 255.0f, background.b / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    renderer_->paint({static_cast<std::uint32_t>(width_), static_cast<std::uint32_t>(height_)}, out.pixels_per_point,
                     primitives, out.textures_delta);
    glFinish();
    std::vector<std::uint8_t> bottom_up(static_cast<std::size_t>(width_ * height_ * 4));
    // The pixels are read before the swap, because the back buffer's contents are undefined after
    // it.
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    SDL_GL_SwapWindow(window_);
    Picture picture{width_, height_, std::vector<std::uint8_t>(bottom_up.size())};
    const std::size_t row = static_cast<std::size_t>(width_) * 4;
    // OpenGL returns the bottom row first, so the rows are reversed: at a height of 600, row 0 is
    // taken from row 599.
    for (int y = 0; y < height_; ++y) {
      std::copy_n(&bottom_up[static_cast<std::size_t>(height_ - 1 - y) * row], row,
                  &picture.rgba[static_cast<std::size_t>(y) * row]);
    }
    return picture;
  }

 private:
  int width_;
  int height_;
  bool sdl_ = false;
  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
  std::unique_ptr<toolkit::GlRenderer> renderer_;
};

}  // namespace tambrelo::test
