/*
 * Draws icon shapes described in grid units through a painter. Points go through the canvas's map
 * and lengths are multiplied by its unit, so one description serves every size. Corners are
 * rounded on the grid points before mapping, which puts their radius in grid units too. The arc,
 * ellipse and curve samplers return points that are already mapped: they belong in stroke_polyline
 * or stroke_closed_path, while polyline and the rounded polygon helpers take grid points and would
 * map them a second time.
 */
#include "tambrelo/widgets/icons/icon_canvas.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tambrelo::widgets {

using toolkit::Pos2;
using toolkit::Vec2;

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// Below half a pixel's worth of ink a bar would vanish at small sizes.
constexpr float kMinBarHalfWidth = 0.45f;
constexpr float kMinDotRadius = 0.75f;

std::vector<Pos2> mapped(const IconCanvas& c, std::span<const Pos2> grid) {
  std::vector<Pos2> out;
  out.reserve(grid.size());
  for (Pos2 p : grid) out.push_back(c.map(p));
  return out;
}

// The span only views the list's backing array, which lives as long as the caller's argument, so
// it may be passed down a call but not stored.
std::span<const Pos2> as_span(std::initializer_list<Pos2> points) { return {points.begin(), points.size()}; }

// One corner of round_corners: appends P itself or its 6 arc points.
void round_corner(Pos2 prev, Pos2 p, Pos2 next, float radius, std::vector<Pos2>& out) {
  Vec2 e = prev - p;
  Vec2 f = next - p;
  float le = e.length();
  float lf = f.length();
  // A repeated point leaves an edge without a direction, and dividing by its length would give NaN
  // or huge values.
  if (le < 0.0001f || lf < 0.0001f) {
    out.push_back(p);
    return;
  }
  Vec2 u = e / le;
  Vec2 v = f / lf;
  // Rounding can push the dot product of two unit vectors just past 1, where acos returns NaN.
  float cosine = std::clamp(toolkit::dot(u, v), -1.0f, 1.0f);
  // Nearly in line, or folding back on itself: nothing to round.
  if (std::fabs(cosine) > 0.996f) {
    out.push_back(p);
    return;
  }
  // Half the angle between the edges. A circle of radius r that touches both edges meets them r /
  // tan(half) from P, and its centre lies r / sin(half) from P on the bisector. At a right angle
  // with radius 1 the arc starts 1 away from P and the centre is 1.414 away.
  float half = std::acos(cosine) / 2.0f;
  float t = std::tan(half);
  float s = std::sin(half);
  if (std::fabs(t) < 0.0001f || std::fabs(s) < 0.0001f) {
    out.push_back(p);
    return;
  }
  // The arc never takes more than 45 % of either edge.
  float d = std::min({radius / t, 0.45f * le, 0.45f * lf});
  // The radius follows d, so the arc stays tangent when an edge limited it: radius 1 at a right
  // angle beside an edge of length 1 gives d = 0.45 and r = 0.45.
  float r = d * t;
  if (r < 0.03f) {
    out.push_back(p);
    return;
  }
  Vec2 w = u + v;
  float lw = w.length();
  if (lw < 0.0001f) {
    out.push_back(p);
    return;
  }
  Pos2 centre = p + (w / lw) * (r / s);
  Pos2 t1 = p + u * d;
  Pos2 t2 = p + v * d;
  float a1 = std::atan2(t1.y - centre.y, t1.x - centre.x);
  // The difference of two atan2 results can be a full turn off. Bringing it into -pi to pi picks
  // the short arc, the one facing P: from 170 to -170 degrees is -340 at first and becomes 20.
  float sweep = std::atan2(t2.y - centre.y, t2.x - centre.x) - a1;
  while (sweep > kPi) sweep -= 2.0f * kPi;
  while (sweep < -kPi) sweep += 2.0f * kPi;
  for (int k = 0; k <= 5; ++k) {
    float a = a1 + sweep * static_cast<float>(k) / 5.0f;
    out.push_back({centre.x + r * std::cos(a), centre.y + r * std::sin(a)});
  }
}

// A disc as wide as the stroke rounds off the line's end.
void add_cap(const IconCanvas& c, Pos2 at) { c.target.circle_filled(at, c.stroke.width / 2.0f, c.color); }

}  // namespace

// Returns points in the units of its input. Fewer than three points or a tiny radius give an
// unchanged copy, and an open path keeps its two end points exactly. The reserve of six per point
// is the most round_corner appends.
std::vector<Pos2> round_corners(std::span<const Pos2> points, float radius, bool closed) {
  std::size_t n = points.size();
  if (n < 3 || radius <= 0.02f) return {points.begin(), points.end()};
  std::vector<Pos2> out;
  out.reserve(n * 6);
  for (std::size_t i = 0; i < n; ++i) {
    if (!closed && (i == 0 || i == n - 1)) {
      out.push_back(points[i]);
      continue;
    }
    // Adding n before subtracting keeps the unsigned index from wrapping at i = 0: with four
    // points, (0 + 3) % 4 is 3, the last one.
    Pos2 prev = points[(i + n - 1) % n];
    Pos2 next = points[(i + 1) % n];
    round_corner(prev, points[i], next, radius, out);
  }
  return out;
}

