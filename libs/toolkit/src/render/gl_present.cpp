#include "tambrelo/toolkit/gl_present.hpp"

#include <SDL_syswm.h>

#include <GL/gl.h>
#include <GL/glx.h>

#include <cstring>
#include <string_view>

namespace tambrelo::toolkit {

// The GLX entry points, looked up at run time: the program links no GLX
// library of its own, and a window of another system has none.
struct GlPresenter::Glx {
  Display* display = nullptr;
  ::Window window = 0;
  PFNGLXCOPYSUBBUFFERMESAPROC copy = nullptr;
  GLXDrawable (*current_drawable)() = nullptr;

  bool current() const { return current_drawable() == window; }
};

namespace {

bool has_word(const char* list, std::string_view word) {
  std::string_view rest = list != nullptr ? list : "";
  while (!rest.empty()) {
    const std::size_t end = rest.find(' ');
    if (rest.substr(0, end) == word) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// A rasteriser on the processor: no display refresh to wait for, and its
// swap is itself a copy of the whole frame. A device's swap keeps its
// pacing and costs little, so it stays.
bool processor_rasteriser() {
  const auto* name =
      reinterpret_cast<const char*>(glGetString(GL_RENDERER));  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
  const std::string_view text = name != nullptr ? name : "";
  for (std::string_view word : {"llvmpipe", "softpipe", "Software Rasterizer"}) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

template <class F>
F lookup(const char* name) {
  return reinterpret_cast<F>(SDL_GL_GetProcAddress(name));  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
}

}  // namespace

GlPresenter::GlPresenter(SDL_Window* window) : window_(window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !processor_rasteriser() || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE ||
      info.subsystem != SDL_SYSWM_X11) {
    return;
  }
  auto extensions = lookup<const char* (*)(Display*, int)>("glXQueryExtensionsString");
  auto glx = std::make_unique<Glx>();
  glx->display = info.info.x11.display;
  glx->window = info.info.x11.window;
  glx->copy = lookup<PFNGLXCOPYSUBBUFFERMESAPROC>("glXCopySubBufferMESA");
  glx->current_drawable = lookup<GLXDrawable (*)()>("glXGetCurrentDrawable");
  if (extensions == nullptr || glx->copy == nullptr || glx->current_drawable == nullptr ||
      !has_word(extensions(glx->display, DefaultScreen(glx->display)), "GLX_MESA_copy_sub_buffer") || !glx->current()) {
    return;
  }
  glx_ = std::move(glx);
}

GlPresenter::~GlPresenter() = default;

bool GlPresenter::copies() const { return glx_ != nullptr; }

bool GlPresenter::holds(std::array<std::uint32_t, 2> size_px) const {
  return held_ && size_px == size_ && glx_ && glx_->current();
}

void GlPresenter::lose() { held_ = false; }

bool GlPresenter::present(std::array<std::uint32_t, 2> size_px, std::span<const DamageRect> rects) {
  // The driver takes a new size of the window's buffers only at a swap, so
  // a frame of a size not presented before was drawn at the old one: it is
  // swapped, and the next frame, drawn whole, puts the picture right.
  if (!glx_ || !glx_->current() || size_px != size_) {
    SDL_GL_SwapWindow(window_);
    held_ = false;
    const bool resized = size_px != size_;
    size_ = size_px;
    return resized;
  }
  // GLX counts rows from the bottom of the drawable; the frame sits at its
  // bottom left as the renderer's viewport puts it.
  const auto h = static_cast<int>(size_px[1]);
  for (const DamageRect& r : rects) {
    glx_->copy(glx_->display, glx_->window, static_cast<int>(r.x0), h - static_cast<int>(r.y1),
               static_cast<int>(r.x1 - r.x0), static_cast<int>(r.y1 - r.y0));
  }
  held_ = true;
  return false;
}

}  // namespace tambrelo::toolkit
