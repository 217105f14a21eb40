/*
 * Draws interface frames with the OpenGL renderer into an SDL window on the X server and reads the
 * pixels back as pictures that tests can compare, measure or save. A frame goes from a context run
 * through tessellation to a renderer paint into the back buffer, and is then copied out with its
 * top row first. Already tessellated primitives can be replayed without a context, after the
 * texture changes they depend on. Two further paths paint the same primitives once through a
 * renderer mode that reuses earlier pixels and once from a cleared buffer, returning both
 * pictures. The window, GL context and renderer are shared by all the paints, so textures uploaded
 * by one call are there for the next.
 */
#include "gl_capture.hpp"

// Must be defined before the GL header is read, which otherwise leaves out the prototypes of the
// framebuffer functions called below.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>

#include "tambrelo/base/loaded_libraries.hpp"
#include "tambrelo/toolkit/runner.hpp"

namespace tambrelo::toolkit::test {

// Pixels are stored row by row, four bytes each, and alpha is dropped. With a width of 320, pixel
// (2, 1) starts at byte (320 + 2) * 4 = 1288. There is no range check, so the caller keeps x and y
// inside the picture.
Rgb Picture::at(int x, int y) const {
  const std::uint8_t* p =
      &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4];
  return {p[0], p[1], p[2]};
}

// Alpha is forced to 255 in a copy, so the file shows the colours as drawn while the picture keeps
// the alpha it was read with.
bool Picture::write_png(const std::string& path) const {
  std::vector<std::uint8_t> opaque = rgba;
  for (std::size_t i = 3; i < opaque.size(); i += 4) {
    opaque[i] = 255;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, path.c_str(), 0, opaque.data(), width * 4, nullptr) != 0;
}

// The outcome of the single start is remembered, failure included, so later calls return the same
// error without trying again. On success the error is emptied.
bool start_sdl_video(std::string& error) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    error = "no DISPLAY: scripts/test.sh starts the X server the gui tests need";
    return false;
  }
  // Once for the test program: a video subsystem started again after its
  // Vulkan library was unloaded sometimes finds no X server.
  static const std::string started = [] {
    // The X server's window, never SDL's off-screen stand-in.
    if (!std::getenv("SDL_VIDEODRIVER")) {
      // SDL picks its driver during initialisation, so the hint has to be set first.
      SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      return std::string("SDL could not reach the X server: ") + SDL_GetError();
    }
    return std::string();
  }();
  error = started;
  return started.empty();
}

// Each failing step stores its message in error_ and returns, leaving the later members unset; the
// destructor copes with such a half-built object.
GlCapture::GlCapture(const char* title, int width, int height) : width_(width), height_(height) {
  if (!start_sdl_video(error_)) {
    return;
  }
  // SDL reads the GL attributes when it creates the window and context, so they are requested
  // before either.
  request_opengl_attributes();
  window_ = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                             SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  if (!window_) {
    error_ = SDL_GetError();
    return;
  }
  gl_ = SDL_GL_CreateContext(window_);
  if (!gl_) {
    error_ = SDL_GetError();
    return;
  }
  keep_graphics_drivers_under_sanitizer();
  // GL calls act on the thread's current context, so it is made current before the renderer is
  // created.
  SDL_GL_MakeCurrent(window_, gl_);
  auto renderer = GlRenderer::create();
  if (!renderer) {
    error_ = renderer.error().message;
    return;
  }
  renderer_ = std::move(*renderer);
}

// Has a colour buffer only, enough to hold a copy of the window's pixels. Leaves the window's own
// framebuffer bound.
Framebuffer::Framebuffer(int width, int height) {
  glGenFramebuffers(1, &name);
  glGenRenderbuffers(1, &color);
  glBindRenderbuffer(GL_RENDERBUFFER, color);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, name);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

Framebuffer::~Framebuffer() {
  glDeleteFramebuffers(1, &name);
  glDeleteRenderbuffers(1, &color);
}

