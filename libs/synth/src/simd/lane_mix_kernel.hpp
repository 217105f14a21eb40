#pragma once
// add_lanes_in_order in tiles: W frames by W lanes of a block loaded as W
// rows, transposed so that each vector holds one lane over W frames, and
// added to the W frames' sums lane after lane; included only by the per-tier
// mix files. T tiles of frames are summed side by side, so that their T
// chains of additions overlap; each frame still takes its lanes one after
// the other. The frames after the last whole tile go through the scalar form.

#include <cstddef>
#include <span>

#include "simd/lanes.hpp"
#include "tambrelo/synth/voice/lane_mix.hpp"

namespace tambrelo::simd {
namespace {

// Every loop below runs over a constant count and is unrolled, so that the
// tiles stay in registers.
TAMBRELO_LANE void transpose(F4 (&t)[4]) { _MM_TRANSPOSE4_PS(t[0].v, t[1].v, t[2].v, t[3].v); }

#if defined(__AVX2__)
TAMBRELO_LANE void transpose(F8 (&t)[8]) {
  __m256 u[8], w[8];
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    u[2 * i] = _mm256_unpacklo_ps(t[2 * i].v, t[2 * i + 1].v);
    u[2 * i + 1] = _mm256_unpackhi_ps(t[2 * i].v, t[2 * i + 1].v);
  }
#pragma GCC unroll 8
  for (int i = 0; i < 2; ++i) {
    w[4 * i + 0] = _mm256_shuffle_ps(u[4 * i + 0], u[4 * i + 2], _MM_SHUFFLE(1, 0, 1, 0));
    w[4 * i + 1] = _mm256_shuffle_ps(u[4 * i + 0], u[4 * i + 2], _MM_SHUFFLE(3, 2, 3, 2));
    w[4 * i + 2] = _mm256_shuffle_ps(u[4 * i + 1], u[4 * i + 3], _MM_SHUFFLE(1, 0, 1, 0));
    w[4 * i + 3] = _mm256_shuffle_ps(u[4 * i + 1], u[4 * i + 3], _MM_SHUFFLE(3, 2, 3, 2));
  }
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    t[i].v = _mm256_permute2f128_ps(w[i], w[i + 4], 0x20);
    t[i + 4].v = _mm256_permute2f128_ps(w[i], w[i + 4], 0x31);
  }
}
#endif

#if defined(__AVX512F__)
// The unmasked forms read an undefined pass-through that GCC warns of.
constexpr __mmask16 kAll = 0xFFFF;

TAMBRELO_LANE void transpose(F16 (&t)[16]) {
  __m512 u[16], w[16];
#pragma GCC unroll 16
  for (int i = 0; i < 8; ++i) {
    u[2 * i] = _mm512_maskz_unpacklo_ps(kAll, t[2 * i].v, t[2 * i + 1].v);
    u[2 * i + 1] = _mm512_maskz_unpackhi_ps(kAll, t[2 * i].v, t[2 * i + 1].v);
  }
  // w[4i + k], 128-bit lane q: column 4q + k of rows 4i .. 4i + 3.
#pragma GCC unroll 16
  for (int i = 0; i < 4; ++i) {
    w[4 * i + 0] = _mm512_maskz_shuffle_ps(kAll, u[4 * i + 0], u[4 * i + 2], _MM_SHUFFLE(1, 0, 1, 0));
    w[4 * i + 1] = _mm512_maskz_shuffle_ps(kAll, u[4 * i + 0], u[4 * i + 2], _MM_SHUFFLE(3, 2, 3, 2));
    w[4 * i + 2] = _mm512_maskz_shuffle_ps(kAll, u[4 * i + 1], u[4 * i + 3], _MM_SHUFFLE(1, 0, 1, 0));
    w[4 * i + 3] = _mm512_maskz_shuffle_ps(kAll, u[4 * i + 1], u[4 * i + 3], _MM_SHUFFLE(3, 2, 3, 2));
  }
#pragma GCC unroll 16
  for (int k = 0; k < 4; ++k) {
    const __m512 p0 = _mm512_maskz_shuffle_f32x4(kAll, w[k], w[4 + k], _MM_SHUFFLE(1, 0, 1, 0));
    const __m512 p1 = _mm512_maskz_shuffle_f32x4(kAll, w[k], w[4 + k], _MM_SHUFFLE(3, 2, 3, 2));
    const __m512 p2 = _mm512_maskz_shuffle_f32x4(kAll, w[8 + k], w[12 + k], _MM_SHUFFLE(1, 0, 1, 0));
    const __m512 p3 = _mm512_maskz_shuffle_f32x4(kAll, w[8 + k], w[12 + k], _MM_SHUFFLE(3, 2, 3, 2));
    t[k].v = _mm512_maskz_shuffle_f32x4(kAll, p0, p2, _MM_SHUFFLE(2, 0, 2, 0));
    t[4 + k].v = _mm512_maskz_shuffle_f32x4(kAll, p0, p2, _MM_SHUFFLE(3, 1, 3, 1));
    t[8 + k].v = _mm512_maskz_shuffle_f32x4(kAll, p1, p3, _MM_SHUFFLE(2, 0, 2, 0));
    t[12 + k].v = _mm512_maskz_shuffle_f32x4(kAll, p1, p3, _MM_SHUFFLE(3, 1, 3, 1));
  }
}

