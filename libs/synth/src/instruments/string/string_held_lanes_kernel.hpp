#pragma once
// The held run's body sums in 8-lane vectors over StringHeldBody's layout:
// 44 products of a vector for a block's inputs where the frame-per-lane
// layout of simd::BodyBlockLanes takes 56. Included only by the avx2 and
// avx-512 tier files.

#include <cstddef>

#include "instruments/guitar/guitar_body_block_kernel.hpp"
#include "simd/lane_mix_kernel.hpp"
#include "simd/lanes.hpp"
#include "tambrelo/synth/instruments/string/string_block.hpp"

namespace tambrelo::simd {
namespace {

struct HeldBodyLanes {
  static constexpr std::size_t kVectors = StringHeldBody::kLanes / 8;
  // The sums of StringHeldBody's four vectors.
  F8 sums[kVectors];

  TAMBRELO_LANE void input(const StringHeldBody& body, std::size_t i, float x) {
    const F8 input = F8::splat(x);
    const float* row = body.from_input[i];
    // The outputs 2..9 take the inputs up to 9, the outputs 0 and 1 those up to 1.
    const std::size_t reached = i < 2 ? 4 : i < 10 ? 3 : 2;
#pragma GCC unroll 4
    for (std::size_t v = 0; v < reached; ++v) {
      const F8 s = input * F8::load(row + 8 * v);
      sums[v] = i == 0 ? s : sums[v] + s;
    }
  }
  TAMBRELO_LANE void finish(const StringHeldBody& body, float* states, float* y) {
#pragma GCC unroll 4
    for (std::size_t v = 0; v < kVectors; ++v) {
      sums[v] = sums[v] + body_state_sum<F8>(body.from_state[0] + 8 * v, StringHeldBody::kLanes, states);
    }
    // In this order, each store over the lanes the one before left wrong:
    // the outputs 0 and 1 (and 0s), the states 8 and 9 below the outputs
    // 10..15, then the outputs 2..9 over both.
    store_unaligned(sums[3], y);
    store_unaligned(sums[1], y + 8);
    store_unaligned(sums[2], y + 2);
    // Once every vector has read the states they replace; the room after
    // the states takes outputs.
    store_unaligned(sums[0], states);
    store_unaligned(sums[1], states + 8);
  }
};

}  // namespace
}  // namespace tambrelo::simd
