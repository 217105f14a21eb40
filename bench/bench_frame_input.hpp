#pragma once
// The input of one benchmark frame: a window of the given size at scale 1.

#include "tambrelo/toolkit/input.hpp"

namespace tambrelo::bench {

inline toolkit::RawInput frame_input(double t, toolkit::Vec2 size = {1280.0f, 720.0f}) {
  toolkit::RawInput raw;
  raw.screen_size_px = size;
  raw.native_pixels_per_point = 1.0f;
  raw.time = t;
  return raw;
}

}  // namespace tambrelo::bench
