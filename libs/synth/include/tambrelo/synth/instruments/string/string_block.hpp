#pragma once
// The single string's usual block of frames in one pass: while one block's
// output goes out, its output follower steps, the string makes the samples
// of a block further on, and the body works out the block in between, so
// that the string's loop and the follower (each a chain of steps that waits
// on the frame before) and the body's sums overlap in the processor. Every
// step is the one StringSynth takes step by step (the string's tick, the
// follower's step, GuitarBodyBlockSums), in the same order, at every tier.

#include <cstddef>

#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/synth/instruments/guitar/guitar_body.hpp"
#include "tambrelo/synth/instruments/waveguide/waveguide_string.hpp"

namespace tambrelo {

struct StringBlock {
  // The string ticks a block into `ticks`: it must be steady (energy above
  // twice the silence threshold, and neither its reads nor its writes wrap
  // around the ring within the block).
  float* ticks;
  // The follower steps over the block `out` on `energy`.
  const float* out;
  float follower;
  float energy;
  // The body's block on `x`, from `states` (moved on) into `y`.
  const float* x;
  float* states;
  float* y;
};

using StringBlockStep = void (*)(WaveguideRun& string, StringBlock& block, const GuitarBodyBlock& body) noexcept;

// Plain floats at the scalar tier, else the tier's vectors for the body.
StringBlockStep string_block_step(SimdTier tier) noexcept;

void string_block_scalar(WaveguideRun& string, StringBlock& block, const GuitarBodyBlock& body) noexcept;
void string_block_sse41(WaveguideRun& string, StringBlock& block, const GuitarBodyBlock& body) noexcept;
void string_block_avx2(WaveguideRun& string, StringBlock& block, const GuitarBodyBlock& body) noexcept;
void string_block_avx512(WaveguideRun& string, StringBlock& block, const GuitarBodyBlock& body) noexcept;

}  // namespace tambrelo
