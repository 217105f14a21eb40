/*
 * Matches a SIMD tier to the FM render function built for it, either in its grouped form with a
 * lane count or in its plain form. Both lookups give an empty optional when for_simd_tier has no
 * entry for the tier.
 */
#include "tambrelo/synth/instruments/fm/fm_lanes.hpp"

#include "instruments/fm/fm_tier_kernels.hpp"

#include "tambrelo/synth/voice/lane_layout.hpp"
#include "tambrelo/synth/voice/lane_tier.hpp"
#include "tambrelo/synth/voice/model_output.hpp"

namespace tambrelo {

static_assert(kLaneFrames == kModelSubBlockFrames);

// Neutralises a lane that holds no voice: increment 0 leaves the phase at 0, and amplitude, gain
// and feedback of 0 take away what an earlier voice left there.
void FmLaneBlock::park(std::size_t lane) noexcept {
  for (std::size_t k = 0; k < 4; ++k) {
    phase[k][lane] = 0.0;
    increment[k][lane] = 0.0;
    park_adsr_lane(envelope[k], lane);
    amplitude[k][lane] = 0.0f;
  }
  history[0][lane] = 0.0f;
  history[1][lane] = 0.0f;
  gain[lane] = 0.0f;
  feedback[lane] = 0.0f;
  park_fade_lane(*this, lane);
}

std::optional<FmLaneTier> fm_lane_tier(SimdTier tier) noexcept {
  return for_simd_tier(tier, FmLaneTier{4, render_fm_tier<FmTierBuild::Sse41, false>},
                       FmLaneTier{8, render_fm_tier<FmTierBuild::Avx2, false>},
                       FmLaneTier{16, render_fm_tier<FmTierBuild::Avx512, false>});
}

std::optional<FmLaneKernel> fm_plain_lane_kernel(SimdTier tier) noexcept {
  return for_simd_tier<FmLaneKernel>(tier, render_fm_tier<FmTierBuild::Sse41, true>,
                                     render_fm_tier<FmTierBuild::Avx2, true>,
                                     render_fm_tier<FmTierBuild::Avx512, true>);
}

}  // namespace tambrelo
