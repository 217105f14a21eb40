#include "ui/foundation/wash.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/widgets/primitives/area_mesh.hpp"
#include "tambrelo/widgets/primitives/ribbon_mesh.hpp"

namespace tambrelo::ui {
namespace {

using toolkit::Color32;
using toolkit::Pos2;
using toolkit::Vec2;

// With t in 0..1 the mixed value lies between a and b, so it is never
// negative and rounding halves away from zero is adding a half and
// truncating; in double precision the sum is exact.
std::uint8_t mix_byte(std::uint8_t a, std::uint8_t b, float t) {
  const float fa = static_cast<float>(a);
  const float v = (static_cast<float>(b) - fa) * t + fa;
  return static_cast<std::uint8_t>(static_cast<double>(v) + 0.5);
}

// The unit normal (-dy, dx) of a segment; straight up for one of length
// 0.0001 or less.
Vec2 segment_normal(Pos2 from, Pos2 to) {
  const Vec2 d = to - from;
  const float len = std::sqrt(d.x * d.x + d.y * d.y);
  if (!(len > 1e-4f)) {
    return {0.0f, -1.0f};
  }
  return Vec2{-d.y / len, d.x / len};
}

// Position i of n along the line, 0 at the first point and 1 at the last.
float along(std::size_t i, std::size_t n) { return static_cast<float>(i) / static_cast<float>(n - 1); }

// The alpha byte of an opacity, coded before any cast: NaN gives 0.
std::uint8_t opacity_byte(float opacity) {
  if (std::isnan(opacity)) {
    return 0;
  }
  return static_cast<std::uint8_t>(std::round(std::clamp(opacity, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

Color32 color_with_alpha_byte(Color32 c, std::uint8_t alpha) {
  return Color32::from_rgba_unmultiplied(c.r, c.g, c.b, alpha);
}

Color32 mix_color(Color32 from, Color32 to, float t) {
  if (std::isnan(t)) {
    return toolkit::TRANSPARENT;
  }
  t = std::clamp(t, 0.0f, 1.0f);
  return Color32::from_rgba_unmultiplied(mix_byte(from.r, to.r, t), mix_byte(from.g, to.g, t),
                                         mix_byte(from.b, to.b, t), mix_byte(from.a, to.a, t));
}

Color32 color_with_alpha(Color32 color, float opacity) { return color_with_alpha_byte(color, opacity_byte(opacity)); }

void paint_gradient_rect(toolkit::Painter& painter, toolkit::Rect rect, Color32 top_left, Color32 top_right,
                         Color32 bottom_right, Color32 bottom_left) {
  if (!(rect.width() > 1.0f) || !(rect.height() > 1.0f)) {
    return;
  }
  toolkit::Mesh mesh;
  mesh.vertices.reserve(4);
  mesh.indices.reserve(6);
  mesh.colored_vertex(rect.min, top_left);
  mesh.colored_vertex({rect.max.x, rect.min.y}, top_right);
  mesh.colored_vertex(rect.max, bottom_right);
  mesh.colored_vertex({rect.min.x, rect.max.y}, bottom_left);
  mesh.add_triangle(0, 1, 2);
  mesh.add_triangle(0, 2, 3);
  painter.mesh(std::move(mesh));
}

void paint_feathered_line(toolkit::Painter& painter, std::span<const Pos2> points, Color32 start, Color32 end,
                          float core_half_width, float feather_width, float opacity) {
  const std::size_t n = points.size();
  // A NaN opacity paints nothing, as an alpha of 0 would.
  if (n < 2 || !(opacity > 0.002f)) {
    return;
  }
  const auto core_alpha = static_cast<std::uint8_t>(std::round(std::min(opacity, 1.0f) * 255.0f));
  painter.mesh(widgets::detail::ribbon_mesh(
      points, core_half_width, core_half_width + feather_width, segment_normal,
      [&](std::size_t i) { return color_with_alpha_byte(mix_color(start, end, along(i, n)), core_alpha); }));
}

void paint_area_under_line(toolkit::Painter& painter, std::span<const Pos2> points, float baseline_y, Color32 start,
                           Color32 end, float top_opacity, float bottom_opacity) {
  const std::size_t n = points.size();
  if (n < 2) {
    return;
  }
  const std::uint8_t top = opacity_byte(top_opacity);
  const std::uint8_t bottom = opacity_byte(bottom_opacity);
  painter.mesh(widgets::detail::area_mesh(points, baseline_y, [&](std::size_t i) {
    const Color32 c = mix_color(start, end, along(i, n));
    return std::pair{color_with_alpha_byte(c, top), color_with_alpha_byte(c, bottom)};
  }));
}

}  // namespace tambrelo::ui
