#pragma once
// Premultiplied colour arithmetic on pixel words, and the row routines the
// drawing code runs in its inner loops. Every routine has a scalar, an SSE4.1
// and an AVX2 member; all three give the same bytes, they differ only in how
// many pixels one step handles. The caller passes its owner's level; a level
// the processor lacks must never be passed.

#include <array>
#include <cstdint>
#include <span>

#include "tambrelo/raster/surface/buffer.hpp"

namespace tambrelo::raster {

// Four binary32 channels in pixel order, nominally 0..1.
using FractionColor = std::array<float, 4>;

// A colour interpolated across a triangle: the step per pixel and per row,
// the value at the current row's start and the value at the current pixel.
struct AttributeGradient {
  FractionColor pixel_step{};
  FractionColor row_step{};
  FractionColor row_value{};
  FractionColor running{};
};

// b / 255 (a division: the reciprocal rounds differently).
float fraction_of_byte(std::uint8_t b) noexcept;
// clamp(c, 0, 1) * 255 + 0.5, truncated; NaN gives 0.
std::uint8_t byte_of_fraction(float c) noexcept;
// x * y / 255 rounded to nearest (no tie occurs).
std::uint8_t mul_div255(std::uint8_t x, std::uint8_t y) noexcept;
// Each channel, alpha included, multiplied by q's through mul_div255.
std::uint32_t tint(std::uint32_t p, std::uint32_t q) noexcept;
// Source over destination, premultiplied, every sum saturating at 255.
std::uint32_t blend_over(std::uint32_t src, std::uint32_t dst) noexcept;

// dst[i] = blend_over(src[i], dst[i]) over the common length.
void blend_row(SimdLevel level, std::span<const std::uint32_t> src, std::span<std::uint32_t> dst) noexcept;
// dst[i] = blend_over(tint(src[i], tint_color), dst[i]) over the common length.
void blend_row_tinted(SimdLevel level, std::span<const std::uint32_t> src, std::uint32_t tint_color,
                      std::span<std::uint32_t> dst) noexcept;
// For each pixel in order: the texel tinted by the bytes of the running
// colour, laid over dst; then the running colour grows by the pixel step
// (one binary32 addition per pixel, so every member sees the same colours).
// On return the running colour is the one after the last pixel.
void blend_gouraud_span(SimdLevel level, std::uint32_t texel, AttributeGradient& gradient,
                        std::span<std::uint32_t> dst) noexcept;

// The members, for callers that hold their level's function and for tests.
namespace members {
void blend_row_scalar(const std::uint32_t* src, std::uint32_t* dst, std::size_t n) noexcept;
void blend_row_sse41(const std::uint32_t* src, std::uint32_t* dst, std::size_t n) noexcept;
void blend_row_avx2(const std::uint32_t* src, std::uint32_t* dst, std::size_t n) noexcept;
void blend_row_tinted_scalar(const std::uint32_t* src, std::uint32_t tint, std::uint32_t* dst, std::size_t n) noexcept;
void blend_row_tinted_sse41(const std::uint32_t* src, std::uint32_t tint, std::uint32_t* dst, std::size_t n) noexcept;
void blend_row_tinted_avx2(const std::uint32_t* src, std::uint32_t tint, std::uint32_t* dst, std::size_t n) noexcept;
void blend_gouraud_span_scalar(std::uint32_t texel, FractionColor& running, const FractionColor& step,
                               std::uint32_t* dst, std::size_t n) noexcept;
void blend_gouraud_span_sse41(std::uint32_t texel, FractionColor& running, const FractionColor& step,
                              std::uint32_t* dst, std::size_t n) noexcept;
void blend_gouraud_span_avx2(std::uint32_t texel, FractionColor& running, const FractionColor& step, std::uint32_t* dst,
                             std::size_t n) noexcept;
}  // namespace members

}  // namespace tambrelo::raster
