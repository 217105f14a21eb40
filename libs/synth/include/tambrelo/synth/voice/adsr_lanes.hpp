#pragma once
// Single-precision envelopes (LegacyAdsr) laid side by side in SIMD lanes for
// the vectorised voice kernels. Besides stage and level, each lane keeps the
// one-pole step of its stage (target and coefficient) and the levels at which
// the stage ends (rise: at or above, fall: at or below), so that a tick is one
// step and two comparisons until some stage ends. Plain data; the owner thread
// loads voices into lanes before a sub-block and stores them back after it.

#include <cstddef>

#include "tambrelo/synth/voice/adsr.hpp"
#include "tambrelo/synth/voice/lane_layout.hpp"

namespace tambrelo {

struct alignas(64) AdsrLanes {
  float level[kMaxSimdLanes];
  float stage[kMaxSimdLanes];  // AdsrStage as a float
  float target[kMaxSimdLanes];
  float coefficient[kMaxSimdLanes];
  float rise[kMaxSimdLanes];
  float fall[kMaxSimdLanes];
  float attack[kMaxSimdLanes];
  float decay[kMaxSimdLanes];
  float release[kMaxSimdLanes];
  float sustain[kMaxSimdLanes];
};

// The lane takes the envelope's stage, level and coefficients.
void load_adsr_lane(AdsrLanes& lanes, std::size_t lane, const LegacyAdsr& envelope) noexcept;
// An idle lane that never changes, for lanes that hold no voice.
void park_adsr_lane(AdsrLanes& lanes, std::size_t lane) noexcept;
// The envelope takes back the lane's stage and level.
void store_adsr_lane(const AdsrLanes& lanes, std::size_t lane, LegacyAdsr& envelope) noexcept;

}  // namespace tambrelo
