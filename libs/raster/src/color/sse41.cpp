// The SSE4.1 members of the row routines (compiled with -msse4.1).

#include "color/sse41_blend.hpp"

namespace tambrelo::raster::members {

void blend_row_sse41(const std::uint32_t* src, std::uint32_t* dst, std::size_t n) noexcept {
  detail::blend_row_sse41_steps(src, dst, n);
}

void blend_row_tinted_sse41(const std::uint32_t* src, std::uint32_t tint_color, std::uint32_t* dst,
                            std::size_t n) noexcept {
  detail::blend_row_tinted_sse41_steps(src, tint_color, dst, n);
}

// Two pixels per step: the running colour for the second pixel is the first
// plus one step, and the next pair starts one step after that.
void blend_gouraud_span_sse41(std::uint32_t texel, FractionColor& running, const FractionColor& step,
                              std::uint32_t* dst, std::size_t n) noexcept {
  const __m128i texel16 = detail::broadcast2_sse41(texel);
  const __m128 d = _mm_loadu_ps(step.data());
  __m128 c0 = _mm_loadu_ps(running.data());
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m128 c1 = _mm_add_ps(c0, d);
    const __m128i colour16 = _mm_packs_epi32(detail::bytes_of_sse41(c0), detail::bytes_of_sse41(c1));
    const __m128i out16 = detail::mul_div255_sse41(texel16, colour16);
    detail::store2_sse41(dst + i, detail::blend2_sse41(out16, detail::load2_sse41(dst + i)));
    c0 = _mm_add_ps(c1, d);
  }
  _mm_storeu_ps(running.data(), c0);
  if (i < n) detail::gouraud_pixel(texel, running, step, dst[i]);
}

}  // namespace tambrelo::raster::members
