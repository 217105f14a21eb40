#pragma once
// A polyline drawn as a ribbon with a solid core and transparent feathered
// edges, shared by the OLED glow line and the interface's feathered line.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "tambrelo/toolkit/shape.hpp"

namespace tambrelo::widgets::detail {

// Where an inner point's edges go, from the unit normals of the segments
// before and after it: a mitre whose length is limited to 1.65 times the
// half-width, or the previous normal where the line folds back on itself.
inline toolkit::Vec2 mitre_offset(toolkit::Vec2 before, toolkit::Vec2 after) {
  const toolkit::Vec2 s = before + after;
  const float len = s.length();
  if (!(len > 1e-4f)) {
    return before;
  }
  const toolkit::Vec2 m = s / len;
  return m * std::min(1.0f / std::max(std::fabs(toolkit::dot(before, m)), 0.45f), 1.65f);
}

// Four vertices per point (outer edge, core edge, core edge, outer edge, the
// outer ones transparent) and three strips of two triangles per segment,
// sized once. normal(p, q) gives a segment's unit normal and core(i) the
// core colour of point i. At least two points.
template <class Normal, class Core>
toolkit::Mesh ribbon_mesh(std::span<const toolkit::Pos2> points, float half_width, float outer, Normal normal,
                          Core core) {
  const std::size_t n = points.size();
  toolkit::Mesh mesh;
  mesh.vertices.reserve(4 * n);
  mesh.indices.reserve(18 * (n - 1));
  // Each segment's normal is found once; the ends take their segment's.
  toolkit::Vec2 before = normal(points[0], points[1]);
  for (std::size_t i = 0; i < n; ++i) {
    toolkit::Vec2 dir = before;
    if (i > 0 && i + 1 < n) {
      const toolkit::Vec2 after = normal(points[i], points[i + 1]);
      dir = mitre_offset(before, after);
      before = after;
    }
    const toolkit::Color32 c = core(i);
    mesh.colored_vertex(points[i] + dir * outer, toolkit::TRANSPARENT);
    mesh.colored_vertex(points[i] + dir * half_width, c);
    mesh.colored_vertex(points[i] - dir * half_width, c);
    mesh.colored_vertex(points[i] - dir * outer, toolkit::TRANSPARENT);
  }
  // Outer feather, core, inner feather.
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    for (std::uint32_t k = 0; k < 3; ++k) {
      mesh.add_triangle(4 * i + k, 4 * i + k + 1, 4 * i + 4 + k);
      mesh.add_triangle(4 * i + k + 1, 4 * i + 5 + k, 4 * i + 4 + k);
    }
  }
  return mesh;
}

}  // namespace tambrelo::widgets::detail
