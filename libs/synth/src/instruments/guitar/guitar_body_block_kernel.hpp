#pragma once
// The body's block step in a tier's vectors, lane j for frame j (or state j):
// the sums of GuitarBodyBlockSums, term by term in the same order. Included
// only by the per-tier files. The outputs and states need no alignment.

#include <cstddef>

#include "simd/lane_mix_kernel.hpp"
#include "simd/lanes.hpp"
#include "tambrelo/synth/instruments/guitar/guitar_body.hpp"

namespace tambrelo::simd {
namespace {

// The sum of the ten states' products with the responses in rows[c x
// stride] (a vector of them each), in body_pairwise_sum's order.
template <class F>
TAMBRELO_LANE F body_state_sum(const float* rows, std::size_t stride, const float* states) {
  F terms[kGuitarBodyStates];
#pragma GCC unroll 16
  for (std::size_t c = 0; c < kGuitarBodyStates; ++c) terms[c] = F::splat(states[c]) * F::load(rows + c * stride);
  return body_pairwise_sum<0, kGuitarBodyStates>(terms);
}

// GuitarBodyBlockSums in vectors.
template <class F>
struct BodyBlockLanes {
  static constexpr std::size_t kFrames = GuitarBodyBlock::kFrames;
  static constexpr std::size_t kWidth = static_cast<std::size_t>(F::kLanes);
  static constexpr std::size_t kParts = kFrames / kWidth;
  F out[kParts], next[kParts];

  TAMBRELO_LANE void input(const GuitarBodyBlock& block, std::size_t i, float x) {
    const F input = F::splat(x);
#pragma GCC unroll 4
    for (std::size_t p = 0; p < kParts; ++p) {
      const F s = input * F::load(block.state_from_input[i] + p * kWidth);
      if (i == 0) {
        next[p] = s;
        out[p] = input * F::load(block.output_from_input[i] + p * kWidth);
      } else {
        next[p] = next[p] + s;
        // Input i reaches no output frame before it: a part whose frames
        // all come before it takes nothing from it.
        if (i < (p + 1) * kWidth) out[p] = out[p] + input * F::load(block.output_from_input[i] + p * kWidth);
      }
    }
  }
  TAMBRELO_LANE void finish(const GuitarBodyBlock& block, float* states, float* y) {
#pragma GCC unroll 4
    for (std::size_t p = 0; p < kParts; ++p) {
      // The outputs' terms, then the states': half as many vectors live at once.
      store_unaligned(out[p] + body_state_sum<F>(block.output_from_state[0] + p * kWidth, kFrames, states),
                      y + p * kWidth);
      next[p] = next[p] + body_state_sum<F>(block.state_from_state[0] + p * kWidth, kFrames, states);
    }
    // Once every part has read the states they replace.
#pragma GCC unroll 4
    for (std::size_t p = 0; p < kParts; ++p) store_unaligned(next[p], states + p * kWidth);
  }
};

template <class F>
TAMBRELO_LANE void body_block(const GuitarBodyBlock& block, const float* x, float* states, float* y) {
  BodyBlockLanes<F> sums;
#pragma GCC unroll 16
  for (std::size_t i = 0; i < GuitarBodyBlock::kFrames; ++i) sums.input(block, i, x[i]);
  sums.finish(block, states, y);
}

}  // namespace
}  // namespace tambrelo::simd
