#pragma once
// Presents the OpenGL renderer's in-place frames (GlRenderer::paint_in_place)
// on an X11 window without a swap where GLX offers to copy part of the back
// buffer to the window: the back buffer then keeps the picture from frame
// to frame and only the rectangles drawn again go out. Only for a
// rasteriser on the processor, whose swap copies the whole frame and waits
// for no display refresh; a device's swap keeps its pacing. Elsewhere, when
// the drawable is not the window's, and at a new size, the frame is swapped
// and the back buffer holds nothing after it.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include <SDL.h>

#include "tambrelo/toolkit/frame_damage.hpp"

namespace tambrelo::toolkit {

class GlPresenter {
 public:
  // For `window`, whose OpenGL context is current on the calling thread.
  explicit GlPresenter(SDL_Window* window);
  ~GlPresenter();
  GlPresenter(const GlPresenter&) = delete;
  GlPresenter& operator=(const GlPresenter&) = delete;

  // Frames go out by copy, not by swap.
  bool copies() const;
  // The back buffer holds the last frame presented, at `size_px`, and the
  // window's drawable is the current one.
  bool holds(std::array<std::uint32_t, 2> size_px) const;
  // The window lost its picture (exposed, resized): the next frame is
  // drawn and presented whole.
  void lose();
  // Shows `rects` (rows from the top) of the back buffer's `size_px` frame,
  // or swaps the whole frame when no copy can be made or the size is new.
  // True when the size was new: the back buffer takes a new size only at a
  // swap, so the frame was drawn at the old one and another must follow.
  bool present(std::array<std::uint32_t, 2> size_px, std::span<const DamageRect> rects);

  struct Glx;

 private:
  SDL_Window* window_;
  std::unique_ptr<Glx> glx_;  // null without the copy
  bool held_ = false;
  std::array<std::uint32_t, 2> size_{};
};

}  // namespace tambrelo::toolkit