// Frames 0..7 and 8..15 of a lane as one vector of 16 frames.
TAMBRELO_LANE F16 joined(F8 low, F8 high) {
  const __m512d wide = _mm512_castpd256_pd512(_mm256_castps_pd(low.v));
  return {_mm512_castpd_ps(_mm512_maskz_insertf64x4(0xFF, wide, _mm256_castps_pd(high.v), 1))};
}
#endif

TAMBRELO_LANE F4 load_unaligned(F4, const float* p) { return {_mm_loadu_ps(p)}; }
TAMBRELO_LANE void store_unaligned(F4 v, float* p) { _mm_storeu_ps(p, v.v); }
#if defined(__AVX2__)
TAMBRELO_LANE F8 load_unaligned(F8, const float* p) { return {_mm256_loadu_ps(p)}; }
TAMBRELO_LANE void store_unaligned(F8 v, float* p) { _mm256_storeu_ps(p, v.v); }
#endif
#if defined(__AVX512F__)
TAMBRELO_LANE F16 load_unaligned(F16, const float* p) { return {_mm512_loadu_ps(p)}; }
TAMBRELO_LANE void store_unaligned(F16 v, float* p) { _mm512_storeu_ps(p, v.v); }
#endif

// A block's lanes, at most 8, added into 16 frames from `rows` on as two 8 by 8 tiles.
#if defined(__AVX512F__)
TAMBRELO_LANE void add_narrow_tile(F16& sum, const float* rows, std::size_t lanes) {
  F8 low[8], high[8];
#pragma GCC unroll 8
  for (std::size_t r = 0; r < 8; ++r) {
    low[r] = F8::load(rows + r * kLaneRow);
    high[r] = F8::load(rows + (8 + r) * kLaneRow);
  }
  transpose(low);
  transpose(high);
#pragma GCC unroll 8
  for (std::size_t l = 0; l < 8; ++l) {
    if (l < lanes) sum = sum + joined(low[l], high[l]);
  }
}
#endif

// T tiles from frame j on: into[j .. j + T x W).
template <class F, std::size_t T>
TAMBRELO_LANE void add_tiles(float* into, std::span<const LaneOutput> outputs, std::size_t j) {
  constexpr std::size_t w = F::kLanes;
  F sum[T];
#pragma GCC unroll 16
  for (std::size_t t = 0; t < T; ++t) sum[t] = load_unaligned(F{}, into + t * w);
  for (const LaneOutput& block : outputs) {
    const float* rows = block.frames + j * kLaneRow;
    for (std::size_t first = 0; first < block.lanes; first += w) {
      const std::size_t lanes = block.lanes - first < w ? block.lanes - first : w;
#if defined(__AVX512F__)
      // A block of at most 8 voices takes half the shuffles this way.
      if constexpr (w == 16) {
        if (lanes <= 8) {
#pragma GCC unroll 16
          for (std::size_t t = 0; t < T; ++t) add_narrow_tile(sum[t], rows + t * w * kLaneRow + first, lanes);
          continue;
        }
      }
#endif
#pragma GCC unroll 16
      for (std::size_t t = 0; t < T; ++t) {
        F tile[w];
#pragma GCC unroll 16
        for (std::size_t r = 0; r < w; ++r) tile[r] = F::load(rows + (t * w + r) * kLaneRow + first);
        transpose(tile);
        if (lanes == w) {
#pragma GCC unroll 16
          for (std::size_t l = 0; l < w; ++l) sum[t] = sum[t] + tile[l];
        } else {
#pragma GCC unroll 16
          for (std::size_t l = 0; l < w; ++l) {
            if (l < lanes) sum[t] = sum[t] + tile[l];
          }
        }
      }
    }
  }
#pragma GCC unroll 16
  for (std::size_t t = 0; t < T; ++t) store_unaligned(sum[t], into + t * w);
}

template <class F, std::size_t T = 2>
void add_lanes_in_tiles(std::span<float> into, std::span<const LaneOutput> outputs) {
  constexpr std::size_t w = F::kLanes;
  std::size_t j = 0;
  for (; j + T * w <= into.size(); j += T * w) add_tiles<F, T>(into.data() + j, outputs, j);
  for (; j + w <= into.size(); j += w) add_tiles<F, 1>(into.data() + j, outputs, j);
  add_lanes_in_order_scalar(into, outputs, j);
}

}  // namespace
}  // namespace tambrelo::simd
