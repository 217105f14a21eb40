#pragma once
// The SSE4.1 blending steps: two pixels per 128-bit register, each channel a
// 16-bit lane. The callers that blend at this level (row routines, tile
// compositing, the textured fill) include this into their own SSE4.1 files
// and run these steps inside their loops. Only files compiled with -msse4.1
// may include it; internal linkage keeps each copy with its file.

#include <smmintrin.h>

#include <cstddef>
#include <cstdint>

#include "color/pixel_ops.hpp"

namespace tambrelo::raster::detail {

// The alpha lane of each pixel copied into its four lanes.
[[gnu::always_inline]] static inline __m128i alpha_lanes_sse41(__m128i px16) {
  const __m128i pick = _mm_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
  return _mm_shuffle_epi8(px16, pick);
}

// (x * y) / 255 rounded, per 16-bit lane: t = x * y + 128, then (t * 257) >> 16.
[[gnu::always_inline]] static inline __m128i mul_div255_sse41(__m128i x16, __m128i y16) {
  const __m128i t = _mm_add_epi16(_mm_mullo_epi16(x16, y16), _mm_set1_epi16(128));
  return _mm_mulhi_epu16(t, _mm_set1_epi16(257));
}

// Two pixels of src16 (lanes) over the two pixels in the low half of dst8
// (bytes); the result is in the low half.
[[gnu::always_inline]] static inline __m128i blend2_sse41(__m128i src16, __m128i dst8) {
  const __m128i keep = _mm_sub_epi16(_mm_set1_epi16(255), alpha_lanes_sse41(src16));
  const __m128i scaled = mul_div255_sse41(_mm_cvtepu8_epi16(dst8), keep);
  return _mm_adds_epu8(_mm_packus_epi16(src16, src16), _mm_packus_epi16(scaled, scaled));
}

[[gnu::always_inline]] static inline __m128i load2_sse41(const std::uint32_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

[[gnu::always_inline]] static inline void store2_sse41(std::uint32_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// The pixel's four channels as 16-bit lanes, twice.
[[gnu::always_inline]] static inline __m128i broadcast2_sse41(std::uint32_t pixel) {
  return _mm_cvtepu8_epi16(_mm_set1_epi32(static_cast<int>(pixel)));
}

[[gnu::always_inline]] static inline void blend_row_sse41_steps(const std::uint32_t* src, std::uint32_t* dst,
                                                                std::size_t n) {
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    store2_sse41(dst + i, blend2_sse41(_mm_cvtepu8_epi16(load2_sse41(src + i)), load2_sse41(dst + i)));
  }
  if (i < n) dst[i] = blend_pixel(src[i], dst[i]);
}

[[gnu::always_inline]] static inline void blend_row_tinted_sse41_steps(const std::uint32_t* src,
                                                                       std::uint32_t tint_color, std::uint32_t* dst,
                                                                       std::size_t n) {
  const __m128i tint16 = broadcast2_sse41(tint_color);
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m128i tinted = mul_div255_sse41(_mm_cvtepu8_epi16(load2_sse41(src + i)), tint16);
    store2_sse41(dst + i, blend2_sse41(tinted, load2_sse41(dst + i)));
  }
  if (i < n) dst[i] = blend_pixel(tint_pixel(src[i], tint_color), dst[i]);
}

// Bytes of four fractional channels as 32-bit lanes: max(c, 0) gives 0 for
// NaN (the second operand), as the scalar form does.
[[gnu::always_inline]] static inline __m128i bytes_of_sse41(__m128 c) {
  const __m128 clamped = _mm_min_ps(_mm_max_ps(c, _mm_setzero_ps()), _mm_set1_ps(1.0f));
  return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(clamped, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
}

}  // namespace tambrelo::raster::detail
