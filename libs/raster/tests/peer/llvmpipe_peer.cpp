/*
 * Renders toolkit frames through OpenGL on a software driver and hands the pixels back as words.
 * The constructor works through display, SDL, window, context, driver check and renderer, and
 * stops at the first failure with a message in error_ and renderer_ still null. Once ok() holds,
 * paint draws into a framebuffer object and read copies that same object out, so read follows
 * paint. Both use the context the constructor made current on its thread.
 */
#include "llvmpipe_peer.hpp"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>

#include <cstdlib>
#include <thread>

#include "tambrelo/base/loaded_libraries.hpp"

namespace tambrelo::raster::test {

LlvmpipePeer::LlvmpipePeer() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    error_ = "no DISPLAY: scripts/test.sh starts the X server the OpenGL comparison needs";
    return;
  }
  // Before any context: Mesa picks its driver when the first one is made.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  // The final 1 overwrites a value already in the environment, so a driver chosen by the caller's
  // shell does not win.
  setenv("GALLIUM_DRIVER", "llvmpipe", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    error_ = std::string("SDL could not reach the X server: ") + SDL_GetError();
    return;
  }
  // SDL reads these attributes when the window and context are created, so they have to be set
  // before both.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_Window* window = SDL_CreateWindow("llvmpipe peer", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  window_ = window;
  if (window == nullptr) {
    error_ = SDL_GetError();
    return;
  }
  gl_ = SDL_GL_CreateContext(window);
  if (gl_ == nullptr) {
    error_ = SDL_GetError();
    return;
  }
  keep_graphics_drivers_under_sanitizer();
  SDL_GL_MakeCurrent(window, static_cast<SDL_GLContext>(gl_));
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  renderer_name_ = name != nullptr ? name : "";
  if (renderer_name_.find("llvmpipe") == std::string::npos) {
    error_ = "the OpenGL renderer is \"" + renderer_name_ + "\", not llvmpipe";
    return;
  }
  auto renderer = toolkit::GlRenderer::create();
  if (!renderer) {
    error_ = renderer.error().message;
    return;
  }
  // Set last, so ok() turns true only after every step above has passed.
  renderer_ = std::move(*renderer);
}

LlvmpipePeer::~LlvmpipePeer() {
  // The renderer goes first, so that its destructor still runs with the context alive; the context
  // then goes before its window.
  renderer_.reset();
  if (framebuffer_ != 0) {
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteRenderbuffers(1, &colour_);
  }
  if (gl_ != nullptr) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(gl_));
  if (window_ != nullptr) SDL_DestroyWindow(static_cast<SDL_Window*>(window_));
  SDL_Quit();
}

std::size_t LlvmpipePeer::threads() {
  if (const char* n = std::getenv("LP_NUM_THREADS"); n != nullptr && *n != '\0') {
    // Text that is not a number gives 0 here, as strtoul does without a conversion.
    return static_cast<std::size_t>(std::strtoul(n, nullptr, 10));
  }
  return std::thread::hardware_concurrency();
}

void LlvmpipePeer::resize(std::size_t width, std::size_t height) {
  if (width == width_ && height == height_) return;
  // The two names are generated once and kept; a later change of size only replaces the storage
  // behind the same renderbuffer.
  if (framebuffer_ == 0) {
    glGenFramebuffers(1, &framebuffer_);
    glGenRenderbuffers(1, &colour_);
  }
  glBindRenderbuffer(GL_RENDERBUFFER, colour_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
  width_ = width;
  height_ = height;
}

void LlvmpipePeer::paint(std::size_t width, std::size_t height,
                         const std::vector<toolkit::ClippedPrimitive>& primitives, const toolkit::TexturesDelta& delta,
                         float pixels_per_point) {
  resize(width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  renderer_->paint({static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}, pixels_per_point,
                   primitives, delta);
  // Returns only when the drawing is complete, so time measured around paint includes the
  // rasterising.
  glFinish();
}

std::vector<std::uint32_t> LlvmpipePeer::read() const {
  std::vector<std::uint32_t> rows(width_ * height_);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), GL_RGBA, GL_UNSIGNED_BYTE,
               rows.data());
  std::vector<std::uint32_t> top_first(rows.size());
  for (std::size_t y = 0; y < height_; ++y) {
    // OpenGL's row 0 is the bottom one, so the rows are copied in reverse: with height_ 3, output
    // row 0 comes from row 2 and output row 2 from row 0.
    std::copy_n(rows.data() + (height_ - 1 - y) * width_, width_, top_first.data() + y * width_);
  }
  return top_first;
}

}  // namespace tambrelo::raster::test
