#pragma once
// Sampler voices side by side in SIMD lanes, four or eight to a block: each lane reads
// its voice's position in the shared sample, the four neighbours of every
// lane gathered at once and interpolated by Catmull-Rom with the scalar
// read's operations in its order, then steps the position (binary64), loops
// or ends a one-shot, and takes its envelope, velocity and fade. Reads whose
// neighbours fall outside a channel, loop jumps and one-shot ends take the
// scalar forms lane by lane: the same values as the voices rendering alone.
// The owner loads the sounding voices into blocks before a sub-block and
// stores them back after it.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/synth/voice/adsr_lanes.hpp"
#include "tambrelo/synth/voice/lane_layout.hpp"
#include "tambrelo/synth/voice/lane_tier.hpp"

namespace tambrelo {

struct alignas(64) SamplerLaneBlock {
  static constexpr std::size_t kLanes = 8;  // the widest tier's

  alignas(32) double position[kLanes];
  alignas(32) double increment[kLanes];
  AdsrLanes envelope;
  alignas(32) float velocity_gain[kLanes];
  alignas(32) float fade[kLanes];
  alignas(32) float fade_step[kLanes];  // the fade coefficient while fading, else 1
  alignas(32) float fading[kLanes];     // 1 or 0
  alignas(32) float ended[kLanes];      // 1 once a one-shot has played past its end
  std::uint32_t voices = 0;             // lanes 0..voices-1 hold a voice
  // Each frame's lane outputs of both channels, one row of kLaneRow floats
  // per frame.
  alignas(64) float left[kLaneFrames * kLaneRow];
  alignas(64) float right[kLaneFrames * kLaneRow];

  // The lane holds no voice.
  void park(std::size_t lane) noexcept;
};

// What every voice shares: the sample and the spec's loop.
struct SamplerLaneSettings {
  const float* left = nullptr;
  const float* right = nullptr;
  std::size_t left_count = 0;
  std::size_t right_count = 0;
  // Positions from 1 up to this have all four neighbours in both channels
  // (and an index that fits 31 bits).
  double inner_end = 0.0;
  double loop_start = 0.0;
  double end = 0.0;  // the loop's end, or the sample's for a one-shot
  bool looping = false;
};

// Renders `frames` (at most 256) frames of every block.
using SamplerLaneKernel = void (*)(SamplerLaneBlock* blocks, std::size_t count, const SamplerLaneSettings& settings,
                                   std::size_t frames) noexcept;

using SamplerLaneTier = LaneTier<SamplerLaneKernel>;

void render_sampler_lanes_sse41(SamplerLaneBlock* blocks, std::size_t count, const SamplerLaneSettings& settings,
                                std::size_t frames) noexcept;
void render_sampler_lanes_avx2(SamplerLaneBlock* blocks, std::size_t count, const SamplerLaneSettings& settings,
                               std::size_t frames) noexcept;

// The kernel of a tier, four voices to a block at SSE4.1 and eight with
// AVX2; none for the scalar tier. The AVX-512 tier runs the AVX2 build.
std::optional<SamplerLaneTier> sampler_lane_tier(SimdTier tier) noexcept;

}  // namespace tambrelo
