/*
 * Supports the per-tier additive kernels: a SIMD tier is mapped to its lane count and block
 * renderer, or to its lane sine, and unused lanes of a block are filled with values that add
 * nothing.
 */
#include "tambrelo/synth/instruments/additive/additive_lanes.hpp"

#include <algorithm>

#include "tambrelo/synth/voice/lane_layout.hpp"
#include "tambrelo/synth/voice/lane_tier.hpp"

namespace tambrelo {

void AdditiveLaneBlock::park(std::size_t lane, std::size_t rows) noexcept {
  for (std::size_t p = 0; p < rows; ++p) {
    phase[p][lane] = 0.0f;
    increment[p][lane] = 0.0f;
    amplitude[p][lane] = 0.0f;
    level[p][lane] = 0.0f;
    // Zero increment and unit decay hold phase and level still, and zero amplitude mutes the row.
    decay[p][lane] = 1.0f;
  }
  park_adsr_lane(envelope, lane);
  gain[lane] = 0.0f;
  park_fade_lane(*this, lane);
}

std::optional<AdditiveLaneTier> additive_lane_tier(SimdTier tier) noexcept {
  return for_simd_tier(tier, AdditiveLaneTier{4, render_additive_lanes_sse41},
                       AdditiveLaneTier{8, render_additive_lanes_avx2},
                       AdditiveLaneTier{16, render_additive_lanes_avx512});
}

bool additive_lane_sine(SimdTier tier, std::span<const float> x, std::span<float> out) noexcept {
  using Sine = void (*)(const float*, float*, std::size_t) noexcept;
  const std::optional<Sine> sine =
      for_simd_tier<Sine>(tier, additive_lane_sine_sse41, additive_lane_sine_avx2, additive_lane_sine_avx512);
  // A tier without a sine leaves out untouched.
  if (!sine) return false;
  (*sine)(x.data(), out.data(), std::min(x.size(), out.size()));
  return true;
}

}  // namespace tambrelo
