// The AVX2 members of the row routines (compiled with -mavx2, never with FMA):
// four pixels per step, their sixteen channels in the 16-bit lanes of one
// 256-bit register, then single pixels for the last one to three.

#include "color/avx2_blend.hpp"
#include "color/pixel_ops.hpp"

namespace tambrelo::raster {
using namespace detail;

namespace members {

void blend_row_avx2(const std::uint32_t* src, std::uint32_t* dst, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    store4(dst + i, blend4(_mm256_cvtepu8_epi16(load4(src + i)), load4(dst + i)));
  }
  for (; i < n; ++i) dst[i] = detail::blend_pixel(src[i], dst[i]);
}

void blend_row_tinted_avx2(const std::uint32_t* src, std::uint32_t tint_color, std::uint32_t* dst,
                           std::size_t n) noexcept {
  const __m256i tint16 = broadcast4(tint_color);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256i tinted = mul_div255_lanes(_mm256_cvtepu8_epi16(load4(src + i)), tint16);
    store4(dst + i, blend4(tinted, load4(dst + i)));
  }
  for (; i < n; ++i) dst[i] = detail::blend_pixel(detail::tint_pixel(src[i], tint_color), dst[i]);
}

// The four running colours of a step are the running value plus 0, 1, 2 and
// 3 pixel steps, added one after another, as the single-pixel path does.
void blend_gouraud_span_avx2(std::uint32_t texel, FractionColor& running, const FractionColor& step, std::uint32_t* dst,
                             std::size_t n) noexcept {
  const __m256i texel16 = broadcast4(texel);
  const __m128 d = _mm_loadu_ps(step.data());
  __m128 c0 = _mm_loadu_ps(running.data());
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 c1 = _mm_add_ps(c0, d);
    const __m128 c2 = _mm_add_ps(c1, d);
    const __m128 c3 = _mm_add_ps(c2, d);
    // packs interleaves the 128-bit halves: (c0, c2 | c1, c3) back to order.
    const __m256i packed = _mm256_packs_epi32(bytes_of(_mm256_set_m128(c1, c0)), bytes_of(_mm256_set_m128(c3, c2)));
    const __m256i colour16 = _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0));
    store4(dst + i, blend4(mul_div255_lanes(texel16, colour16), load4(dst + i)));
    c0 = _mm_add_ps(c3, d);
  }
  _mm_storeu_ps(running.data(), c0);
  for (; i < n; ++i) detail::gouraud_pixel(texel, running, step, dst[i]);
}

}  // namespace members
}  // namespace tambrelo::raster