GlCapture::~GlCapture() {
  // GL objects go while their context still exists, then the context, then its window.
  saved_.reset();
  renderer_.reset();
  if (gl_) {
    SDL_GL_DeleteContext(gl_);
  }
  if (window_) {
    SDL_DestroyWindow(window_);
  }
}

// Sums how far the pixels in r differ from bg over red, green and blue: (250, 240, 230) on white
// adds 5 + 15 + 25 = 45. The right and bottom edges are excluded, so an empty rectangle gives 0.
// The rectangle has to lie within the picture.
long ink(const Picture& px, Rect r, Color32 bg) {
  long sum = 0;
  for (int y = static_cast<int>(r.min.y); y < static_cast<int>(r.max.y); ++y) {
    for (int x = static_cast<int>(r.min.x); x < static_cast<int>(r.max.x); ++x) {
      Rgb c = px.at(x, y);
      sum += std::abs(c.r - bg.r) + std::abs(c.g - bg.g) + std::abs(c.b - bg.b);
    }
  }
  return sum;
}

Picture GlCapture::draw(Context& ctx, const std::function<void(Context&)>& ui, double time) {
  RawInput raw;
  raw.time = time;
  return draw(ctx, ui, std::move(raw));
}

Picture GlCapture::draw(Context& ctx, const std::function<void(Context&)>& ui, RawInput raw) {
  // Size and native scale always come from the window, whatever the caller put in raw; only a
  // missing time is filled in.
  raw.screen_size_px = Vec2{static_cast<float>(width_), static_cast<float>(height_)};
  raw.native_pixels_per_point = 1.0f;
  raw.time = raw.time.value_or(0.0);
  FullOutput out = ctx.run(raw, ui);
  auto primitives = ctx.tessellate(out.shapes, out.pixels_per_point);
  Picture pic = paint(primitives, out.pixels_per_point, ctx.style()->visuals.panel_fill, out.textures_delta);
  // Moved only now, since the paint above still reads the texture changes from it.
  last_ = std::move(out);
  return pic;
}

Picture GlCapture::replay(const std::vector<ClippedPrimitive>& primitives, float pixels_per_point, Color32 clear,
                          const std::vector<TexturesDelta>& texture_history) {
  return replay(primitives, pixels_per_point, clear, texture_history, false);
}

Picture GlCapture::replay_each(const std::vector<ClippedPrimitive>& primitives, float pixels_per_point, Color32 clear,
                               const std::vector<TexturesDelta>& texture_history) {
  return replay(primitives, pixels_per_point, clear, texture_history, true);
}

// Texture changes are applied in order: of three, the first two go through paints without
// primitives and the third accompanies the picture. An empty history leaves an empty change.
Picture GlCapture::replay(const std::vector<ClippedPrimitive>& primitives, float pixels_per_point, Color32 clear,
                          const std::vector<TexturesDelta>& texture_history, bool each) {
  const std::array<std::uint32_t, 2> size{static_cast<std::uint32_t>(width_), static_cast<std::uint32_t>(height_)};
  TexturesDelta last;
  for (std::size_t i = 0; i < texture_history.size(); ++i) {
    if (i + 1 == texture_history.size()) {
      last = texture_history[i];
    } else {
      renderer_->paint(size, pixels_per_point, {}, texture_history[i]);
    }
  }
  return paint(primitives, pixels_per_point, clear, last, each);
}

