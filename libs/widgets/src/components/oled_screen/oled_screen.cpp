/*
 * Paints gradient areas, glowing lines, dots, radial glows and a highlight along a top edge,
 * mostly as meshes with a colour per vertex. Areas and lines take their colours from oled_ramp by
 * point index, and a glowing line is two glow_line_mesh passes on top of each other. Nothing is
 * kept between calls, and the mesh painters draw nothing when their coordinates are not finite.
 * The OledScreen setters leave the object alone and return a changed copy.
 */
#include "tambrelo/widgets/components/oled_screen/oled_screen.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/widgets/primitives/area_mesh.hpp"
#include "tambrelo/widgets/primitives/fade.hpp"
#include "tambrelo/widgets/primitives/ribbon_mesh.hpp"

namespace tambrelo::widgets {
namespace {

using toolkit::Color32;
using toolkit::Mesh;
using toolkit::Pos2;
using toolkit::Vec2;

constexpr float kShortSegment = 1e-4f;
// At or below this opacity nothing is drawn: 0.002 of 255 is only about half a step.
constexpr float kMinAlpha = 0.002f;

bool all_finite(std::span<const Pos2> points) {
  return std::all_of(points.begin(), points.end(), [](Pos2 p) { return p.is_finite(); });
}

// A NaN counts as the range's lower bound.
float clamp_unit(float x) { return std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f); }

// Non-finite or negative sizes count as 0.
float size_or_zero(float x) { return std::max(finite_or(x, 0.0f), 0.0f); }

// Works in float because b - a can be negative: from 200 to 100 at x = 0.25 gives -25 + 200 = 175.
std::uint8_t ramp_channel(std::uint8_t a, std::uint8_t b, float x) {
  float v = std::round((static_cast<float>(b) - static_cast<float>(a)) * x + static_cast<float>(a));
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

// The unit normal (-dy, dx) of a segment; straight up for one too short to
// have a direction.
Vec2 segment_normal(Pos2 from, Pos2 to) {
  Vec2 d = to - from;
  float len = d.length();
  // Written as a negated >= so that a NaN length also takes this branch and is not divided by.
  if (!(len >= kShortSegment)) {
    return {0.0f, -1.0f};
  }
  return Vec2{-d.y, d.x} / len;
}

// Needs count >= 2, or it divides by zero; both callers return early for fewer points. Index 1 of
// 5 gives 0.25.
float ramp_position(std::size_t i, std::size_t count) { return static_cast<float>(i) / static_cast<float>(count - 1); }

}  // namespace

OledScreen OledScreen::corner_radius(float value) const {
  OledScreen out = *this;
  // NaN or infinity leaves the current radius in place, while a finite value is clamped into
  // range.
  if (std::isfinite(value)) {
    out.radius = std::clamp(value, 0.0f, kOledMaxCornerRadius);
  }
  return out;
}

OledScreen OledScreen::energy(float level) const {
  OledScreen out = *this;
  if (std::isfinite(level)) {
    out.glow_energy = std::clamp(level, 0.0f, 1.0f);
  }
  return out;
}

// Mixes all four channels, alpha included. An x outside 0 to 1 gives the nearer end colour, and
// NaN gives a.
Color32 oled_ramp(Color32 a, Color32 b, float x) {
  x = clamp_unit(x);
  return Color32::from_rgba_unmultiplied(ramp_channel(a.r, b.r, x), ramp_channel(a.g, b.g, x),
                                         ramp_channel(a.b, b.b, x), ramp_channel(a.a, b.a, x));
}

// Fills between the points and baseline_y, with top_alpha along the points and bottom_alpha along
// the baseline. The ramp advances by index, not by distance, so unevenly spaced points stretch the
// gradient.
void paint_oled_area(toolkit::Painter& painter, std::span<const Pos2> points, float baseline_y, Color32 a, Color32 b,
                     float top_alpha, float bottom_alpha) {
  const std::size_t n = points.size();
  if (n < 2 || !all_finite(points) || !std::isfinite(baseline_y)) {
    return;
  }
  top_alpha = clamp_unit(top_alpha);
  bottom_alpha = clamp_unit(bottom_alpha);
  LinearFade top{top_alpha};
  LinearFade bottom{bottom_alpha};
  painter.mesh(detail::area_mesh(points, baseline_y, [&](std::size_t i) {
    Color32 c = oled_ramp(a, b, ramp_position(i, n));
    return std::pair{top(c), bottom(c)};
  }));
}

void glow_line_mesh(toolkit::Painter& painter, std::span<const Pos2> points, Color32 a, Color32 b, float half_width,
                    float feather, float alpha) {
  const std::size_t n = points.size();
  // The negated comparison rejects a NaN alpha as well as one too faint to see.
  if (n < 2 || !(alpha > kMinAlpha) || !all_finite(points)) {
    return;
  }
  alpha = std::min(alpha, 1.0f);
  half_width = size_or_zero(half_width);
  // Both widths are measured from the centre line, so the feather is added to half_width.
  const float outer = half_width + size_or_zero(feather);
  LinearFade fade{alpha};
  painter.mesh(detail::ribbon_mesh(points, half_width, outer, segment_normal,
                                   [&](std::size_t i) { return fade(oled_ramp(a, b, ramp_position(i, n))); }));
}

// Paints a wide faint pass first and the bright core over it. A width of 2 gives a core of 0.84,
// under which lies a half width of 0.588 with a feather of 4.4 at 24% of alpha. A width of 1 would
// give 0.42, so the core is raised to 0.45 to keep thin lines visible.
void paint_oled_glow_line(toolkit::Painter& painter, std::span<const Pos2> points, Color32 a, Color32 b, float width,
                          float alpha) {
  if (points.size() < 2) {
    return;
  }
  width = size_or_zero(width);
  const float core = std::max(0.42f * width, 0.45f);
  glow_line_mesh(painter, points, a, b, 0.7f * core, 2.2f * width, 0.24f * alpha);
  glow_line_mesh(painter, points, a, b, core, 0.9f, alpha);
}

// With glow, the colour shows only in the two halos around a white centre; without it, there is a
// single dimmer and smaller disc.
void paint_oled_dot(const OledDotContext& dot, float x, float y, float radius, Color32 color) {
  if (dot.glow) {
    dot.painter.circle_filled({x, y}, 2.4f * radius, color.linear_multiply(0.16f));
    dot.painter.circle_filled({x, y}, 1.4f * radius, color.linear_multiply(0.42f));
    dot.painter.circle_filled({x, y}, radius, toolkit::WHITE);
  } else {
    dot.painter.circle_filled({x, y}, 0.8f * radius, color.linear_multiply(0.5f));
  }
}

// Builds a disc that fades to transparent at radius: a centre vertex, an inner ring at 0.52 of the
// radius and an outer ring. With 28 segments that makes 57 vertices and 84 triangles, which
// matches the reserved sizes.
void paint_oled_glow(toolkit::Painter& painter, float x, float y, float radius, Color32 color, float intensity) {
  if (!(radius > 1.0f) || !(intensity > kMinAlpha) || !std::isfinite(radius) || !std::isfinite(x) ||
      !std::isfinite(y)) {
    return;
  }
  constexpr std::uint32_t kSegments = 28;
  const float m = std::min(intensity, 1.0f);
  const Pos2 centre{x, y};
  const Color32 inner_color = color.linear_multiply(0.16f * m);
  Mesh mesh;
  mesh.vertices.reserve(1 + 2 * kSegments);
  mesh.indices.reserve(9 * kSegments);
  mesh.colored_vertex(centre, color.linear_multiply(0.44f * m));
  for (std::uint32_t i = 0; i < kSegments; ++i) {
    float angle = static_cast<float>(i) / static_cast<float>(kSegments) * 2.0f * std::numbers::pi_v<float>;
    Vec2 dir{std::cos(angle), std::sin(angle)};
    mesh.colored_vertex(centre + dir * (0.52f * radius), inner_color);
    mesh.colored_vertex(centre + dir * radius, toolkit::TRANSPARENT);
  }
  for (std::uint32_t i = 0; i < kSegments; ++i) {
    // Vertex 0 is the centre, and each segment adds its inner and outer vertex as a pair. The last
    // segment wraps round to the first pair: i = 27 has 55 and 56, and next is 1.
    std::uint32_t inner = 2 * i + 1;
    std::uint32_t outer = 2 * i + 2;
    std::uint32_t next = i + 1 < kSegments ? inner + 2 : 1;
    mesh.add_triangle(0, inner, next);
    mesh.add_triangle(inner, outer, next);
    mesh.add_triangle(next, outer, next + 1);
  }
  painter.mesh(std::move(mesh));
}

void paint_oled_sheen(toolkit::Painter& painter, toolkit::Rect rect, Color32 color, float intensity) {
  if (!(intensity > kMinAlpha) || !rect.is_finite()) {
    return;
  }
  const float width = rect.width();
  const float inset = std::clamp(0.08f * width, 8.0f, 18.0f);
  // Skips rects too narrow for a visible line: at width 20 the inset is raised to 8, and 2 * 8 + 4
  // = 20 leaves too little.
  if (width <= 2.0f * inset + 4.0f) {
    return;
  }
  const float y = rect.min.y + 1.0f;
  const float left = rect.min.x + inset;
  const float right = rect.max.x - inset;
  const float centre = rect.center().x;
  const Color32 lit = color.linear_multiply(std::min(intensity, 1.0f));
  Mesh mesh;
  mesh.vertices.reserve(6);
  mesh.indices.reserve(12);
  // Three columns of two vertices, 1.1 apart in y, so 0 and 1 are the left end, 2 and 3 the
  // centre, 4 and 5 the right end. Transparent ends make the line fade out both ways.
  for (auto [x, c] :
       {std::pair{left, toolkit::TRANSPARENT}, std::pair{centre, lit}, std::pair{right, toolkit::TRANSPARENT}}) {
    mesh.colored_vertex({x, y - 0.55f}, c);
    mesh.colored_vertex({x, y + 0.55f}, c);
  }
  mesh.add_triangle(0, 1, 2);
  mesh.add_triangle(1, 3, 2);
  mesh.add_triangle(2, 3, 4);
  mesh.add_triangle(3, 5, 4);
  painter.mesh(std::move(mesh));
}

}  // namespace tambrelo::widgets
