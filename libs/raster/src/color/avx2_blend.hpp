#pragma once
// The AVX2 blending steps: four pixels, sixteen channels in the 16-bit lanes
// of one 256-bit register. Only files compiled with -mavx2 may include it;
// internal linkage keeps each copy with its file.

#include <immintrin.h>

#include <cstdint>

namespace tambrelo::raster::detail {

[[gnu::always_inline]] static inline __m256i alpha_lanes(__m256i px16) {
  const __m256i pick = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15,  //
                                        6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
  return _mm256_shuffle_epi8(px16, pick);
}

[[gnu::always_inline]] static inline __m256i mul_div255_lanes(__m256i x16, __m256i y16) {
  const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(x16, y16), _mm256_set1_epi16(128));
  return _mm256_mulhi_epu16(t, _mm256_set1_epi16(257));
}

[[gnu::always_inline]] static inline __m128i pack_bytes(__m256i v16) {
  return _mm_packus_epi16(_mm256_castsi256_si128(v16), _mm256_extracti128_si256(v16, 1));
}

// Four pixels of src16 (lanes) over four dst pixels (bytes).
[[gnu::always_inline]] static inline __m128i blend4(__m256i src16, __m128i dst8) {
  const __m256i keep = _mm256_sub_epi16(_mm256_set1_epi16(255), alpha_lanes(src16));
  const __m256i scaled = mul_div255_lanes(_mm256_cvtepu8_epi16(dst8), keep);
  return _mm_adds_epu8(pack_bytes(src16), pack_bytes(scaled));
}

[[gnu::always_inline]] static inline __m128i load4(const std::uint32_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

[[gnu::always_inline]] static inline void store4(std::uint32_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

[[gnu::always_inline]] static inline __m256i broadcast4(std::uint32_t pixel) {
  return _mm256_cvtepu8_epi16(_mm_set1_epi32(static_cast<int>(pixel)));
}

// Bytes of eight fractional channels (two colours) as 32-bit lanes; NaN gives 0.
[[gnu::always_inline]] static inline __m256i bytes_of(__m256 c) {
  const __m256 clamped = _mm256_min_ps(_mm256_max_ps(c, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(clamped, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}

}  // namespace tambrelo::raster::detail
