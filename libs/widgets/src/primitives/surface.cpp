/*
 * Paints the surfaces behind and around widgets: shadows, vertical gradients with rounded corners,
 * frames and sparklines. Each function first drops rectangles that are not finite or too small,
 * then hands shapes to the painter in back-to-front order. The gradient is built as a mesh:
 * gradient_rows chooses the heights, circle_inset narrows each row at the corners, and
 * neighbouring rows are joined by triangles.
 */
#include "tambrelo/widgets/primitives/surface.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "tambrelo/widgets/primitives/area_mesh.hpp"

namespace tambrelo::widgets {
namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Mesh;
using toolkit::Pos2;
using toolkit::Rect;

constexpr int kCornerSegments = 8;
constexpr int kStraightRows = 31;
// The most gradient_rows can push: nine rows for each rounded end and 31 between them, 49 in all.
// Rows::push does not check the bound, so a change to the loops must change this too.
constexpr std::size_t kMaxGradientRows = 2 * (kCornerSegments + 1) + kStraightRows;
constexpr float kRowSpacing = 0.05f;

// How far a corner circle of radius r pulls the edge in at distance d from
// the rectangle's top (or bottom) edge.
float circle_inset(float r, float d) {
  // Written as negated comparisons so that a NaN radius or distance also gives no inset.
  if (!(r > 0.2f) || !(d < r)) {
    return 0.0f;
  }
  // The height above the circle's centre. With r = 10 and d = 2, e is 8, the half chord is 6 and
  // the edge moves in by 4; at d = 0 it moves in by the full 10.
  float e = r - d;
  return r - std::sqrt(std::max(r * r - e * e, 0.0f));
}

std::uint8_t mix_channel(std::uint8_t top, std::uint8_t bottom, float s) {
  float v = std::round(static_cast<float>(top) + (static_cast<float>(bottom) - static_cast<float>(top)) * s);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

struct Rows {
  std::array<float, kMaxGradientRows> y{};
  std::size_t count = 0;
  void push(float v) { y[count++] = v; }
};

// The rows of the strip: quarter circles of 8 segments at rounded corners
// and 31 rows along the straight part, sorted and thinned.
Rows gradient_rows(Rect rect, float rt, float rb) {
  Rows rows;
  const float top = rect.min.y;
  const float bottom = rect.max.y;
  const float quarter = std::numbers::pi_v<float> / 2.0f;
  if (rt > 0.5f) {
    // Equal steps of angle, not of height, put the rows closest together near the edge, where the
    // outline turns fastest. For a radius of 8 the first step is about 0.15 high.
    for (int j = 0; j <= kCornerSegments; ++j) {
      rows.push(top + (1.0f - std::cos(static_cast<float>(j) / kCornerSegments * quarter)) * rt);
    }
  } else {
    rows.push(top);
  }
  // The straight part runs between the two corner zones; the limits keep e0 at or above the centre
  // and e1 from passing above e0.
  const float e0 = std::min(top + rt, rect.center().y);
  const float e1 = std::max(e0, bottom - rb);
  if (e1 - e0 > 1.0f) {
    for (int j = 1; j <= kStraightRows; ++j) {
      // Dividing by 32 leaves out both ends.
      rows.push(e0 + (e1 - e0) * static_cast<float>(j) / (kStraightRows + 1));
    }
  }
  if (rb > 0.5f) {
    for (int j = 0; j <= kCornerSegments; ++j) {
      rows.push(bottom - (1.0f - std::sin(static_cast<float>(j) / kCornerSegments * quarter)) * rb);
    }
  } else {
    rows.push(bottom);
  }
  // Where the corner zones meet, their rows can coincide or swap through rounding. Sorting and
  // dropping rows closer than 0.05 keeps the strip running downwards without sliver triangles.
  std::sort(rows.y.begin(), rows.y.begin() + static_cast<std::ptrdiff_t>(rows.count));
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.count; ++i) {
    if (kept == 0 || rows.y[i] - rows.y[kept - 1] >= kRowSpacing) {
      rows.y[kept++] = rows.y[i];
    }
  }
  rows.count = kept;
  return rows;
}

bool paints_area(Rect r, float at_least) { return r.is_finite() && r.width() > at_least && r.height() > at_least; }

}  // namespace

void paint_shadow(toolkit::Painter& painter, Rect rect, CornerRadius radius, const toolkit::Shadow& shadow) {
  if (!paints_area(rect, 1.0f) || shadow.color.is_transparent()) {
    return;
  }
  // The shadow is moved first and then grown by the spread, and the corners grow by the same
  // amount to keep following its outline.
  Rect r = rect.translate({static_cast<float>(shadow.offset[0]), static_cast<float>(shadow.offset[1])})
               .expand(static_cast<float>(shadow.spread));
  painter.rect_blurred(r, radius.saturating_add(shadow.spread), shadow.color, static_cast<float>(shadow.blur));
}

