// The AVX2 row fills (compiled with -mavx2).

#include "color/avx2_blend.hpp"
#include "color/pixel_ops.hpp"
#include "tambrelo/raster/surface/fill.hpp"

namespace tambrelo::raster::members {

// Rows of 32 or more: 32 pixels per step in four 256-bit stores; then 4 per
// step, then single pixels.
void fill_row_opaque_avx2(std::uint32_t* dst, std::size_t n, std::uint32_t color) noexcept {
  std::size_t i = 0;
  if (n >= 32) {
    const __m256i c = _mm256_set1_epi32(static_cast<int>(color));
    for (; i + 32 <= n; i += 32) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), c);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 8), c);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 16), c);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 24), c);
    }
  }
  const __m128i c4 = _mm_set1_epi32(static_cast<int>(color));
  for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), c4);
  for (; i < n; ++i) dst[i] = color;
}

// Alpha 0 only adds, eight pixels per step; otherwise four per step.
void fill_row_blended_avx2(std::uint32_t* dst, std::size_t n, std::uint32_t color) noexcept {
  std::size_t i = 0;
  if ((color >> 24) == 0) {
    const __m256i c = _mm256_set1_epi32(static_cast<int>(color));
    for (; i + 8 <= n; i += 8) {
      auto* p = reinterpret_cast<__m256i*>(dst + i);
      _mm256_storeu_si256(p, _mm256_adds_epu8(_mm256_loadu_si256(p), c));
    }
  } else {
    const __m256i c16 = detail::broadcast4(color);
    for (; i + 4 <= n; i += 4) detail::store4(dst + i, detail::blend4(c16, detail::load4(dst + i)));
  }
  for (; i < n; ++i) dst[i] = detail::blend_pixel(color, dst[i]);
}

}  // namespace tambrelo::raster::members
