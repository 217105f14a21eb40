// What an X11 window shows when its frames are painted in place and
// presented by copy (or swapped, where no copy is offered): read from the
// server after each frame, it must equal the whole paint of the frame's
// primitives, through part changes, a resize and an expose.
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <SDL.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gl_capture.hpp"
#include "tambrelo/toolkit/gl_present.hpp"
#include "tambrelo/toolkit/gl_renderer.hpp"
#include "tambrelo/toolkit/runner.hpp"

// Last: the X headers' macros (None, Status) would take names above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tambrelo::toolkit {
namespace {

Mesh quad(Rect r, Color32 c) {
  Mesh m;
  m.texture_id = kFontTexture;
  for (Pos2 p : {r.min, Pos2{r.max.x, r.min.y}, r.max, Pos2{r.min.x, r.max.y}}) m.vertices.push_back({p, {0, 0}, c});
  m.indices = {0, 1, 2, 0, 2, 3};
  return m;
}

// Panels and a half-transparent strip; `shift` moves the second panel.
std::vector<ClippedPrimitive> frame(float shift) {
  const Rect all({0, 0}, {1000, 1000});
  std::vector<ClippedPrimitive> out;
  out.push_back({all, quad(Rect({8, 8}, {60, 90}), Color32::from_rgb(200, 40, 60))});
  out.push_back({all, quad(Rect({70 + shift, 12}, {120 + shift, 70}), Color32::from_rgb(30, 160, 220))});
  out.push_back({all, quad(Rect({20.5f, 50.25f}, {150.5f, 61.75f}), Color32::from_rgba_premultiplied(0, 60, 0, 128))});
  return out;
}

class GlPresent : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    request_opengl_attributes();
    window_ = SDL_CreateWindow("gl present", 0, 0, 160, 120, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    gl_ = SDL_GL_CreateContext(window_);
    ASSERT_NE(gl_, nullptr) << SDL_GetError();
    SDL_GL_MakeCurrent(window_, gl_);
    auto r = GlRenderer::create();
    ASSERT_TRUE(r) << r.error().message;
    renderer_ = std::move(*r);
    presenter_ = std::make_unique<GlPresenter>(window_);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_EQ(SDL_GetWindowWMInfo(window_, &info), SDL_TRUE);
    display_ = info.info.x11.display;
    xwindow_ = info.info.x11.window;
    textures_.set.push_back({kFontTexture, {ColorImage(1, 1, WHITE), {}, std::nullopt}});
  }
  void TearDown() override {
    presenter_.reset();
    renderer_.reset();
    if (gl_) SDL_GL_DeleteContext(gl_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  // Waits for the window to have `size`, then paints and presents one
  // frame as the runner does, and the frame after it that a new size asks for.
  void present(const std::vector<ClippedPrimitive>& primitives, std::array<std::uint32_t, 2> size) {
    for (int i = 0; i < 200 && !at_size(size); ++i) {
      SDL_PumpEvents();
      SDL_Delay(10);
    }
    ASSERT_TRUE(at_size(size));
    const std::span<const DamageRect> drawn =
        renderer_->paint_in_place(size, 1.0f, primitives, textures_, kClear, presenter_->holds(size));
    textures_ = {};
    if (presenter_->present(size, drawn)) {
      EXPECT_TRUE(presenter_->copies() ? !presenter_->holds(size) : true);
      presenter_->present(size, renderer_->paint_in_place(size, 1.0f, primitives, {}, kClear, presenter_->holds(size)));
    }
    glFinish();
    XSync(display_, False);
  }

  // The window's pixels as the server holds them, against the whole paint
  // of `primitives` into a framebuffer of its own.
  void expect_shown(const std::vector<ClippedPrimitive>& primitives, std::array<std::uint32_t, 2> size) {
    const auto w = static_cast<int>(size[0]);
    const auto h = static_cast<int>(size[1]);
    const test::Framebuffer aside(w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, aside.name);
    glViewport(0, 0, w, h);
    glClearColor(kClear[0], kClear[1], kClear[2], kClear[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    renderer_->paint(size, 1.0f, primitives, {});
    std::vector<std::uint8_t> whole(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, whole.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    XImage* shown = XGetImage(display_, xwindow_, 0, 0, size[0], size[1], AllPlanes, ZPixmap);
    ASSERT_NE(shown, nullptr);
    int wrong = 0;
    std::string first;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const unsigned long p = XGetPixel(shown, x, y);
        const std::uint8_t* q =
            &whole[(static_cast<std::size_t>(h - 1 - y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) *
                   4];
        const bool same = ((p >> 16) & 0xff) == q[0] && ((p >> 8) & 0xff) == q[1] && (p & 0xff) == q[2];
        if (!same && wrong++ == 0) first = std::to_string(x) + ", " + std::to_string(y);
      }
    }
    XDestroyImage(shown);
    EXPECT_EQ(wrong, 0) << "first wrong pixel at " << first;
  }

  bool at_size(std::array<std::uint32_t, 2> size) const {
    int w = 0;
    int h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    XWindowAttributes a{};
    XGetWindowAttributes(display_, xwindow_, &a);
    return w == static_cast<int>(size[0]) && h == static_cast<int>(size[1]) && a.width == w && a.height == h;
  }

  static constexpr std::array<float, 4> kClear{0.1f, 0.1f, 0.12f, 1.0f};
  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
  std::unique_ptr<GlRenderer> renderer_;
  std::unique_ptr<GlPresenter> presenter_;
  Display* display_ = nullptr;
  ::Window xwindow_ = 0;
  TexturesDelta textures_;
};

TEST_F(GlPresent, TheWindowShowsEachFrameWholeThroughPartsAResizeAndAnExpose) {
  if (!presenter_->copies()) GTEST_LOG_(INFO) << "no copy offered: every frame is swapped";
  struct Step {
    const char* what;
    float shift;
    std::array<std::uint32_t, 2> size;
  };
  for (const Step& s :
       {Step{"first", 0, {160, 120}}, Step{"second", 0, {160, 120}}, Step{"moved", 6, {160, 120}},
        Step{"back", 0, {160, 120}}, Step{"resized", 0, {200, 100}}, Step{"after the resize", 0, {200, 100}},
        Step{"moved again", 9, {200, 100}}, Step{"exposed", 9, {200, 100}}, Step{"back again", 0, {200, 100}}}) {
    SCOPED_TRACE(s.what);
    if (s.size[0] != 160) SDL_SetWindowSize(window_, static_cast<int>(s.size[0]), static_cast<int>(s.size[1]));
    if (std::string(s.what) == "exposed") {
      // Something else drew over the window; the runner hears of it.
      GC gc = XCreateGC(display_, xwindow_, 0, nullptr);
      XSetForeground(display_, gc, 0xff00ff);
      XFillRectangle(display_, xwindow_, gc, 0, 0, s.size[0], s.size[1]);
      XFreeGC(display_, gc);
      XSync(display_, False);
      presenter_->lose();
    }
    const auto primitives = frame(s.shift);
    present(primitives, s.size);
    expect_shown(primitives, s.size);
  }
}

}  // namespace
}  // namespace tambrelo::toolkit