void stroke_polyline(const IconCanvas& c, std::vector<Pos2> screen_points) {
  if (screen_points.size() < 2) return;
  // Both ends are copied before the vector is moved into the painter.
  Pos2 first = screen_points.front();
  Pos2 last = screen_points.back();
  c.target.line(std::move(screen_points), c.stroke);
  // The caps overlap the line, so a translucent colour would blend twice there and show as spots.
  // Such lines keep plain ends.
  if (c.color.a == 255) {
    add_cap(c, first);
    add_cap(c, last);
  }
}

void stroke_closed_path(const IconCanvas& c, std::vector<Pos2> screen_points) {
  c.target.closed_path(std::move(screen_points), toolkit::TRANSPARENT, c.stroke, toolkit::StrokeKind::Middle);
}

void polyline(const IconCanvas& c, std::span<const Pos2> points, float radius) {
  stroke_polyline(c, mapped(c, round_corners(points, radius, false)));
}

void polyline(const IconCanvas& c, std::initializer_list<Pos2> points, float radius) {
  polyline(c, as_span(points), radius);
}

void stroke_rounded_polygon(const IconCanvas& c, std::span<const Pos2> points, float radius) {
  std::vector<Pos2> outline = mapped(c, round_corners(points, radius, true));
  // Two points or fewer enclose no area.
  if (outline.size() <= 2) return;
  stroke_closed_path(c, std::move(outline));
}

void stroke_rounded_polygon(const IconCanvas& c, std::initializer_list<Pos2> points, float radius) {
  stroke_rounded_polygon(c, as_span(points), radius);
}

void fill_rounded_polygon(const IconCanvas& c, std::span<const Pos2> points, float radius) {
  std::vector<Pos2> outline = mapped(c, round_corners(points, radius, true));
  if (outline.size() <= 2) return;
  c.target.closed_path(std::move(outline), c.color, toolkit::Stroke::none());
}

void fill_rounded_polygon(const IconCanvas& c, std::initializer_list<Pos2> points, float radius) {
  fill_rounded_polygon(c, as_span(points), radius);
}

void icon_line(const IconCanvas& c, float x0, float y0, float x1, float y1, float width) {
  Pos2 p0 = c.map({x0, y0});
  Pos2 p1 = c.map({x1, y1});
  // The floor applies to the half width after scaling: width 1 at unit 0.8 gives 0.4, which is
  // raised to 0.45.
  float hw = std::max(width * c.unit / 2.0f, kMinBarHalfWidth);
  Vec2 d = p1 - p0;
  // Too short to have a reliable direction, so the bar becomes a single disc.
  if (d.length() < 0.001f) {
    c.target.circle_filled(p0, hw, c.color);
    return;
  }
  // A convex capsule: a half circle round each end, the far end first.
  float theta = std::atan2(d.y, d.x);
  // The bar is filled as one shape, so a translucent colour covers it evenly without the separate
  // caps stroke_polyline adds.
  std::vector<Pos2> capsule;
  capsule.reserve(14);
  // Seven points from a quarter turn before the bar's direction to a quarter turn after it. The
  // next loop carries on round p0 in the same turning sense, so the edges between the two half
  // circles become the bar's long sides.
  for (int i = 0; i <= 6; ++i) {
    float a = theta - kPi / 2.0f + kPi * static_cast<float>(i) / 6.0f;
    capsule.push_back({p1.x + hw * std::cos(a), p1.y + hw * std::sin(a)});
  }
  for (int i = 0; i <= 6; ++i) {
    float a = theta + kPi / 2.0f + kPi * static_cast<float>(i) / 6.0f;
    capsule.push_back({p0.x + hw * std::cos(a), p0.y + hw * std::sin(a)});
  }
  c.target.closed_path(std::move(capsule), c.color, toolkit::Stroke::none());
}

void ring(const IconCanvas& c, float cx, float cy, float radius) {
  c.target.circle_stroke(c.map({cx, cy}), radius * c.unit, c.stroke);
}

void dot(const IconCanvas& c, float cx, float cy, float radius) {
  c.target.circle_filled(c.map({cx, cy}), std::max(radius * c.unit, kMinDotRadius), c.color);
}

