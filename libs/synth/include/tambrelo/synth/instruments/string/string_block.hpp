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

using StringHeldStep = void (*)(WaveguideRun& string, StringHeldRun& run, const GuitarBodyBlock& body) noexcept;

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

void string_held_scalar(WaveguideRun& string, StringHeldRun& run, const GuitarBodyBlock& body) noexcept;
void string_held_sse41(WaveguideRun& string, StringHeldRun& run, const GuitarBodyBlock& body) noexcept;
void string_held_avx2(WaveguideRun& string, StringHeldRun& run, const GuitarBodyBlock& body) noexcept;

}  // namespace tambrelo
