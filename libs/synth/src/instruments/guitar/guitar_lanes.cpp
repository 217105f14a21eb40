/*
 * Puts neutral values into the unused lanes of a guitar lane block and maps a SIMD tier to the
 * lane count and render function that belong together.
 */
#include "tambrelo/synth/instruments/guitar/guitar_lanes.hpp"

namespace tambrelo {

void GuitarLaneBlock::park(std::size_t lane) noexcept {
  line[lane] = nullptr;
  size[lane] = 1;
  write[lane] = 0;
  delay[lane] = 2;
  damping[lane] = 0.0f;
  dc_pole[lane] = 0.0f;
  dc_gain[lane] = 0.0f;
  allpass[lane] = 0.0f;
  loop_gain[lane] = 0.0f;
  lowpass[lane] = 0.0f;
  lowpass_previous[lane] = 0.0f;
  dc[lane] = 0.0f;
  allpass_input[lane] = 0.0f;
  allpass_output[lane] = 0.0f;
  string_energy[lane] = 0.0f;
  pick_ramp[lane] = 1.0f;
  pick_ramp_step[lane] = 0.0f;
  for (std::size_t n = 0; n < kGuitarBodyFilters; ++n) {
    s1[n][lane] = 0.0f;
    s2[n][lane] = 0.0f;
  }
  output_energy[lane] = 0.0f;
  fade[lane] = 1.0f;
  // A step of 1 with fading at 0 is the pair that load_lane also writes for a voice that is not
  // fading.
  fade_step[lane] = 1.0f;
  fading[lane] = 0.0f;
  ended[lane] = 0.0f;
}

std::optional<GuitarLaneTier> guitar_lane_tier(SimdTier tier) noexcept {
  return for_simd_tier(tier, GuitarLaneTier{4, render_guitar_lanes_sse41}, GuitarLaneTier{8, render_guitar_lanes_avx2},
                       GuitarLaneTier{16, render_guitar_lanes_avx512});
}

}  // namespace tambrelo
