#pragma once
// One triangle of a mesh as the rasteriser works on it: its working record,
// the exact fixed-point set-up (edge equations, fill rule, covered box), the
// per-row span solving by prepared reciprocals, and the colour and texture
// coordinate gradients.
//
// The scale K is 256 (fine, 8 sub-pixel bits) or 4 (coarse, 2 bits).
// Triangles with a non-finite position or a box wider or taller than 2^20
// pixels are not set up, so every product below fits in 64 bits.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "tambrelo/raster/color/blend.hpp"
#include "tambrelo/toolkit/geometry.hpp"

namespace tambrelo::raster {

inline constexpr std::int64_t kFineScale = 256;
inline constexpr std::int64_t kCoarseScale = 4;
inline constexpr float kLargestTriangleSide = 1048576.0f;  // 2^20 pixels

// A clip rectangle in whole pixels, ends exclusive, inside the surface.
struct PixelClip {
  std::uint64_t x0 = 0;
  std::uint64_t y0 = 0;
  std::uint64_t x1 = 0;
  std::uint64_t y1 = 0;
  constexpr bool empty() const { return !(x0 < x1 && y0 < y1); }
  constexpr bool operator==(const PixelClip&) const = default;
};

// min x and min y truncated, max x and max y rounded up, all clamped to the
// surface (NaN gives 0, values beyond the 64-bit range saturate).
PixelClip pixel_clip_of(const toolkit::Rect& clip, std::size_t width, std::size_t height) noexcept;

// Target rows [first, end) that a draw may write. Rows outside are still
// walked (every running value advances as it would), so the rows inside get
// exactly the pixels of a draw over the whole target.
struct RowWindow {
  std::uint64_t first = 0;
  std::uint64_t end = ~std::uint64_t{0};
  constexpr bool holds(std::int64_t y) const {
    return y >= 0 && static_cast<std::uint64_t>(y) >= first && static_cast<std::uint64_t>(y) < end;
  }
};

// The working record of one triangle, read by the kernels and the rectangle fills.
struct TriangleParams {
  PixelClip clip;
  RowWindow rows;
  std::array<FractionColor, 3> vertex_colors{};  // each channel / 255
  FractionColor texel{1.0f, 1.0f, 1.0f, 1.0f};
  FractionColor uniform_color{1.0f, 1.0f, 1.0f, 1.0f};
  std::array<toolkit::Pos2, 3> positions{};  // offset applied
  std::array<toolkit::Pos2, 3> uvs{};
  toolkit::Pos2 box_min;
  toolkit::Pos2 box_max;
  std::uint32_t texel_word = 0xFFFFFFFFu;
  std::uint32_t uniform_color_word = 0xFFFFFFFFu;
  std::uint32_t solid_color_word = 0xFFFFFFFFu;
};

// E(P) = (Xb - Xa)(Py - Ya) - (Yb - Ya)(Px - Xa), positive inside.
struct EdgeEquation {
  std::int64_t x_step = 0;  // from one pixel to the next on a row
  std::int64_t y_step = 0;  // from one row to the next
  std::int64_t value = 0;   // at the centre of the current row's first pixel
  constexpr bool operator==(const EdgeEquation&) const = default;
};

struct TriangleSetup {
  std::int64_t x0 = 0;  // covered pixel box, ends exclusive, inside the clip
  std::int64_t y0 = 0;
  std::int64_t x1 = 0;
  std::int64_t y1 = 0;
  float inverse_area = 0.0f;            // 1 / doubled area
  std::array<EdgeEquation, 3> edges{};  // E12, E20, E01
  std::array<std::int8_t, 3> biases{};  // 0 inclusive, -1 exclusive
};

// Fixed point of a coordinate: x * K truncated toward zero (saturating, NaN 0).
template <std::int64_t K>
std::int64_t to_fixed(float coordinate) noexcept;

// The set-up of a clockwise triangle, or nothing when it covers no pixel.
template <std::int64_t K>
std::optional<TriangleSetup> setup_triangle(const PixelClip& clip,
                                            const std::array<toolkit::Pos2, 3>& positions) noexcept;

extern template std::int64_t to_fixed<kFineScale>(float) noexcept;
extern template std::int64_t to_fixed<kCoarseScale>(float) noexcept;
extern template std::optional<TriangleSetup> setup_triangle<kFineScale>(const PixelClip&,
                                                                        const std::array<toolkit::Pos2, 3>&) noexcept;
extern template std::optional<TriangleSetup> setup_triangle<kCoarseScale>(const PixelClip&,
                                                                          const std::array<toolkit::Pos2, 3>&) noexcept;

__extension__ typedef unsigned __int128 Uint128;

// For each edge, |x step| (at least 1) and either a shift (a power of two)
// or a 128-bit reciprocal for exact division by multiplication.
struct EdgeDivisors {
  std::array<std::uint64_t, 3> divisor{};
  std::array<Uint128, 3> reciprocal{};
  std::array<std::uint8_t, 3> shift{};
  std::array<bool, 3> power_of_two{};
};

EdgeDivisors prepare_edge_divisors(const TriangleSetup& setup) noexcept;

// floor(n / divisor) of edge i, exactly, without a division.
std::uint64_t divide_by_edge(const EdgeDivisors& divisors, std::size_t edge, std::uint64_t n) noexcept;

// The covered pixels [start, end) of one row, relative to the box's x0: the
// x with value + x_step * x >= 0 for all three biased values.
std::optional<std::pair<std::int64_t, std::int64_t>> span_for_row(const std::array<std::int64_t, 3>& biased_values,
                                                                  const std::array<EdgeEquation, 3>& edges,
                                                                  std::int64_t row_length,
                                                                  const EdgeDivisors& divisors) noexcept;

// Gradients evaluated at the centres of pixels (x0, y0), (x0 + 1, y0) and
// (x0, y0 + 1) of the set-up, every product and sum rounded on its own. The
// running value is left at the row value; a span starting at s runs from the
// row value plus s pixel steps. uv_gradient uses lanes 0 and 1.
AttributeGradient colour_gradient(const TriangleSetup& setup, const std::array<FractionColor, 3>& colours,
                                  float inverse_area) noexcept;
AttributeGradient uv_gradient(const TriangleSetup& setup, const std::array<toolkit::Pos2, 3>& uvs,
                              float inverse_area) noexcept;

}  // namespace tambrelo::raster
