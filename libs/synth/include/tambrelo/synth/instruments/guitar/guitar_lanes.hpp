#pragma once
// Guitar voices side by side in SIMD lanes: one lane per voice, as many lanes
// as the tier has floats (4, 8 or 16). The owner loads the sounding voices
// into blocks before each sub-block, a tier kernel renders every block, and
// the voices take their state back afterwards. Each lane computes what
// GuitarVoice::render computes (the string's tick, the pick ramp, the body,
// the output follower, the fade and the end of the voice), step by step in
// the same order: the same samples bit for bit.
//
// A string reads the slot it wrote `delay` ticks before, so a run of at most
// `delay` frames reads only slots written before the run: the kernel copies
// each lane's reads of such a run side by side, ticks every lane at once, and
// copies the written samples back into each lane's own delay line.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/synth/voice/lane_layout.hpp"
#include "tambrelo/synth/voice/lane_tier.hpp"

namespace tambrelo {

// The body's five filters in signal order: three resonances, high-pass, low-pass.
inline constexpr std::size_t kGuitarBodyFilters = 5;

struct alignas(64) GuitarLaneBlock {
  static constexpr std::size_t kLanes = kMaxSimdLanes;

  // Each lane's string: its delay line (a ring of `size` slots), write slot
  // and whole delay.
  float* line[kLanes];
  std::uint32_t size[kLanes];
  std::uint32_t write[kLanes];
  std::uint32_t delay[kLanes];
  // The string's loop coefficients and state.
  alignas(64) float damping[kLanes];
  float dc_pole[kLanes];
  float dc_gain[kLanes];
  float allpass[kLanes];
  float loop_gain[kLanes];
  float lowpass[kLanes];
  float lowpass_previous[kLanes];
  float dc[kLanes];
  float allpass_input[kLanes];
  float allpass_output[kLanes];
  float string_energy[kLanes];
  float pick_ramp[kLanes];
  float pick_ramp_step[kLanes];
  // The body's filter states, filter by filter.
  float s1[kGuitarBodyFilters][kLanes];
  float s2[kGuitarBodyFilters][kLanes];
  float output_energy[kLanes];
  float fade[kLanes];
  float fade_step[kLanes];  // the fade coefficient while fading, else 1
  float fading[kLanes];     // 1 or 0
  // Set by the kernel: 1 where the voice ended in this run.
  float ended[kLanes];
  std::uint32_t voices = 0;  // lanes 0..voices-1 hold a voice
  // Each frame's lane outputs, one row of kLaneRow floats per frame.
  alignas(64) float out[kLaneFrames * kLaneRow];

  // The lane holds no voice: a silent string on no line, at rest.
  void park(std::size_t lane) noexcept;
};

// What every voice of the instrument shares: the body's coefficients (every
// voice's body is tuned alike), its mix and the two 20 ms followers.
struct GuitarLaneSettings {
  float a1[kGuitarBodyFilters] = {};
  float a2[kGuitarBodyFilters] = {};
  float a3[kGuitarBodyFilters] = {};
  float k[kGuitarBodyFilters] = {};
  float body_mix = 0.0f;
  float string_follower = 0.0f;
  float output_follower = 0.0f;
};

// Renders `frames` (at most 256) frames of every block.
using GuitarLaneKernel = void (*)(GuitarLaneBlock* blocks, std::size_t count, const GuitarLaneSettings& settings,
                                  std::size_t frames) noexcept;

using GuitarLaneTier = LaneTier<GuitarLaneKernel>;

// The kernel for a tier; none for the scalar tier, which renders voice by
// voice. The AVX tier uses the SSE4.1 kernel.
std::optional<GuitarLaneTier> guitar_lane_tier(SimdTier tier) noexcept;

void render_guitar_lanes_sse41(GuitarLaneBlock* blocks, std::size_t count, const GuitarLaneSettings& settings,
                               std::size_t frames) noexcept;
void render_guitar_lanes_avx2(GuitarLaneBlock* blocks, std::size_t count, const GuitarLaneSettings& settings,
                              std::size_t frames) noexcept;
void render_guitar_lanes_avx512(GuitarLaneBlock* blocks, std::size_t count, const GuitarLaneSettings& settings,
                                std::size_t frames) noexcept;

}  // namespace tambrelo
