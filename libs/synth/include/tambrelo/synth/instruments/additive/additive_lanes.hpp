#pragma once
// Additive voices side by side in SIMD lanes: one lane per voice, as many
// lanes as the tier has floats (4, 8 or 16), partials in the same order in
// every lane. The owner loads the sounding voices into blocks before each
// sub-block, a tier kernel renders every block, and the voices take their
// state back afterwards. Each lane computes exactly what AdditiveVoice::render
// computes, except that the sine comes from a vectorised float sine evaluated
// in float (within 2 ulp of float and 1e-7 of the exact sine).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/synth/instruments/additive/additive_spec.hpp"
#include "tambrelo/synth/voice/adsr_lanes.hpp"
#include "tambrelo/synth/voice/lane_tier.hpp"

namespace tambrelo {

struct alignas(64) AdditiveLaneBlock {
  static constexpr std::size_t kLanes = kMaxSimdLanes;

  // Per partial; a partial the voice skips (amplitude 0) steps by 0 and
  // decays by 1 here, which keeps its phase and level as they are.
  float phase[kMaxAdditivePartials][kLanes];
  float increment[kMaxAdditivePartials][kLanes];
  float amplitude[kMaxAdditivePartials][kLanes];
  float level[kMaxAdditivePartials][kLanes];
  float decay[kMaxAdditivePartials][kLanes];
  AdsrLanes envelope;
  float gain[kLanes];  // velocity gain
  float fade[kLanes];
  float fade_step[kLanes];     // the fade coefficient while fading, else 1
  float fading[kLanes];        // 1 or 0
  std::uint32_t voices = 0;    // lanes 0..voices-1 hold a voice
  std::uint32_t partials = 0;  // partials rendered: the most any lane has
  // Each frame's lane outputs, one row of kLaneRow floats per frame.
  alignas(64) float out[kLaneFrames * kLaneRow];

  // The lane holds no voice (partials 0..rows-1 written).
  void park(std::size_t lane, std::size_t rows) noexcept;
};

// Renders `frames` (at most 256) frames of every block.
using AdditiveLaneKernel = void (*)(AdditiveLaneBlock* blocks, std::size_t count, std::size_t frames) noexcept;

using AdditiveLaneTier = LaneTier<AdditiveLaneKernel>;

// The kernel for a tier; none for the scalar tier, which renders voice by
// voice. The AVX tier uses the SSE4.1 kernel.
std::optional<AdditiveLaneTier> additive_lane_tier(SimdTier tier) noexcept;

// The kernels' sine applied to an array, so that its accuracy can be checked
// on its own: out[i] = sin(x[i]) for min(x.size(), out.size()) entries. False,
// and nothing written, for the scalar tier.
bool additive_lane_sine(SimdTier tier, std::span<const float> x, std::span<float> out) noexcept;

void additive_lane_sine_sse41(const float* x, float* out, std::size_t n) noexcept;
void additive_lane_sine_avx2(const float* x, float* out, std::size_t n) noexcept;
void additive_lane_sine_avx512(const float* x, float* out, std::size_t n) noexcept;

void render_additive_lanes_sse41(AdditiveLaneBlock* blocks, std::size_t count, std::size_t frames) noexcept;
void render_additive_lanes_avx2(AdditiveLaneBlock* blocks, std::size_t count, std::size_t frames) noexcept;
void render_additive_lanes_avx512(AdditiveLaneBlock* blocks, std::size_t count, std::size_t frames) noexcept;

}  // namespace tambrelo
