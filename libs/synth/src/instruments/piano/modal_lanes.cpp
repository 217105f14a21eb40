/*
 * Parks unused lanes of a modal voice block in a silent state and pairs each SIMD tier with its
 * render function and lane count.
 */
#include "tambrelo/synth/instruments/piano/modal_lanes.hpp"

#include "tambrelo/synth/voice/lane_layout.hpp"
#include "tambrelo/synth/voice/lane_tier.hpp"

namespace tambrelo {

// Zero amplitudes and a noise length equal to the counter make the lane silent. Each rotor sits at
// (0, 1) with an identity rotation, so stepping it changes nothing.
void ModalLaneBlock::park(std::size_t lane) noexcept {
  for (Partial& p : partial) {
    p.amplitude[lane] = 0.0f;
    p.smoothed[lane] = 0.0f;
    p.decay[lane] = 1.0f;
    p.ax[lane] = 0.0f;
    p.ay[lane] = 1.0f;
    p.a_sin[lane] = 0.0f;
    p.a_cos[lane] = 1.0f;
    p.bx[lane] = 0.0f;
    p.by[lane] = 1.0f;
    p.b_sin[lane] = 0.0f;
    p.b_cos[lane] = 1.0f;
  }
  smoothing[lane] = 0.0f;
  pan_left[lane] = 0.0f;
  pan_right[lane] = 0.0f;
  noise_level[lane] = 0.0f;
  velocity_power[lane] = 0.0f;
  noise_state[lane] = 0;
  noise_counter[lane] = 0.0f;
  noise_length[lane] = 0.0f;
  noise_previous[lane] = 0.0f;
  noise_filtered[lane] = 0.0f;
  park_fade_lane(*this, lane);
}

std::optional<ModalLaneTier> modal_lane_tier(SimdTier tier) noexcept {
  return for_simd_tier(tier, ModalLaneTier{4, render_modal_lanes_sse41}, ModalLaneTier{8, render_modal_lanes_avx2},
                       ModalLaneTier{16, render_modal_lanes_avx512});
}

}  // namespace tambrelo