Picture GlCapture::paint(const std::vector<ClippedPrimitive>& primitives, float pixels_per_point, Color32 bg,
                         const TexturesDelta& textures, bool each) {
  glViewport(0, 0, width_, height_);
  glClearColor(bg.r / 255.0f, bg.g / 255.0f, bg.b / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  const std::array<std::uint32_t, 2> size{static_cast<std::uint32_t>(width_), static_cast<std::uint32_t>(height_)};
  if (each) {
    // Textures go up first on their own, so every primitive's separate paint finds them.
    renderer_->paint(size, pixels_per_point, {}, textures);
    for (const ClippedPrimitive& p : primitives) renderer_->paint(size, pixels_per_point, {p}, {});
  } else {
    renderer_->paint(size, pixels_per_point, primitives, textures);
  }
  return read_back(width_, height_);
}

// The bottom-left width x height pixels of the window's back buffer (a
// frame's top-left, as the renderer places a frame of that size), then swapped
// unless `swap` is false.
Picture GlCapture::read_back(int width, int height, bool swap) {
  glFinish();
  std::vector<std::uint8_t> bottom_up(static_cast<std::size_t>(width * height * 4));
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
  // GL holds an error until it is asked for, so this also catches one raised by the paint before
  // the read.
  bool gl_ok = glGetError() == GL_NO_ERROR;
  // Swapped only after reading, because a swap leaves the back buffer's contents undefined.
  if (swap) SDL_GL_SwapWindow(window_);
  Picture pic{width, height, std::vector<std::uint8_t>(bottom_up.size()), gl_ok};
  for (int y = 0; y < height; ++y) {
    // GL returns the bottom row first, so rows are reversed: at height 200, picture row 0 comes
    // from row 199.
    std::copy_n(&bottom_up[static_cast<std::size_t>(height - 1 - y) * static_cast<std::size_t>(width) * 4], width * 4,
                &pic.rgba[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4]);
  }
  return pic;
}

GlCapture::KeptPaint GlCapture::paint_kept(const std::vector<ClippedPrimitive>& primitives, float pixels_per_point,
                                           Color32 bg, const TexturesDelta& textures, std::array<int, 2> size) {
  const std::array<std::uint32_t, 2> px{static_cast<std::uint32_t>(size[0]), static_cast<std::uint32_t>(size[1])};
  const std::array<float, 4> clear{bg.r / 255.0f, bg.g / 255.0f, bg.b / 255.0f, 1.0f};
  // Whatever the window held before is overwritten by the kept picture.
  glViewport(0, 0, width_, height_);
  // Any pixel the kept picture failed to cover would show up as magenta.
  glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  renderer_->paint_kept(px, pixels_per_point, primitives, textures, clear);
  KeptPaint out;
  out.kept = read_back(size[0], size[1]);
  glViewport(0, 0, size[0], size[1]);
  glClearColor(clear[0], clear[1], clear[2], clear[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  // The textures were already applied by the kept paint, so none are passed again.
  renderer_->paint(px, pixels_per_point, primitives, {});
  out.whole = read_back(size[0], size[1]);
  return out;
}

GlCapture::KeptPaint GlCapture::paint_in_place(const std::vector<ClippedPrimitive>& primitives, float pixels_per_point,
                                               Color32 bg, const TexturesDelta& textures, std::array<int, 2> size,
                                               bool held) {
  const std::array<std::uint32_t, 2> px{static_cast<std::uint32_t>(size[0]), static_cast<std::uint32_t>(size[1])};
  const std::array<float, 4> clear{bg.r / 255.0f, bg.g / 255.0f, bg.b / 255.0f, 1.0f};
  // No clear comes before this, as the paint builds on what the back buffer already holds.
  renderer_->paint_in_place(px, pixels_per_point, primitives, textures, clear, held);
  KeptPaint out;
  out.kept = read_back(size[0], size[1], false);
  // The back buffer is put aside while the whole paint borrows it, and
  // then back, as the next in-place paint builds on it.
  if (!saved_) saved_ = std::make_unique<Framebuffer>(width_, height_);
  // Copies the full window area, not just size, and ends with framebuffer 0 bound so that later
  // paints and reads use the window.
  auto copy = [this](GLuint from, GLuint to) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  };
  copy(0, saved_->name);
  glViewport(0, 0, size[0], size[1]);
  glClearColor(clear[0], clear[1], clear[2], clear[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  renderer_->paint(px, pixels_per_point, primitives, {});
  out.whole = read_back(size[0], size[1], false);
  copy(saved_->name, 0);
  return out;
}

}  // namespace tambrelo::toolkit::test
