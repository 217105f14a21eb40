// The SSE4.1 blended row fill (compiled with -msse4.1); the opaque fill
// shares the scalar member's baseline stores.

#include "color/sse41_blend.hpp"
#include "tambrelo/raster/surface/fill.hpp"

namespace tambrelo::raster::members {

// Alpha 0 only adds, four pixels per step; otherwise two per step.
void fill_row_blended_sse41(std::uint32_t* dst, std::size_t n, std::uint32_t color) noexcept {
  std::size_t i = 0;
  if ((color >> 24) == 0) {
    const __m128i c = _mm_set1_epi32(static_cast<int>(color));
    for (; i + 4 <= n; i += 4) {
      auto* p = reinterpret_cast<__m128i*>(dst + i);
      _mm_storeu_si128(p, _mm_adds_epu8(_mm_loadu_si128(p), c));
    }
  } else {
    const __m128i c16 = detail::broadcast2_sse41(color);
    for (; i + 2 <= n; i += 2) detail::store2_sse41(dst + i, detail::blend2_sse41(c16, detail::load2_sse41(dst + i)));
  }
  for (; i < n; ++i) dst[i] = detail::blend_pixel(color, dst[i]);
}

}  // namespace tambrelo::raster::members
