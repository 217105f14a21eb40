// The public colour arithmetic, the scalar members and the choice of member.
// The scalar members use only baseline x86-64: four pixels per step in
// general registers, each pixel as four 16-bit lanes of a 64-bit word.

#include "tambrelo/raster/color/blend.hpp"

#include "color/pixel_ops.hpp"

namespace tambrelo::raster {
float fraction_of_byte(std::uint8_t b) noexcept { return detail::fraction(b); }

std::uint8_t byte_of_fraction(float c) noexcept { return static_cast<std::uint8_t>(detail::byte_of(c)); }

// Rounds x * y / 255 to the nearest byte without a division. With x = 255 and y = 128, t is 32640
// + 128 = 32768, and (32768 + 128) >> 8 gives back 128, so 255 acts as one.
std::uint8_t mul_div255(std::uint8_t x, std::uint8_t y) noexcept {
  return static_cast<std::uint8_t>(detail::mul_div255_lane(x, y));
}

std::uint32_t tint(std::uint32_t p, std::uint32_t q) noexcept { return detail::tint_pixel(p, q); }

std::uint32_t blend_over(std::uint32_t src, std::uint32_t dst) noexcept { return detail::blend_pixel(src, dst); }

namespace members {

void blend_row_scalar(const std::uint32_t* src, std::uint32_t* dst, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // The lane form has no branch on alpha yet gives blend_pixel's result: alpha 255 multiplies
    // dst by 0 and leaves src, alpha 0 multiplies by 255 and divides it away again. A pixel may
    // therefore fall in either loop without changing value.
    for (std::size_t k = 0; k < 4; ++k) dst[i + k] = detail::blend_lanes(src[i + k], dst[i + k]);
  }
  for (; i < n; ++i) dst[i] = detail::blend_pixel(src[i], dst[i]);
}

void blend_row_tinted_scalar(const std::uint32_t* src, std::uint32_t tint_color, std::uint32_t* dst,
                             std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (std::size_t k = 0; k < 4; ++k) {
      // The tint comes first because it also scales alpha, and the blend takes its weight from
      // that tinted alpha.
      dst[i + k] = detail::blend_lanes(detail::tint_pixel(src[i + k], tint_color), dst[i + k]);
    }
  }
  for (; i < n; ++i) dst[i] = detail::blend_pixel(detail::tint_pixel(src[i], tint_color), dst[i]);
}

void blend_gouraud_span_scalar(std::uint32_t texel, FractionColor& running, const FractionColor& step,
                               std::uint32_t* dst, std::size_t n) noexcept {
  // Each pixel adds step to running, so on return running holds the colour for pixel n and a
  // caller could carry on from there.
  for (std::size_t i = 0; i < n; ++i) detail::gouraud_pixel(texel, running, step, dst[i]);
}

}  // namespace members

void blend_row(SimdLevel level, std::span<const std::uint32_t> src, std::span<std::uint32_t> dst) noexcept {
  // The shorter span sets the length, so neither is read or written past its end; surplus pixels
  // of dst stay as they were.
  const std::size_t n = src.size() < dst.size() ? src.size() : dst.size();
  // The level must be one the CPU can run, as nothing here tests it.
  switch (level) {
    case SimdLevel::Avx2: return members::blend_row_avx2(src.data(), dst.data(), n);
    case SimdLevel::Sse41: return members::blend_row_sse41(src.data(), dst.data(), n);
    case SimdLevel::Scalar: break;
  }
  members::blend_row_scalar(src.data(), dst.data(), n);
}

void blend_row_tinted(SimdLevel level, std::span<const std::uint32_t> src, std::uint32_t tint_color,
                      std::span<std::uint32_t> dst) noexcept {
  const std::size_t n = src.size() < dst.size() ? src.size() : dst.size();
  switch (level) {
    case SimdLevel::Avx2: return members::blend_row_tinted_avx2(src.data(), tint_color, dst.data(), n);
    case SimdLevel::Sse41: return members::blend_row_tinted_sse41(src.data(), tint_color, dst.data(), n);
    case SimdLevel::Scalar: break;
  }
  members::blend_row_tinted_scalar(src.data(), tint_color, dst.data(), n);
}

void blend_gouraud_span(SimdLevel level, std::uint32_t texel, AttributeGradient& gradient,
                        std::span<std::uint32_t> dst) noexcept {
  // Works on gradient.running, which the caller must have set to the first pixel's colour; the row
  // fields are not used.
  switch (level) {
    case SimdLevel::Avx2:
      return members::blend_gouraud_span_avx2(texel, gradient.running, gradient.pixel_step, dst.data(), dst.size());
    case SimdLevel::Sse41:
      return members::blend_gouraud_span_sse41(texel, gradient.running, gradient.pixel_step, dst.data(), dst.size());
    case SimdLevel::Scalar: break;
  }
  members::blend_gouraud_span_scalar(texel, gradient.running, gradient.pixel_step, dst.data(), dst.size());
}

}  // namespace tambrelo::raster
