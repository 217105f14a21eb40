#pragma once
// The single string's held run (string_block.hpp) over a sums type: plain
// floats (GuitarBodyBlockSums) or a tier's vectors (simd::BodyBlockLanes).

#include <algorithm>
#include <cstddef>
#include <cstring>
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

// string_held_output_step's products in vectors of type V (of floats), the
// frames after the last whole vector one by one.
template <class V>
[[gnu::always_inline]] inline void string_held_output(const float* out, std::size_t n, float g, float pl, float pr,
                                                      float* left, float* right) noexcept {
  constexpr std::size_t kWidth = sizeof(V) / sizeof(float);
  const auto load = [](const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  std::size_t k = 0;
  for (; k + kWidth <= n; k += kWidth) {
    const V v = load(out + k) * g;
    const V l = load(left + k) + pl * v;
    const V r = load(right + k) + pr * v;
    std::memcpy(left + k, &l, sizeof l);
    std::memcpy(right + k, &r, sizeof r);
  }
  for (; k < n; ++k) {
    const float v = out[k] * g;
    left[k] += pl * v;
    right[k] += pr * v;
  }
}

// The held run of string_block.hpp. Each block's ticks go beside the
// previous block's body sums and the two followers' steps over that block
// (the string's energy and the output's, one lane each of a vector: the
// same steps as one at a time); a block whose reads and writes do not wrap,
// whose reads were all written before it and whose previous frames all
// have outputs waiting takes the loop without decisions.
template <class Sums, class Body>
[[gnu::always_inline]] inline void string_held_pass(WaveguideRun& string, StringHeldRun& run,
                                                    const Body& body) noexcept {
  constexpr std::size_t kFrames = GuitarBodyBlock::kFrames;
  WaveguideRun loop = string;
  const std::size_t n = run.frames;
  const std::size_t size = loop.size;
  const float share = 1.0f - loop.damping;
  float* line = loop.line;
  std::size_t w = loop.write_index;
  std::size_t r = w >= loop.delay ? w - loop.delay : w + size - loop.delay;
  float* ticks = run.ticks;
  const float* waiting = run.waiting;
  const std::size_t followed = std::min(run.waiting_count, n);
  // The two followers, the string's energy and the output's, in lanes 0
  // and 1 (the other lanes stay 0: their coefficient is 0).
  FloatLanes4 energies = {loop.energy, run.energy, 0.0f, 0.0f};
  const FloatLanes4 coefficients = {loop.energy_coefficient, run.follower, 0.0f, 0.0f};
  const auto follow = [&](FloatLanes4 squares) __attribute__((always_inline)) {
    energies = energies + coefficients * (squares - energies);
  };
  const auto load4 = [](const float* p) __attribute__((always_inline)) {
    FloatLanes4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  const auto block = [&](std::size_t first, std::size_t count, auto with_body) __attribute__((always_inline)) {
    constexpr bool kBody = decltype(with_body)::value;
    Sums sums{};
    // The previous block: its ticks into the body, its frames followed.
    const std::size_t before = first - (kBody ? kFrames : 0);
    const float* x = ticks + before;
    if (kBody && count == kFrames && r + kFrames <= size && w + kFrames <= size && loop.delay >= kFrames &&
        first <= followed) {
      const float* reads = line + r;
      float* writes = line + w;
      alignas(16) float shares[kFrames];
      for (std::size_t k = 0; k < kFrames; k += 4) {
        const FloatLanes4 v = share * load4(reads + k);
        std::memcpy(shares + k, &v, sizeof v);
      }
      const auto frame = [&](std::size_t k, FloatLanes4 squares) __attribute__((always_inline)) {
        const float v = loop.filter_share(shares[k]);
        writes[k] = v;
        ticks[first + k] = v;
        follow(squares);
        sums.input(body, k, x[k]);
      };
        // Four frames' squares in pairs, the string's first: (0, 1) in lanes
        // 0 and 1 of one vector, (2, 3) of the other, (1, 3) in lanes 2 and 3.
#pragma GCC unroll 4
      for (std::size_t k = 0; k < kFrames; k += 4) {
        const FloatLanes4 t = load4(x + k), o = load4(waiting + before + k);
        const FloatLanes4 low = __builtin_shufflevector(t * t, o * o, 0, 4, 1, 5);
        const FloatLanes4 high = __builtin_shufflevector(t * t, o * o, 2, 6, 3, 7);
        frame(k, low);
        frame(k + 1, __builtin_shufflevector(low, low, 2, 3, 2, 3));
        frame(k + 2, high);
        frame(k + 3, __builtin_shufflevector(high, high, 2, 3, 2, 3));
      }
      r = r + kFrames == size ? 0 : r + kFrames;
      w = w + kFrames == size ? 0 : w + kFrames;
    } else {
      for (std::size_t k = 0; k < count; ++k) {
        const float v = loop.filter_share(share * line[r]);
        line[w] = v;
        ticks[first + k] = v;
        r = r + 1 == size ? 0 : r + 1;
        w = w + 1 == size ? 0 : w + 1;
      }
      if constexpr (kBody) {
        float string_energy = energies[0], energy = energies[1];
        for (std::size_t k = 0; k < kFrames; ++k) {
          string_energy += loop.energy_coefficient * (x[k] * x[k] - string_energy);
          if (before + k < followed) {
            const float out = waiting[before + k];
            energy += run.follower * (out * out - energy);
          }
        }
        energies = FloatLanes4{string_energy, energy, 0.0f, 0.0f};
        for (std::size_t k = 0; k < kFrames; ++k) sums.input(body, k, x[k]);
      }
    }
    if constexpr (kBody) sums.finish(body, run.states, run.y + before);
  };
  const std::size_t blocks = n / kFrames;
  block(0, std::min(n, kFrames), std::false_type{});
  for (std::size_t b = 1; b <= blocks; ++b) {
    block(b * kFrames, b < blocks ? kFrames : n - b * kFrames, std::true_type{});
  }
  // The frames after the last whole block.
  loop.energy = energies[0];
  float energy = energies[1];
  for (std::size_t k = blocks * kFrames; k < n; ++k) loop.follow(ticks[k]);
  for (std::size_t k = std::min(blocks * kFrames, run.waiting_count); k < run.waiting_count; ++k) {
    const float out = waiting[k];
    energy += run.follower * (out * out - energy);
  }
  loop.write_index = w;
  string = loop;
  run.energy = energy;
}

}  // namespace tambrelo
