/*
 * Computes a block of the guitar body from the designed tables, and picks the step function for a
 * SIMD tier. The scalar step gathers all inputs first, then finish() adds what the starting states
 * contribute.
 */
#include <cstddef>
#include <optional>

#include "tambrelo/synth/instruments/guitar/guitar_body.hpp"
#include "tambrelo/synth/voice/lane_tier.hpp"

namespace tambrelo {

void GuitarBodyBlockSums::finish(const GuitarBodyBlock& block, float* states, float* y) noexcept {
  constexpr std::size_t kFrames = GuitarBodyBlock::kFrames;
  // Here j counts output frames and state slots alike, so states needs room for kFrames floats,
  // even beyond kGuitarBodyStates.
  for (std::size_t j = 0; j < kFrames; ++j) {
    float out_terms[kGuitarBodyStates], state_terms[kGuitarBodyStates];
    for (std::size_t c = 0; c < kGuitarBodyStates; ++c) {
      out_terms[c] = states[c] * block.output_from_state[c][j];
      state_terms[c] = states[c] * block.state_from_state[c][j];
    }
    y[j] = out[j] + body_pairwise_sum<0, kGuitarBodyStates>(out_terms);
    next[j] = next[j] + body_pairwise_sum<0, kGuitarBodyStates>(state_terms);
  }
  // Copied only now, because each pass above reads the old states.
  for (std::size_t j = 0; j < kFrames; ++j) states[j] = next[j];
}

void guitar_body_block_scalar(const GuitarBodyBlock& block, const float* x, float* states, float* y) noexcept {
  GuitarBodyBlockSums sums;
  for (std::size_t i = 0; i < GuitarBodyBlock::kFrames; ++i) sums.input(block, i, x[i]);
  sums.finish(block, states, y);
}

GuitarBodyBlockStep guitar_body_block_step(SimdTier tier) noexcept {
  const std::optional<GuitarBodyBlockStep> step = for_simd_tier<GuitarBodyBlockStep>(
      tier, guitar_body_block_sse41, guitar_body_block_avx2, guitar_body_block_avx512);
  // A tier without a vector kernel falls back to the scalar step, so the result is never null.
  return step ? *step : guitar_body_block_scalar;
}

}  // namespace tambrelo
