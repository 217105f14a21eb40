// The resident voice's reads for the avx2 tier; this file is compiled for
// that tier. Lane by lane the operations of catmull_rom in its order (the
// build forbids contracting them into fused multiply-adds), eight frames to a
// vector.
#include <immintrin.h>

#include <cstdint>

#include "tambrelo/synth/instruments/piano/resident_voice.hpp"

namespace tambrelo {
namespace {

// Frames 0..7 of one channel from its four neighbours of each frame.
[[gnu::always_inline]] inline __m256 catmull_rom_8(const float* samples, const std::int32_t* at, __m256 t) noexcept {
  const auto rows = [samples, at](std::size_t f) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(samples + at[f] - 1)),
                                _mm_loadu_ps(samples + at[f + 4] - 1), 1);
  };
  __m256 p0 = rows(0);
  __m256 p1 = rows(1);
  __m256 p2 = rows(2);
  __m256 p3 = rows(3);
  // The four-by-four transpose in both halves: now p0 holds each frame's
  // first neighbour, and so on.
  const __m256 a01 = _mm256_unpacklo_ps(p0, p1);
  const __m256 a23 = _mm256_unpacklo_ps(p2, p3);
  const __m256 b01 = _mm256_unpackhi_ps(p0, p1);
  const __m256 b23 = _mm256_unpackhi_ps(p2, p3);
  p0 = _mm256_shuffle_ps(a01, a23, _MM_SHUFFLE(1, 0, 1, 0));
  p1 = _mm256_shuffle_ps(a01, a23, _MM_SHUFFLE(3, 2, 3, 2));
  p2 = _mm256_shuffle_ps(b01, b23, _MM_SHUFFLE(1, 0, 1, 0));
  p3 = _mm256_shuffle_ps(b01, b23, _MM_SHUFFLE(3, 2, 3, 2));
  return catmull_rom_lanes(p0, p1, p2, p3, t);
}

// Frames k..k+7 at position + k * increment (as the SSE2 build takes them),
// those past frame `last` reading that one again.
[[gnu::always_inline]] inline void eight_frames(const float* sample_left, const float* sample_right, __m256d start,
                                                __m256d by, __m256d last, std::size_t k, float* to_left,
                                                float* to_right) noexcept {
  const auto kd = static_cast<double>(k);
  const __m256d lanes_lo = _mm256_min_pd(_mm256_setr_pd(kd, kd + 1, kd + 2, kd + 3), last);
  const __m256d lanes_hi = _mm256_min_pd(_mm256_setr_pd(kd + 4, kd + 5, kd + 6, kd + 7), last);
  const __m256d lo = _mm256_add_pd(start, _mm256_mul_pd(lanes_lo, by));
  const __m256d hi = _mm256_add_pd(start, _mm256_mul_pd(lanes_hi, by));
  const __m128i floor_lo = _mm256_cvttpd_epi32(lo);
  const __m128i floor_hi = _mm256_cvttpd_epi32(hi);
  const __m128 t_lo = _mm256_cvtpd_ps(_mm256_sub_pd(lo, _mm256_cvtepi32_pd(floor_lo)));
  const __m128 t_hi = _mm256_cvtpd_ps(_mm256_sub_pd(hi, _mm256_cvtepi32_pd(floor_hi)));
  const __m256 t = _mm256_insertf128_ps(_mm256_castps128_ps256(t_lo), t_hi, 1);
  alignas(32) std::int32_t at[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(at), floor_lo);
  _mm_store_si128(reinterpret_cast<__m128i*>(at + 4), floor_hi);
  _mm256_storeu_ps(to_left, catmull_rom_8(sample_left, at, t));
  _mm256_storeu_ps(to_right, catmull_rom_8(sample_right, at, t));
}

}  // namespace

void resident_reads_avx2(const float* sample_left, const float* sample_right, std::size_t /*frames*/, double position,
                         double increment, std::size_t m, float* left, float* right) noexcept {
  if (m == 0) return;
  const __m256d start = _mm256_set1_pd(position);
  const __m256d by = _mm256_set1_pd(increment);
  const __m256d last = _mm256_set1_pd(static_cast<double>(m - 1));
  std::size_t k = 0;
  for (; k + 8 <= m; k += 8) eight_frames(sample_left, sample_right, start, by, last, k, left + k, right + k);
  if (k == m) return;
  float rest_left[8];
  float rest_right[8];
  eight_frames(sample_left, sample_right, start, by, last, k, rest_left, rest_right);
  for (std::size_t j = 0; k + j < m; ++j) {
    left[k + j] = rest_left[j];
    right[k + j] = rest_right[j];
  }
}

}  // namespace tambrelo
