// The scalar row fills and the rectangle fills of a surface. The scalar
// members use the baseline x86-64 instructions only.

#include "tambrelo/raster/surface/fill.hpp"

#include <emmintrin.h>

#include "color/pixel_ops.hpp"
#include "tambrelo/raster/mesh/triangle.hpp"
#include "tambrelo/raster/raster/rect.hpp"

namespace tambrelo::raster {

namespace members {

// Eight pixels per step, two 16-byte stores, on rows of eight or more. The
// SSE4.1 level needs nothing beyond these baseline stores and shares it.
void fill_row_opaque_scalar(std::uint32_t* dst, std::size_t n, std::uint32_t color) noexcept {
  std::size_t i = 0;
  // Unaligned stores let a row start at any pixel. For n = 11 the loop writes 8 pixels and the
  // tail below writes 3.
  if (n >= 8) {
    const __m128i c = _mm_set1_epi32(static_cast<int>(color));
    for (; i + 8 <= n; i += 8) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), c);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4), c);
    }
  }
  for (; i < n; ++i) dst[i] = color;
}

void fill_row_opaque_sse41(std::uint32_t* dst, std::size_t n, std::uint32_t color) noexcept {
  fill_row_opaque_scalar(dst, n, color);
}

// Groups of four go through blend_lanes and up to three leftovers through blend_pixel, so both
// must give the same result or the row's end would show a seam.
void fill_row_blended_scalar(std::uint32_t* dst, std::size_t n, std::uint32_t color) noexcept {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (std::size_t k = 0; k < 4; ++k) dst[i + k] = detail::blend_lanes(color, dst[i + k]);
  }
  for (; i < n; ++i) dst[i] = detail::blend_pixel(color, dst[i]);
}

}  // namespace members

// The level is not checked against the CPU here; callers must pass a supported one, or the member
// may hit an illegal instruction. Scalar and values outside the enum reach the last line.
void fill_row_opaque(SimdLevel level, std::uint32_t* dst, std::size_t n, std::uint32_t color) noexcept {
  switch (level) {
    case SimdLevel::Avx2: return members::fill_row_opaque_avx2(dst, n, color);
    case SimdLevel::Sse41: return members::fill_row_opaque_sse41(dst, n, color);
    case SimdLevel::Scalar: break;
  }
  members::fill_row_opaque_scalar(dst, n, color);
}

void fill_row_blended(SimdLevel level, std::uint32_t* dst, std::size_t n, std::uint32_t color) noexcept {
  switch (level) {
    case SimdLevel::Avx2: return members::fill_row_blended_avx2(dst, n, color);
    case SimdLevel::Sse41: return members::fill_row_blended_sse41(dst, n, color);
    case SimdLevel::Scalar: break;
  }
  members::fill_row_blended_scalar(dst, n, color);
}

namespace {

// Shared walk of both rectangle fills; the function passed in decides how each row is written. The
// bounds are half-open, so x1 and y1 are not painted.
void fill_rect_rows(const PixelSurface& surface, const TriangleParams& params, SimdLevel level,
                    void (*fill)(SimdLevel, std::uint32_t*, std::size_t, std::uint32_t) noexcept) {
  const std::optional<PixelRect> r = rect_pixel_bounds(params);
  if (!r) return;
  for (std::int64_t y = r->y0; y < r->y1; ++y) {
    // Rows outside params.rows are skipped before a span is taken, leaving their pixels untouched.
    if (!params.rows.holds(y)) continue;
    // The casts turn a negative bound into a huge one, which the check in surface.row refuses, so
    // the bounds must already be clipped to the surface.
    const auto span =
        surface.row(static_cast<std::size_t>(y), static_cast<std::size_t>(r->x0), static_cast<std::size_t>(r->x1));
    fill(level, span.data(), span.size(), params.solid_color_word);
  }
}

}  // namespace

// Overwrites without reading the destination, so it suits only colours that hide what lies
// beneath.
void PixelSurface::fill_rect_opaque(SimdLevel level, const TriangleParams& params) const noexcept {
  fill_rect_rows(*this, params, level, fill_row_opaque);
}

// Reads each destination pixel and blends over it once per call, so painting the same rows twice
// can change the result.
void PixelSurface::fill_rect_blended(SimdLevel level, const TriangleParams& params) const noexcept {
  fill_rect_rows(*this, params, level, fill_row_blended);
}

}  // namespace tambrelo::raster
