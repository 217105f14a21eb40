#pragma once
// Short forms the glyph painters are written in (grid units throughout).

#include <numbers>

#include "tambrelo/widgets/icons/icon_canvas.hpp"
#include "tambrelo/widgets/icons/icon_groups.hpp"

namespace tambrelo::widgets::glyph {

using toolkit::Pos2;

inline constexpr float kPi = std::numbers::pi_v<float>;
inline constexpr float kHalfPi = kPi / 2.0f;

inline void bar(const IconCanvas& c, float x0, float y0, float x1, float y1) { icon_line(c, x0, y0, x1, y1); }

inline void arc(const IconCanvas& c, float cx, float cy, float r, float a0, float a1, int n) {
  stroke_polyline(c, arc_points(c, cx, cy, r, a0, a1, n));
}

inline void elliptical_arc(const IconCanvas& c, float cx, float cy, float rx, float ry, float a0, float a1, int n) {
  stroke_polyline(c, ellipse_arc_points(c, cx, cy, rx, ry, a0, a1, n));
}

inline void ellipse(const IconCanvas& c, float cx, float cy, float rx, float ry, int n) {
  stroke_closed_path(c, ellipse_points(c, cx, cy, rx, ry, n));
}

inline void curve(const IconCanvas& c, Pos2 p0, Pos2 p1, Pos2 p2, Pos2 p3, int n) {
  stroke_polyline(c, bezier_points(c, p0, p1, p2, p3, n));
}

inline void outline(const IconCanvas& c, std::initializer_list<Pos2> points, float radius = 0.45f) {
  stroke_rounded_polygon(c, points, radius);
}

// Bars from radius r0 to r1 about (10, 10) at k x 45 degrees, clockwise from +x.
inline void rays(const IconCanvas& c, float r0, float r1) {
  for (int k = 0; k < 8; ++k) {
    float a = static_cast<float>(k) * kPi / 4.0f;
    float ca = std::cos(a);
    float sa = std::sin(a);
    bar(c, 10.0f + r0 * ca, 10.0f + r0 * sa, 10.0f + r1 * ca, 10.0f + r1 * sa);
  }
}

// A ring of radius 7.2 about the centre, the frame of the circled marks.
inline void circle_frame(const IconCanvas& c) { ring(c, 10.0f, 10.0f, 7.2f); }

}  // namespace tambrelo::widgets::glyph
