/*
 * Fills the unused lanes of a block with resting values and maps a SIMD tier to a lane width
 * paired with its kernel. The widths are 4, 8 and 16 lanes, and each kernel must match the width
 * beside it.
 */
#include "tambrelo/synth/instruments/subtractive/subtractive_lanes.hpp"

#include "tambrelo/synth/voice/lane_layout.hpp"
#include "tambrelo/synth/voice/lane_tier.hpp"

namespace tambrelo {

void SubtractiveLaneBlock::park(std::size_t lane) noexcept {
  for (std::size_t n = 0; n < 2; ++n) {
    phase[n][lane] = 0.0f;
    increment[n][lane] = 0.0f;
    leak[n][lane] = 1.0f;
    triangle[n][lane] = 0.0f;
    pulse_width[n][lane] = 0.5f;
    pitch[n][lane] = 69.0f;
  }
  lfo_phase[lane] = 0.0f;
  lfo_increment[lane] = 0.0f;
  // A voice's xorshift step maps zero to zero, so the resting state is nonzero.
  noise[lane] = 1u;
  park_adsr_lane(filter_envelope, lane);
  park_adsr_lane(amp_envelope, lane);
  key_octaves[lane] = 0.0f;
  velocity_octaves[lane] = 0.0f;
  cutoff[lane] = 1000.0f;
  g[lane] = 0.0f;
  k[lane] = 2.0f;
  a1[lane] = 1.0f;
  a2[lane] = 0.0f;
  a3[lane] = 0.0f;
  s1[lane] = 0.0f;
  s2[lane] = 0.0f;
  // A voice's output is multiplied by this, so zero mutes the lane.
  gain[lane] = 0.0f;
  park_fade_lane(*this, lane);
}

std::optional<SubtractiveLaneTier> subtractive_lane_tier(SimdTier tier) noexcept {
  return for_simd_tier(tier, SubtractiveLaneTier{4, render_subtractive_lanes_sse41},
                       SubtractiveLaneTier{8, render_subtractive_lanes_avx2},
                       SubtractiveLaneTier{16, render_subtractive_lanes_avx512});
}

}  // namespace tambrelo
