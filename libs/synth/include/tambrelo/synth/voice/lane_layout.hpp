#pragma once
// Sizes shared by every lane block of the vectorised voice kernels.

#include <cstddef>

namespace tambrelo {

// The widest lane count of any tier (16 floats).
inline constexpr std::size_t kMaxSimdLanes = 16;
// Frames a lane kernel renders at most in one call: one model sub-block.
inline constexpr std::size_t kLaneFrames = 256;
// A kernel writes each frame's lane outputs as one row of this many floats,
// whatever its lane count, so that the rows can be summed in tiles.
inline constexpr std::size_t kLaneRow = kMaxSimdLanes;

// A lane block's fade (fade, fade_step, fading) at rest: full level, not
// fading, as an idle lane keeps it.
template <class Block>
void park_fade_lane(Block& block, std::size_t lane) noexcept {
  block.fade[lane] = 1.0f;
  block.fade_step[lane] = 1.0f;
  block.fading[lane] = 0.0f;
}

}  // namespace tambrelo