void paint_rounded_gradient(toolkit::Painter& painter, Rect rect, CornerRadius radius, Color32 top, Color32 bottom) {
  if (!paints_area(rect, 0.5f)) {
    return;
  }
  if (top == bottom) {
    painter.rect_filled(rect, radius, top);
    return;
  }
  const float width = rect.width();
  const float height = rect.height();
  // A corner may take at most half the smaller side, so two never overlap: in a 40 by 20 rectangle
  // a radius of 16 becomes 10.
  const float limit = std::max(std::min(width, height) / 2.0f, 0.0f);
  auto limited = [&](std::uint8_t r) { return std::min(static_cast<float>(r), limit); };
  const float nw = limited(radius.nw), ne = limited(radius.ne), sw = limited(radius.sw), se = limited(radius.se);
  // Both corners at one end share the rows of the larger one; the smaller still gets its own inset
  // at each row.
  const Rows rows = gradient_rows(rect, std::max(nw, ne), std::max(sw, se));
  if (rows.count < 2) {
    painter.rect_filled(rect, radius, top);
    return;
  }

  const float cx = rect.center().x;
  Mesh mesh;
  mesh.vertices.reserve(2 * rows.count);
  mesh.indices.reserve(6 * (rows.count - 1));
  for (std::size_t k = 0; k < rows.count; ++k) {
    const float y = rows.y[k];
    const float from_top = y - rect.min.y;
    const float from_bottom = rect.max.y - y;
    const float left_inset = std::max(circle_inset(nw, from_top), circle_inset(sw, from_bottom));
    const float right_inset = std::max(circle_inset(ne, from_top), circle_inset(se, from_bottom));
    // The left edge stops at the centre and the right edge never passes the left, so a row can
    // shrink to a point but not cross over.
    const float left = std::min(rect.min.x + left_inset, cx);
    const float right = std::max(rect.max.x - right_inset, left);

    // Smoothstep of the stored (premultiplied) channels.
    const float t = height <= 1.0f ? 1.0f : std::clamp(from_top / height, 0.0f, 1.0f);
    // The blend is slow at both ends: a quarter of the way down gives s = 0.156, halfway gives
    // 0.5.
    const float s = t * t * (3.0f - 2.0f * t);
    const Color32 c =
        Color32::from_rgba_premultiplied(mix_channel(top.r, bottom.r, s), mix_channel(top.g, bottom.g, s),
                                         mix_channel(top.b, bottom.b, s), mix_channel(top.a, bottom.a, s));
    // Row k owns vertex 2k on the left and 2k + 1 on the right; the triangle indices below rely on
    // this order.
    mesh.colored_vertex({left, y}, c);
    mesh.colored_vertex({right, y}, c);
  }
  for (std::uint32_t k = 0; k + 1 < rows.count; ++k) {
    mesh.add_triangle(2 * k, 2 * k + 1, 2 * k + 3);
    mesh.add_triangle(2 * k, 2 * k + 3, 2 * k + 2);
  }
  painter.mesh(std::move(mesh));
}

void paint_frame(toolkit::Painter& painter, Rect rect, CornerRadius radius, Color32 ring) {
  if (!paints_area(rect, 0.0f)) {
    return;
  }
  const Color32 halo = Color32::from_rgba_unmultiplied(ring.r, ring.g, ring.b, 44);
  // The halo covers 1.5 to 4.5 units outside the rectangle and the ring the 1.5 units inside its
  // edge, which leaves a gap of 1.5 between them.
  painter.rect_stroke(rect.expand(1.5f), radius.saturating_add(2), toolkit::Stroke(3.0f, halo),
                      toolkit::StrokeKind::Outside);
  painter.rect_stroke(rect, radius, toolkit::Stroke(1.5f, ring), toolkit::StrokeKind::Inside);
}

void paint_sparkline(toolkit::Painter& painter, Rect rect, std::span<const float> samples, Color32 color,
                     bool emphasis) {
  if (samples.size() < 2 || !paints_area(rect, 2.0f)) {
    return;
  }
  float lo = INFINITY;
  float hi = -INFINITY;
  for (float v : samples) {
    if (std::isfinite(v)) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  // Without a finite sample the bounds keep their infinite start values, and there is nothing to
  // draw.
  if (!(lo <= hi)) {
    return;
  }

  const float left = rect.min.x + 1.5f;
  const float step = (rect.width() - 3.0f) / static_cast<float>(samples.size() - 1);
  // The 2.5 units kept free below, and as much above, hold the end dot of radius 2.4 at the
  // extremes.
  const float baseline = rect.max.y - 2.5f;
  const float inner_height = rect.height() - 5.0f;
  const float range = hi - lo;
  const Color32 fill_top = color.linear_multiply(emphasis ? 0.16f : 0.11f);
  const Color32 fill_bottom = color.linear_multiply(0.01f);

  auto place = [&](std::size_t i) {
    const float v = samples[i];
    // A flat series sits at mid-height instead of dividing by almost nothing. Samples 2, 4 and 3
    // give 0, 1 and 0.5, and larger values lie higher because y grows downwards.
    const float fraction = range < 1e-5f ? 0.5f : std::clamp((v - lo) / std::max(range, 1e-5f), 0.0f, 1.0f);
    return Pos2{left + static_cast<float>(i) * step, baseline - fraction * inner_height};
  };
  // Each run of consecutive finite samples: the fill to the baseline, then
  // the line, whose points are the line's own; gaps end runs.
  Pos2 last{};
  std::size_t i = 0;
  while (i < samples.size()) {
    if (!std::isfinite(samples[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < samples.size() && std::isfinite(samples[end])) ++end;
    // Set for single-sample runs too, so the dot ends up on the last finite sample even where no
    // line reaches it.
    last = place(end - 1);
    if (end - i >= 2) {
      std::vector<Pos2> run;
      run.reserve(end - i);
      for (std::size_t k = i; k < end; ++k) run.push_back(place(k));
      // The fill goes first so that the line lies on top, and it must read the points before they
      // are moved into the line.
      painter.mesh(detail::area_mesh(run, baseline, [&](std::size_t) { return std::pair{fill_top, fill_bottom}; }));
      painter.line(std::move(run), toolkit::Stroke(1.5f, color));
    }
    i = end;
  }
  painter.circle_filled(last, 2.4f, color);
}

}  // namespace tambrelo::widgets
