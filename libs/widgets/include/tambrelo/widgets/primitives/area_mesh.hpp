#pragma once
// The strip between a polyline and a horizontal baseline, shared by the OLED
// area and the sparkline's fill.

#include <cstdint>
#include <span>

#include "tambrelo/toolkit/shape.hpp"

namespace tambrelo::widgets::detail {

// Two vertices per point (on the line, on the baseline) in the colours that
// colors(i) gives as {line, baseline}; two triangles per segment.
template <class Colors>
toolkit::Mesh area_mesh(std::span<const toolkit::Pos2> points, float baseline_y, Colors colors) {
  toolkit::Mesh mesh;
  const std::size_t n = points.size();
  mesh.vertices.reserve(2 * n);
  mesh.indices.reserve(n > 1 ? 6 * (n - 1) : 0);
  for (std::size_t i = 0; i < n; ++i) {
    auto [line, base] = colors(i);
    mesh.colored_vertex(points[i], line);
    mesh.colored_vertex({points[i].x, baseline_y}, base);
  }
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    mesh.add_triangle(2 * i, 2 * i + 1, 2 * i + 2);
    mesh.add_triangle(2 * i + 1, 2 * i + 3, 2 * i + 2);
  }
  return mesh;
}

}  // namespace tambrelo::widgets::detail
