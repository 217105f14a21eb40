#pragma once
// add_lanes_in_order in tiles: W frames by W lanes of a block loaded as W
// rows, transposed so that each vector holds one lane over W frames, and
// added to the W frames' sums lane after lane; included only by the per-tier
// mix files. The frames after the last whole tile go through the scalar form.

#include <cstddef>
#include <span>

#include "simd/lanes.hpp"
#include "tambrelo/synth/voice/lane_mix.hpp"

namespace tambrelo::simd {
namespace {

TAMBRELO_LANE void transpose(F4 (&t)[4]) { _MM_TRANSPOSE4_PS(t[0].v, t[1].v, t[2].v, t[3].v); }

#if defined(__AVX2__)
TAMBRELO_LANE void transpose(F8 (&t)[8]) {
  __m256 u[8], w[8];
  for (int i = 0; i < 4; ++i) {
    u[2 * i] = _mm256_unpacklo_ps(t[2 * i].v, t[2 * i + 1].v);
    u[2 * i + 1] = _mm256_unpackhi_ps(t[2 * i].v, t[2 * i + 1].v);
  }
  for (int i = 0; i < 2; ++i) {
    w[4 * i + 0] = _mm256_shuffle_ps(u[4 * i + 0], u[4 * i + 2], _MM_SHUFFLE(1, 0, 1, 0));
    w[4 * i + 1] = _mm256_shuffle_ps(u[4 * i + 0], u[4 * i + 2], _MM_SHUFFLE(3, 2, 3, 2));
    w[4 * i + 2] = _mm256_shuffle_ps(u[4 * i + 1], u[4 * i + 3], _MM_SHUFFLE(1, 0, 1, 0));
    w[4 * i + 3] = _mm256_shuffle_ps(u[4 * i + 1], u[4 * i + 3], _MM_SHUFFLE(3, 2, 3, 2));
  }
  for (int i = 0; i < 4; ++i) {
    t[i].v = _mm256_permute2f128_ps(w[i], w[i + 4], 0x20);
    t[i + 4].v = _mm256_permute2f128_ps(w[i], w[i + 4], 0x31);
  }
}
#endif

TAMBRELO_LANE F4 load_unaligned(F4, const float* p) { return {_mm_loadu_ps(p)}; }
TAMBRELO_LANE void store_unaligned(F4 v, float* p) { _mm_storeu_ps(p, v.v); }
#if defined(__AVX2__)
TAMBRELO_LANE F8 load_unaligned(F8, const float* p) { return {_mm256_loadu_ps(p)}; }
TAMBRELO_LANE void store_unaligned(F8 v, float* p) { _mm256_storeu_ps(p, v.v); }
#endif

template <class F>
void add_lanes_in_tiles(std::span<float> into, std::span<const LaneOutput> outputs) {
  constexpr std::size_t w = F::kLanes;
  std::size_t j = 0;
  for (; j + w <= into.size(); j += w) {
    F sum = load_unaligned(F{}, into.data() + j);
    for (const LaneOutput& block : outputs) {
      const float* rows = block.frames + j * kLaneRow;
      for (std::size_t first = 0; first < block.lanes; first += w) {
        F t[w];
        for (std::size_t r = 0; r < w; ++r) t[r] = F::load(rows + r * kLaneRow + first);
        transpose(t);
        const std::size_t lanes = block.lanes - first < w ? block.lanes - first : w;
        for (std::size_t l = 0; l < lanes; ++l) sum = sum + t[l];
      }
    }
    store_unaligned(sum, into.data() + j);
  }
  add_lanes_in_order_scalar(into, outputs, j);
}

}  // namespace
}  // namespace tambrelo::simd
