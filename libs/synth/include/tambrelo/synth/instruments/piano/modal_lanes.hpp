#pragma once
// Modal piano voices side by side in SIMD lanes: one lane per voice, as many
// lanes as the tier has floats (4, 8 or 16), the 12 partials in the same order
// in every lane. The piano loads its sounding voices into blocks, a tier kernel
// renders every block 64 frames at a time (the outputs go into the mix between
// calls), and the voices take their state back at the end of the chunk; they
// stay in their lanes for the next chunk, where only the voices that changed
// in between load again. Each lane computes exactly what ModalVoice::render computes (with the
// fade of its PianoVoice): there is no transcendental function in the loop, so
// the lanes' output equals the scalar voices' bit for bit.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/synth/voice/adsr_lanes.hpp"
#include "tambrelo/synth/voice/lane_tier.hpp"

namespace tambrelo {

inline constexpr std::size_t kModalLanePartials = 12;

struct alignas(64) ModalLaneBlock {
  static constexpr std::size_t kLanes = kMaxSimdLanes;
  static constexpr std::size_t kFrames = 64;  // most frames per kernel call

  struct Partial {
    float amplitude[kLanes];
    float smoothed[kLanes];
    float decay[kLanes];  // held or released, for this render
    float ax[kLanes], ay[kLanes], a_sin[kLanes], a_cos[kLanes];
    float bx[kLanes], by[kLanes], b_sin[kLanes], b_cos[kLanes];
  };
  Partial partial[kModalLanePartials];
  // Where the rotors of a lane whose voice stopped were when it stopped.
  float kept_ax[kModalLanePartials][kLanes], kept_ay[kModalLanePartials][kLanes];
  float kept_bx[kModalLanePartials][kLanes], kept_by[kModalLanePartials][kLanes];
  float smoothing[kLanes];
  float pan_left[kLanes];
  float pan_right[kLanes];
  float noise_level[kLanes];
  float velocity_power[kLanes];
  alignas(64) std::uint32_t noise_state[kLanes];
  float noise_counter[kLanes];  // whole numbers below 2^24
  float noise_length[kLanes];
  float noise_previous[kLanes];
  float noise_filtered[kLanes];
  float fade[kLanes];
  float fade_step[kLanes];   // the fade's multiplier while fading, else 1
  float fading[kLanes];      // 1 or 0
  std::uint32_t voices = 0;  // lanes 0..voices-1 hold a voice
  std::uint32_t ended = 0;   // lanes whose voice stopped (0 when loaded; the kernel adds to it)
  // Each frame's lane outputs, one row of kLaneRow floats per frame.
  alignas(64) float out_left[kFrames * kLaneRow];
  alignas(64) float out_right[kFrames * kLaneRow];

  // The lane holds no voice.
  void park(std::size_t lane) noexcept;
};

// Renders `frames` (at most 64) frames of every block.
using ModalLaneKernel = void (*)(ModalLaneBlock* blocks, std::size_t count, std::size_t frames) noexcept;

using ModalLaneTier = LaneTier<ModalLaneKernel>;

// The kernel for a tier; none for the scalar tier, which renders voice by
// voice. The AVX tier uses the SSE4.1 kernel.
std::optional<ModalLaneTier> modal_lane_tier(SimdTier tier) noexcept;

void render_modal_lanes_sse41(ModalLaneBlock* blocks, std::size_t count, std::size_t frames) noexcept;
void render_modal_lanes_avx2(ModalLaneBlock* blocks, std::size_t count, std::size_t frames) noexcept;
void render_modal_lanes_avx512(ModalLaneBlock* blocks, std::size_t count, std::size_t frames) noexcept;

}  // namespace tambrelo
