#pragma once
// The comparison peer of the software renderer: the toolkit's OpenGL
// renderer on Mesa's llvmpipe, in a hidden SDL2 window, drawing into a
// framebuffer object of the frame's size (the X server's screen may be
// smaller than the frame).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tambrelo/toolkit/gl_renderer.hpp"
#include "tambrelo/toolkit/tessellator.hpp"

namespace tambrelo::raster::test {

class LlvmpipePeer {
 public:
  // Empty, with the cause in error(), without a display, without OpenGL
  // 3.3 or when the context is not llvmpipe's.
  LlvmpipePeer();
  ~LlvmpipePeer();
  LlvmpipePeer(const LlvmpipePeer&) = delete;
  LlvmpipePeer& operator=(const LlvmpipePeer&) = delete;

  bool ok() const { return renderer_ != nullptr; }
  const std::string& error() const { return error_; }
  const std::string& renderer_name() const { return renderer_name_; }
  // llvmpipe's rasteriser threads: LP_NUM_THREADS, else one per processor.
  static std::size_t threads();

  // The framebuffer cleared to zero, the frame painted, then glFinish.
  void paint(std::size_t width, std::size_t height, const std::vector<toolkit::ClippedPrimitive>& primitives,
             const toolkit::TexturesDelta& delta, float pixels_per_point);
  // The framebuffer's pixels top row first, as pixel words (bytes r, g, b, a).
  std::vector<std::uint32_t> read() const;

 private:
  void resize(std::size_t width, std::size_t height);

  std::string error_;
  std::string renderer_name_;
  void* window_ = nullptr;
  void* gl_ = nullptr;
  unsigned framebuffer_ = 0;
  unsigned colour_ = 0;
  std::size_t width_ = 0;
  std::size_t height_ = 0;
  std::unique_ptr<toolkit::GlRenderer> renderer_;
};

}  // namespace tambrelo::raster::test
