/*
 * Draws rectangles that arrive as two triangles. A pair first has to pass a test that its corners,
 * texture coordinates and colour form an upright rectangle. The clipped box then becomes a
 * half-open pixel range, and a plan adds the texture step per pixel and decides whether texels map
 * one to one onto pixels. Filling follows that plan row by row: a direct plan blends whole runs of
 * texels, any other samples the texture at each pixel. An empty range ends the work before a plan
 * exists.
 */
#include "tambrelo/raster/raster/rect.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "color/pixel_ops.hpp"
#include "tambrelo/base/saturating.hpp"
#include "tambrelo/raster/color/blend.hpp"

namespace tambrelo::raster {
namespace {

constexpr float kNearOne = 0.01f;

// floor(t) as an unsigned integer, negative (and NaN) giving 0.
std::uint64_t floor_unsigned(float t) { return saturating_cast<std::uint64_t>(std::floor(t)); }

// True when t lies within kNearOne of the middle of a texel: 3.505 passes, 3.52 does not. A NaN
// compares false and so fails.
bool near_texel_centre(float t) { return std::fabs(t - std::floor(t) - 0.5f) < kNearOne; }

}  // namespace

// Corners are matched by exact float equality, so a vertex only slightly off the box makes the
// pair an ordinary one. A box of zero width or height fails too, since three vertices then have
// only two corners to share.
bool detect_rect_pair(float min_x, float min_y, float max_x, float max_y, const std::array<ScreenVertex, 3>& first,
                      const std::array<ScreenVertex, 3>& second) noexcept {
  const std::pair<float, float> u = std::minmax({first[0].u, first[1].u, first[2].u});
  const std::pair<float, float> v = std::minmax({first[0].v, first[1].v, first[2].v});
  const float min_u = u.first, max_u = u.second, min_v = v.first, max_v = v.second;
  const std::uint32_t color = first[0].color;

  // Corner of a vertex: 2 (y at max) + (x at max); -1 when it is no corner,
  // or its texture coordinate or colour does not follow the corner.
  const auto corner = [&](const ScreenVertex& p) -> int {
    const bool at_max_x = p.x == max_x;
    const bool at_max_y = p.y == max_y;
    if (!(at_max_x || p.x == min_x) || !(at_max_y || p.y == min_y)) return -1;
    // Texture coordinates must grow with x and y, so a mirrored or rotated image is refused. A
    // constant coordinate passes, because its minimum and maximum are equal.
    if (p.u != (at_max_x ? max_u : min_u) || p.v != (at_max_y ? max_v : min_v)) return -1;
    if (p.color != color) return -1;
    return 2 * at_max_y + at_max_x;
  };
  const auto corner_set = [&](const std::array<ScreenVertex, 3>& t) -> unsigned {
    unsigned set = 0;
    for (const ScreenVertex& p : t) {
      const int c = corner(p);
      if (c < 0 || (set & (1u << c)) != 0) return 0;  // off a corner, or two on one
      set |= 1u << c;
    }
    return set;
  };
  const unsigned a = corner_set(first);
  const unsigned b = corner_set(second);
  // Example: corners {0,1,2} give 0b0111 and {1,2,3} give 0b1110; together they are 0b1111 and
  // they share 0b0110, a diagonal. Triangles 0b0111 and 0b1011 also reach all four corners but
  // share the side 0b0011, so they overlap and do not tile the box.
  if (a == 0 || b == 0 || (a | b) != 0xF) return false;
  const unsigned shared = a & b;
  return shared == 0b1001 || shared == 0b0110;  // the diagonal 0-3 or 1-2
}

std::optional<PixelRect> rect_pixel_bounds(const TriangleParams& params) noexcept {
  const auto bound = [](float t) { return saturating_cast<std::int64_t>(t + 0.5f); };
  PixelRect r{std::max(static_cast<std::int64_t>(params.clip.x0), bound(params.box_min.x)),
              std::max(static_cast<std::int64_t>(params.clip.y0), bound(params.box_min.y)),
              std::min(static_cast<std::int64_t>(params.clip.x1), bound(params.box_max.x)),
              std::min(static_cast<std::int64_t>(params.clip.y1), bound(params.box_max.y))};
  if (r.x1 - r.x0 < 1 || r.y1 - r.y0 < 1) return std::nullopt;
  return r;
}

std::optional<TexturedRectPlan> plan_textured_rect(const RasterTexture& texture,
                                                   const TriangleParams& params) noexcept {
  const std::optional<PixelRect> rect = rect_pixel_bounds(params);
  if (!rect) return std::nullopt;
  TexturedRectPlan plan;
  plan.rect = *rect;
  const auto [min_u, max_u] = std::minmax({params.uvs[0].x, params.uvs[1].x, params.uvs[2].x});
  const auto [min_v, max_v] = std::minmax({params.uvs[0].y, params.uvs[1].y, params.uvs[2].y});
  // A non-empty pixel range means box_max rounded above box_min, so for finite boxes the divisor
  // is positive.
  plan.du = (max_u - min_u) / (params.box_max.x - params.box_min.x);
  plan.dv = (max_v - min_v) / (params.box_max.y - params.box_min.y);
  // The half step samples at the pixel's middle. With box_min.x 2, x0 5, du 0.1 and min_u 0 the
  // start is 0.05 + 0.3 = 0.35. Where rounding put x0 left of the box, as with 2 for 2.4, the
  // negative distance is held at 0.
  plan.u_first = plan.du * 0.5f + (min_u + plan.du * std::max(static_cast<float>(rect->x0) - params.box_min.x, 0.0f));
  plan.v_first = plan.dv * 0.5f + (min_v + plan.dv * std::max(static_cast<float>(rect->y0) - params.box_min.y, 0.0f));

  // One texel per pixel, the first pixel on a texel centre, and (beyond
  // those) every copied run inside the texel array: a start just below 0 or
  // a step just short of one texel could otherwise read outside it.
  const float W = texture.width_f;
  const float H = texture.height_f;
  const float first_column = plan.u_first * W;
  const float first_row = plan.v_first * H;
  const auto width = static_cast<std::uint64_t>(rect->x1 - rect->x0);
  const auto height = static_cast<std::uint64_t>(rect->y1 - rect->y0);
  plan.direct = std::fabs(plan.du * W - 1.0f) < kNearOne && near_texel_centre(first_column) &&
                std::fabs(plan.dv * H - 1.0f) < kNearOne && floor_unsigned(max_u * W) < texture.width &&
                near_texel_centre(first_row) && floor_unsigned(max_v * H) < texture.height && first_column >= 0.0f &&
                first_row >= 0.0f;
  if (plan.direct) {
    plan.c0 = saturating_cast<std::size_t>(first_column);
    plan.r0 = saturating_cast<std::size_t>(first_row);
    // Testing c0 first keeps the unsigned subtraction from wrapping. With a texture 256 wide and
    // c0 250, a run of 6 fits and a run of 7 falls back to sampling.
    plan.direct = plan.c0 <= texture.width && width <= texture.width - plan.c0 && plan.r0 <= texture.height &&
                  height <= texture.height - plan.r0;
  }
  return plan;
}

void fill_rect_textured(SimdLevel level, const PixelSurface& target, const RasterTexture& texture,
                        const TriangleParams& params) noexcept {
  const std::optional<TexturedRectPlan> plan = plan_textured_rect(texture, params);
  if (!plan) return;
  const PixelRect& r = plan->rect;
  const auto x0 = static_cast<std::size_t>(r.x0);
  const auto x1 = static_cast<std::size_t>(r.x1);
  const std::uint32_t tint_color = params.uniform_color_word;
  if (plan->direct) {
    const std::size_t run = x1 - x0;
    for (std::int64_t y = r.y0; y < r.y1; ++y) {
      if (!params.rows.holds(y)) continue;
      // Counted from the rectangle's top and not from the first row drawn, so a row reads the same
      // texels whichever row window is in force.
      const std::size_t texel_row = plan->r0 + static_cast<std::size_t>(y - r.y0);
      const std::uint32_t* texels = texture.pixels.data() + texel_row * texture.width + plan->c0;
      blend_row_tinted(level, {texels, run}, tint_color, target.row(static_cast<std::size_t>(y), x0, x1));
    }
    return;
  }
  float v = plan->v_first;
  for (std::int64_t y = r.y0; y < r.y1; ++y) {
    if (!params.rows.holds(y)) {
      // Skipped rows still advance v; otherwise the rows below would sample too high in the
      // texture and the parts of a split layer would not match.
      v += plan->dv;
      continue;
    }
    float u = plan->u_first;
    for (std::uint32_t& p : target.row(static_cast<std::size_t>(y), x0, x1)) {
      p = detail::blend_pixel(detail::tint_pixel(sample_texture(texture, u, v), tint_color), p);
      u += plan->du;
    }
    v += plan->dv;
  }
}

}  // namespace tambrelo::raster
