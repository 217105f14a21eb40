#pragma once
// Subtractive voices side by side in SIMD lanes: one lane per voice, as many
// lanes as the tier has floats (4, 8 or 16). The owner loads the sounding
// voices into blocks before each sub-block, a tier kernel renders every block,
// and the voices take their state back afterwards. Each lane computes what
// SubtractiveVoice::render computes, step by step in the same order, with
// vectorised exp2 (for the oscillators exactly the C library's answers, for
// the cutoff within 1.2 ulp), the LFO's sine (the correctly rounded float or
// its neighbour) and the filter's tan (within 2.5 ulp). An oscillator's
// frequency and the filter's cutoff are computed again only when their inputs
// changed, which gives the same values.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/synth/voice/adsr_lanes.hpp"
#include "tambrelo/synth/voice/lane_tier.hpp"
#include "tambrelo/synth/voice/oscillator_core.hpp"

namespace tambrelo {

struct alignas(64) SubtractiveLaneBlock {
  static constexpr std::size_t kLanes = kMaxSimdLanes;

  // Oscillators 1 and 2.
  float phase[2][kLanes];
  float increment[2][kLanes];
  float leak[2][kLanes];
  float triangle[2][kLanes];
  float pulse_width[2][kLanes];
  float pitch[2][kLanes];  // the voice's pitch + 12 x the oscillator's octave
  float lfo_phase[kLanes];
  float lfo_increment[kLanes];
  alignas(64) std::uint32_t noise[kLanes];
  AdsrLanes filter_envelope;
  AdsrLanes amp_envelope;
  float key_octaves[kLanes];       // cutoff shift of the key
  float velocity_octaves[kLanes];  // cutoff shift of the velocity
  // The filter: its cutoff, coefficients and states.
  float cutoff[kLanes];
  float g[kLanes];
  float k[kLanes];
  float a1[kLanes];
  float a2[kLanes];
  float a3[kLanes];
  float s1[kLanes];
  float s2[kLanes];
  float gain[kLanes];  // velocity gain
  float fade[kLanes];
  float fade_step[kLanes];   // the fade coefficient while fading, else 1
  float fading[kLanes];      // 1 or 0
  std::uint32_t voices = 0;  // lanes 0..voices-1 hold a voice
  // Each frame's lane outputs, one row of kLaneRow floats per frame.
  alignas(64) float out[kLaneFrames * kLaneRow];

  // The lane holds no voice.
  void park(std::size_t lane) noexcept;
};

// What every voice of the instrument shares: the spec's values as the voices
// use them.
struct SubtractiveLaneSettings {
  Waveform waveform[2] = {Waveform::Sine, Waveform::Sine};
  float level[2] = {1.0f, 1.0f};
  float detune_cents[2] = {0.0f, 0.0f};
  float vibrato_cents = 0.0f;
  float noise_level = 0.0f;
  float filter_env_octaves = 0.0f;
  float cutoff_hz = 1000.0f;
  float k = 2.0f;  // the filter's damping from the resonance
  float sample_rate = 48000.0f;
};

// Renders `frames` (at most 256) frames of every block.
using SubtractiveLaneKernel = void (*)(SubtractiveLaneBlock* blocks, std::size_t count,
                                       const SubtractiveLaneSettings& settings, std::size_t frames) noexcept;

using SubtractiveLaneTier = LaneTier<SubtractiveLaneKernel>;

// The kernel for a tier; none for the scalar tier, which renders voice by
// voice. The AVX tier uses the SSE4.1 kernel.
std::optional<SubtractiveLaneTier> subtractive_lane_tier(SimdTier tier) noexcept;

void render_subtractive_lanes_sse41(SubtractiveLaneBlock* blocks, std::size_t count,
                                    const SubtractiveLaneSettings& settings, std::size_t frames) noexcept;
void render_subtractive_lanes_avx2(SubtractiveLaneBlock* blocks, std::size_t count,
                                   const SubtractiveLaneSettings& settings, std::size_t frames) noexcept;
void render_subtractive_lanes_avx512(SubtractiveLaneBlock* blocks, std::size_t count,
                                     const SubtractiveLaneSettings& settings, std::size_t frames) noexcept;

}  // namespace tambrelo
