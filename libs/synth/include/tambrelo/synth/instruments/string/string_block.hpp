#pragma once
// The single string's held run in one pass: the string's loop and the
// output follower (each a chain of steps that waits on the frame before) go
// side by side with the body's sums, so that they overlap in the processor.
// Every step is the one StringSynth takes step by step (the string's tick,
// the follower's step, GuitarBodyBlockSums), in the same order, at every
// tier.

#include <cstddef>

#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/synth/instruments/guitar/guitar_body.hpp"
#include "tambrelo/synth/instruments/waveguide/waveguide_string.hpp"

namespace tambrelo {

// A held note's whole run in one pass: the string ticks `frames` samples
// into `ticks` (steady: it cannot fall silent within them; the reads and the
// writes may wrap), the follower steps over the first `waiting_count` of
// `waiting` beside the ticks, and the body takes each whole block of ticks
// beside the next block's ticks, from `states` (moved on) into `y`; the
// frames after the last whole block are left to the caller. `y` may be
// `waiting`: each block goes out after its frames were followed.
struct StringHeldRun {
  float* ticks;
  std::size_t frames;
  const float* waiting;
  std::size_t waiting_count;
  float follower;
  float energy;
  float* states;
  float* y;
};

// The body's responses laid out for the held run's 8-lane vectors: four
// vectors of sums, the states 0..7; the states 8 and 9 then the outputs
// 10..15; the outputs 2..9; the outputs 0 and 1 (then 0s). Input i reaches
// the outputs from frame i on, so the inputs from 2 on skip the fourth
// vector and those from 10 on the third as well. Each lane adds the same
// products in the same order as GuitarBodyBlockSums (the skipped products
// are 0).
struct alignas(64) StringHeldBody {
  static constexpr std::size_t kLanes = 32;
  float from_input[GuitarBodyBlock::kFrames][kLanes] = {};
  float from_state[kGuitarBodyStates][kLanes] = {};
};

// `block`'s responses into `lanes`.
void lay_out_held_body(const GuitarBodyBlock& block, StringHeldBody& lanes) noexcept;

using StringHeldStep = void (*)(WaveguideRun& string, StringHeldRun& run, const GuitarBodyBlock& body,
                                const StringHeldBody& lanes) noexcept;

StringHeldStep string_held_step(SimdTier tier) noexcept;

// A held note's outputs out x g, panned, added into the buffers: left[k] +=
// pl (out[k] g), then right[k] += pr (out[k] g), in vectors (each element's
// one sum is the same). The three buffers must not overlap.
using StringHeldOutputStep = void (*)(const float* out, std::size_t n, float g, float pl, float pr, float* left,
                                      float* right) noexcept;

StringHeldOutputStep string_held_output_step(SimdTier tier) noexcept;

void string_held_output_sse2(const float* out, std::size_t n, float g, float pl, float pr, float* left,
                             float* right) noexcept;
void string_held_output_avx2(const float* out, std::size_t n, float g, float pl, float pr, float* left,
                             float* right) noexcept;

void string_held_scalar(WaveguideRun& string, StringHeldRun& run, const GuitarBodyBlock& body,
                        const StringHeldBody& lanes) noexcept;
void string_held_sse41(WaveguideRun& string, StringHeldRun& run, const GuitarBodyBlock& body,
                       const StringHeldBody& lanes) noexcept;
void string_held_avx2(WaveguideRun& string, StringHeldRun& run, const GuitarBodyBlock& body,
                      const StringHeldBody& lanes) noexcept;
void string_held_avx512(WaveguideRun& string, StringHeldRun& run, const GuitarBodyBlock& body,
                        const StringHeldBody& lanes) noexcept;

}  // namespace tambrelo