void box(const IconCanvas& c, float x0, float y0, float x1, float y1, float k, BoxStyle style) {
  toolkit::Rect rect(c.map({x0, y0}), c.map({x1, y1}));
  // Whole points, halves away from zero.
  long r = std::clamp(std::lround(k * c.unit), 0L, 127L);
  // The clamp to 0..127 makes the narrowing to a byte lossless. A k of 1.2 at unit 2 gives 2.4 and
  // so a radius of 2.
  toolkit::CornerRadius corners = toolkit::CornerRadius::same(static_cast<std::uint8_t>(r));
  switch (style) {
    case BoxStyle::Inside: c.target.rect_stroke(rect, corners, c.stroke, toolkit::StrokeKind::Inside); break;
    case BoxStyle::Centred: c.target.rect_stroke(rect, corners, c.stroke, toolkit::StrokeKind::Middle); break;
    case BoxStyle::Filled: c.target.rect_filled(rect, corners, c.color); break;
  }
}

std::vector<Pos2> arc_points(const IconCanvas& c, float cx, float cy, float r, float a0, float a1, int n) {
  return ellipse_arc_points(c, cx, cy, r, r, a0, a1, n);
}

// Samples n equal steps and includes both ends, so there are n + 1 points. Angles are in radians
// and grow from +x towards +y. An n below 1 gives an empty result, which stroke_polyline ignores.
std::vector<Pos2> ellipse_arc_points(const IconCanvas& c, float cx, float cy, float rx, float ry, float a0, float a1,
                                     int n) {
  std::vector<Pos2> out;
  if (n < 1) return out;
  out.reserve(static_cast<std::size_t>(n) + 1);
  for (int i = 0; i <= n; ++i) {
    float f = static_cast<float>(i) / static_cast<float>(n);
    // Weighting both ends makes the first sample use exactly a0 and the last exactly a1, so
    // neighbouring pieces meet without a rounding gap.
    float a = f * a1 + (1.0f - f) * a0;
    out.push_back(c.map({cx + rx * std::cos(a), cy + ry * std::sin(a)}));
  }
  return out;
}

// Gives n points without repeating the first, since a closed path adds the last edge itself. The
// max keeps a negative n from becoming a huge reserve; the loop then adds nothing.
std::vector<Pos2> ellipse_points(const IconCanvas& c, float cx, float cy, float rx, float ry, int n) {
  std::vector<Pos2> out;
  out.reserve(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    float a = 2.0f * kPi * static_cast<float>(i) / static_cast<float>(n);
    out.push_back(c.map({cx + rx * std::cos(a), cy + ry * std::sin(a)}));
  }
  return out;
}

std::vector<Pos2> bezier_points(const IconCanvas& c, Pos2 p0, Pos2 p1, Pos2 p2, Pos2 p3, int n) {
  std::vector<Pos2> out;
  if (n < 1) return out;
  out.reserve(static_cast<std::size_t>(n) + 1);
  for (int i = 0; i <= n; ++i) {
    float t = static_cast<float>(i) / static_cast<float>(n);
    float s = 1.0f - t;
    float b0 = s * s * s;
    float b1 = 3.0f * s * s * t;
    float b2 = 3.0f * s * t * t;
    float b3 = t * t * t;
    out.push_back(c.map(p0 * b0 + p1 * b1 + p2 * b2 + p3 * b3));
  }
  return out;
}

// Traces three circular lobes clockwise on screen, from the bottom of the left one over the top to
// the bottom of the right one, both at dy + 3.2. Closed, the last edge forms the flat base; open,
// the base keeps a gap from x = 6.6 to 13.4.
void cloud_outline(const IconCanvas& c, float dy, bool open) {
  std::vector<Pos2> points;
  // The lobes give 12, 14 and 11 points, and the open form adds two.
  points.reserve(39);
  auto lobe = [&](float cx, float cy, float r, float start, float span, int steps, int from, int to) {
    for (int i = from; i <= to; ++i) {
      float a = start + span * static_cast<float>(i) / static_cast<float>(steps);
      points.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
  };
  if (open) points.push_back({6.6f, dy + 3.2f});
  // Each lobe ends where the next begins, so the later two start at step 1 to leave out the shared
  // point. Changing a centre, radius or angle breaks these joints unless its neighbours are
  // adjusted too.
  lobe(5.8f, dy, 3.2f, kPi / 2.0f, 3.2170033f, 11, 0, 11);
  lobe(10.3f, dy - 2.6f, 4.3f, 3.2795f, 3.0036855f, 14, 1, 14);
  lobe(14.5f, dy + 0.3f, 2.9f, -1.5363f, 3.1070962f, 11, 1, 11);
  if (open) {
    points.push_back({13.4f, dy + 3.2f});
    polyline(c, points, 0.35f);
  } else {
    stroke_rounded_polygon(c, points, 0.35f);
  }
}

}  // namespace tambrelo::widgets
