/*
 * Gives unused lanes a defined resting state and picks the kernel for a SIMD tier: four lanes on
 * SSE4.1, eight on the two tiers above, which share one function.
 */
#include "tambrelo/synth/instruments/sampler/sampler_lanes.hpp"
#include "tambrelo/synth/voice/lane_layout.hpp"

namespace tambrelo {

void SamplerLaneBlock::park(std::size_t lane) noexcept {
  position[lane] = 0.0;
  increment[lane] = 0.0;
  park_adsr_lane(envelope, lane);
  velocity_gain[lane] = 0.0f;
  park_fade_lane(*this, lane);
  ended[lane] = 1.0f;
}

std::optional<SamplerLaneTier> sampler_lane_tier(SimdTier tier) noexcept {
  return for_simd_tier(tier, SamplerLaneTier{4, render_sampler_lanes_sse41},
                       SamplerLaneTier{8, render_sampler_lanes_avx2}, SamplerLaneTier{8, render_sampler_lanes_avx2});
}

}  // namespace tambrelo
