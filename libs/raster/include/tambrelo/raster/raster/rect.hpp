#pragma once
// The rectangle fast path: two consecutive triangles that make up an
// axis-aligned rectangle are filled in one go, covering the pixels the two
// triangles would (centres above the box's min and at most its max), and a
// textured rectangle at one texel per pixel is copied texel row by texel row.

#include <array>
#include <cstdint>
#include <optional>

#include "tambrelo/raster/mesh/triangle.hpp"
#include "tambrelo/raster/surface/buffer.hpp"
#include "tambrelo/raster/surface/screen_mesh.hpp"
#include "tambrelo/raster/texture/texture.hpp"

namespace tambrelo::raster {

// Whole pixels, ends exclusive.
struct PixelRect {
  std::int64_t x0 = 0;
  std::int64_t y0 = 0;
  std::int64_t x1 = 0;
  std::int64_t y1 = 0;
  constexpr bool operator==(const PixelRect&) const = default;
};

// Whether the pair (vertices with the offset applied) is an axis-aligned
// rectangle of the first triangle's box, split along a diagonal, with one
// colour word and texture coordinates that follow its corners. Exact
// binary32 comparisons; a NaN anywhere fails.
bool detect_rect_pair(float min_x, float min_y, float max_x, float max_y, const std::array<ScreenVertex, 3>& first,
                      const std::array<ScreenVertex, 3>& second) noexcept;

// truncate(min + 0.5) to truncate(max + 0.5) on both axes, within the clip;
// nothing when no pixel is left.
std::optional<PixelRect> rect_pixel_bounds(const TriangleParams& params) noexcept;

// How a textured rectangle is drawn: its pixels, the texture steps per pixel,
// the coordinate at the first pixel's centre, and whether the texels are
// copied (from column c0 of row r0) instead of sampled.
struct TexturedRectPlan {
  PixelRect rect;
  float du = 0.0f;
  float dv = 0.0f;
  float u_first = 0.0f;
  float v_first = 0.0f;
  bool direct = false;
  std::size_t c0 = 0;
  std::size_t r0 = 0;
};

std::optional<TexturedRectPlan> plan_textured_rect(const RasterTexture& texture, const TriangleParams& params) noexcept;

// Every pixel p of the rectangle becomes blend_over(texel tinted by the
// uniform colour word, p).
void fill_rect_textured(SimdLevel level, const PixelSurface& target, const RasterTexture& texture,
                        const TriangleParams& params) noexcept;

}  // namespace tambrelo::raster
