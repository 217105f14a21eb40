#pragma once
// The single string's held run (string_block.hpp) over a sums type: plain
// floats (GuitarBodyBlockSums) or a tier's vectors (simd::BodyBlockLanes).

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "tambrelo/synth/instruments/string/string_block.hpp"

namespace tambrelo {

// The string's block of steady ticks (string_synth.cpp) into `ticks`, on a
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

// The held run of string_block.hpp. Each block's ticks go beside the
// previous block's body sums; a block whose reads and writes do not wrap and
// whose frames all have outputs waiting takes the loop without decisions.
template <class Sums>
[[gnu::always_inline]] inline void string_held_pass(WaveguideRun& string, StringHeldRun& run,
                                                    const GuitarBodyBlock& body) noexcept {
  constexpr std::size_t kFrames = GuitarBodyBlock::kFrames;
  WaveguideRun loop = string;
  const std::size_t n = run.frames;
  const std::size_t size = loop.size;
  float* line = loop.line;
  std::size_t w = loop.write_index;
  std::size_t r = w >= loop.delay ? w - loop.delay : w + size - loop.delay;
  float* ticks = run.ticks;
  const float* waiting = run.waiting;
  const std::size_t followed = std::min(run.waiting_count, n);
  const float follower = run.follower;
  float energy = run.energy;
  const auto block = [&](std::size_t first, std::size_t count, auto with_body) __attribute__((always_inline)) {
    constexpr bool kBody = decltype(with_body)::value;
    Sums sums;
    const float* x = ticks + first - (kBody ? kFrames : 0);
    if (count == kFrames && r + kFrames <= size && w + kFrames <= size && first + kFrames <= followed) {
      const float* reads = line + r;
      float* writes = line + w;
      for (std::size_t k = 0; k < kFrames; ++k) {
        const float v = loop.step(reads[k]);
        writes[k] = v;
        ticks[first + k] = v;
        const float out = waiting[first + k];
        energy += follower * (out * out - energy);
        if constexpr (kBody) sums.input(body, k, x[k]);
      }
      r = r + kFrames == size ? 0 : r + kFrames;
      w = w + kFrames == size ? 0 : w + kFrames;
    } else {
      for (std::size_t k = 0; k < count; ++k) {
        const float v = loop.step(line[r]);
        line[w] = v;
        ticks[first + k] = v;
        r = r + 1 == size ? 0 : r + 1;
        w = w + 1 == size ? 0 : w + 1;
        if (first + k < followed) {
          const float out = waiting[first + k];
          energy += follower * (out * out - energy);
        }
        if constexpr (kBody) sums.input(body, k, x[k]);
      }
      if constexpr (kBody) {
        for (std::size_t k = count; k < kFrames; ++k) sums.input(body, k, x[k]);
      }
    }
    if constexpr (kBody) sums.finish(body, run.states, run.y + first - kFrames);
  };
  const std::size_t blocks = n / kFrames;
  block(0, std::min(n, kFrames), std::false_type{});
  for (std::size_t b = 1; b <= blocks; ++b) {
    block(b * kFrames, b < blocks ? kFrames : n - b * kFrames, std::true_type{});
  }
  for (std::size_t k = followed; k < run.waiting_count; ++k) {
    const float out = waiting[k];
    energy += follower * (out * out - energy);
  }
  loop.write_index = w;
  string = loop;
  run.energy = energy;
}

}  // namespace tambrelo
