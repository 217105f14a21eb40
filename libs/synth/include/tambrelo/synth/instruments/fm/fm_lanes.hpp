#pragma once
// FM voices side by side in SIMD lanes: one lane per voice, as many lanes as
// the tier has floats (4, 8 or 16). The owner loads the sounding voices into
// blocks before each sub-block, a tier kernel renders every block, and the
// voices take their state back afterwards. Each lane computes what
// FmVoice::render computes, phases, envelopes, fades and the sine's double
// argument exactly, except the sine itself: a double series as accurate as
// the C library's double sine, which the voice takes; both are rounded to
// float, so the lane's float is the voice's or, very rarely, its neighbour.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/synth/instruments/fm/fm_patch.hpp"
#include "tambrelo/synth/voice/adsr_lanes.hpp"
#include "tambrelo/synth/voice/lane_tier.hpp"

namespace tambrelo {

struct alignas(64) FmLaneBlock {
  static constexpr std::size_t kLanes = 16;  // most voices in one block

  double phase[4][kLanes];
  double increment[4][kLanes];
  AdsrLanes envelope[4];
  float amplitude[4][kLanes];
  float history[2][kLanes];  // operator 3: latest, previous
  float gain[kLanes];        // carrier gain x velocity gain
  float feedback[kLanes];    // feedback amount
  float fade[kLanes];
  float fade_step[kLanes];   // the fade coefficient while fading, else 1
  float fading[kLanes];      // 1 or 0
  std::uint32_t voices = 0;  // lanes 0..voices-1 hold a voice
  // Each frame's lane outputs, one row of kLaneRow floats per frame.
  alignas(64) float out[kLaneFrames * kLaneRow];

  // The lane holds no voice.
  void park(std::size_t lane) noexcept;
};

// Renders `frames` (at most 256) frames of every block in the patch's
// algorithm (operator 3 feeds back by each lane's amount, 0 for none).
using FmLaneKernel = void (*)(FmLaneBlock* blocks, std::size_t count, FmAlgorithm algorithm,
                              std::size_t frames) noexcept;

using FmLaneTier = LaneTier<FmLaneKernel>;

// The kernel for a tier; none for the scalar tier, which renders voice by
// voice. The AVX tier uses the SSE4.1 kernel.
std::optional<FmLaneTier> fm_lane_tier(SimdTier tier) noexcept;

// The tier's kernel in its plain form, the reference the kernel above must
// equal bit for bit: every block by itself on the tier's widest lanes, each
// operator's sine by itself, operators 3 down to 0. None for the scalar tier.
std::optional<FmLaneKernel> fm_plain_lane_kernel(SimdTier tier) noexcept;

}  // namespace tambrelo
