#pragma once
// The single string's block pass (string_block.hpp) over a sums type: plain
// floats (GuitarBodyBlockSums) or a tier's vectors (simd::BodyBlockLanes).

#include <cstddef>

#include "tambrelo/synth/instruments/string/string_block.hpp"

namespace tambrelo {

// The string's block of steady ticks (string_block.hpp) into `ticks`, on a
// copy of its loop that nothing else can reach (so that it stays in
// registers); each(k) runs beside tick k.
template <class Each>
[[gnu::always_inline]] inline void steady_string_ticks(WaveguideRun& string, float* ticks, Each&& each) noexcept {
  constexpr std::size_t kFrames = GuitarBodyBlock::kFrames;
  WaveguideRun loop = string;
  const std::size_t w = loop.write_index;
  const float* reads = loop.line + (w >= loop.delay ? w - loop.delay : w + loop.size - loop.delay);
  float* writes = loop.line + w;
  for (std::size_t k = 0; k < kFrames; ++k) {
    const float v = loop.step(reads[k]);
    writes[k] = v;
    ticks[k] = v;
    each(k);
  }
  loop.write_index = w + kFrames == loop.size ? 0 : w + kFrames;
  string = loop;
}

template <class Sums>
[[gnu::always_inline]] inline void string_block_pass(WaveguideRun& string, StringBlock& block,
                                                     const GuitarBodyBlock& body) noexcept {
  const float* out = block.out;
  const float* x = block.x;
  const float follower = block.follower;
  float energy = block.energy;
  Sums sums;
  steady_string_ticks(
      string, block.ticks, [&](std::size_t k) __attribute__((always_inline)) {
        energy += follower * (out[k] * out[k] - energy);
        sums.input(body, k, x[k]);
      });
  sums.finish(body, block.states, block.y);
  block.energy = energy;
}

}  // namespace tambrelo
