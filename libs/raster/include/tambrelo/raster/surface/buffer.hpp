#pragma once
// The renderer's pixel: one 32-bit word of premultiplied bytes c0, c1, c2,
// alpha in memory order (alpha is the word's top byte on little-endian).
// c0..c2 are red, green, blue in the toolkit's order, or blue, green, red when
// the renderer exchanges red and blue; the word then reads
// alpha << 24 | red << 16 | green << 8 | blue, the presenter's format.
// Colours are exchanged once, where they enter the renderer.

#include <cstddef>
#include <cstdint>
#include <span>

#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/toolkit/color.hpp"

namespace tambrelo::raster {

struct TriangleParams;

constexpr std::uint32_t pack_pixel(std::uint8_t c0, std::uint8_t c1, std::uint8_t c2, std::uint8_t alpha) noexcept {
  return std::uint32_t{c0} | std::uint32_t{c1} << 8 | std::uint32_t{c2} << 16 | std::uint32_t{alpha} << 24;
}

constexpr std::uint8_t pixel_channel(std::uint32_t pixel, unsigned channel) noexcept {
  return static_cast<std::uint8_t>(pixel >> (8 * channel));
}

constexpr std::uint8_t pixel_alpha(std::uint32_t pixel) noexcept { return pixel_channel(pixel, 3); }

// Exchanges bytes 0 and 2.
constexpr std::uint32_t exchange_red_blue(std::uint32_t pixel) noexcept {
  return (pixel & 0xFF00FF00u) | (pixel & 0x000000FFu) << 16 | (pixel & 0x00FF0000u) >> 16;
}

// A toolkit colour as the renderer stores it.
constexpr std::uint32_t pixel_from_color(toolkit::Color32 color, bool swap_red_blue) noexcept {
  std::uint32_t word = pack_pixel(color.r, color.g, color.b, color.a);
  return swap_red_blue ? exchange_red_blue(word) : word;
}

// Which member of the drawing routines runs; chosen once by the owner.
enum class SimdLevel : std::uint8_t { Scalar = 0, Sse41 = 1, Avx2 = 2 };

// AVX2 when SSE4.1 and AVX2 (with the OS's YMM state) are both usable under
// the tier ceiling, SSE4.1 when only it is, scalar otherwise.
SimdLevel simd_level_for(const CpuFeatures& features, SimdTier ceiling) noexcept;
// The level for a renderer built now: this processor, under the process's
// tier ceiling (tests lower it with set_simd_tier_ceiling).
SimdLevel detect_simd_level() noexcept;
// Whether this processor can run the level's members at all.
bool simd_level_supported(SimdLevel level) noexcept;
const char* simd_level_name(SimdLevel level) noexcept;

// A borrowed view of a caller's pixel buffer: rows top to bottom, each
// `width` pixels, with no gap between rows. Every row access is checked
// against len, so a surface smaller than width x height stops instead of
// writing past its buffer.
class PixelSurface {
 public:
  // Stops on a zero width or height.
  PixelSurface(std::uint32_t* pixels, std::size_t len, std::size_t width, std::size_t height) noexcept;

  std::uint32_t* pixels;
  std::size_t len;
  std::size_t width;
  std::size_t height;
  std::size_t max_x;
  std::size_t max_y;

  // Pixels x_begin..x_end (exclusive) of row y.
  std::span<std::uint32_t> row(std::size_t y, std::size_t x_begin, std::size_t x_end) const noexcept;
  std::span<std::uint32_t> row(std::size_t y) const noexcept { return row(y, 0, width); }

  // The rectangle of the params' box (see rect_pixel_bounds) set to the
  // solid colour word, or that word laid over each of its pixels.
  void fill_rect_opaque(SimdLevel level, const TriangleParams& params) const noexcept;
  void fill_rect_blended(SimdLevel level, const TriangleParams& params) const noexcept;
};

}  // namespace tambrelo::raster
