/*
 * Paints a rotary knob with caption, ticks, value arc, cap, pointer and readout, and computes the
 * polylines for its arcs. Knob::show only paints: it allocates no space and reads no input, taking
 * hover, drag and focus from its fields. The value, the origin and the ticks all pass through
 * knob_angle, so they share one scale. Painting order matters, since the later shapes cover the
 * earlier ones.
 */
#include "tambrelo/widgets/components/knob/knob.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/widgets/primitives/surface.hpp"
#include "tambrelo/widgets/primitives/text.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"

namespace tambrelo::widgets {
namespace {

using toolkit::Color32;
using toolkit::Painter;
using toolkit::Pos2;
using toolkit::Rect;
using toolkit::Stroke;

// Screen y grows downward, so a larger angle lies further clockwise.
Pos2 polar(Pos2 c, float r, float a) { return {c.x + r * std::cos(a), c.y + r * std::sin(a)}; }

}  // namespace

// Returns n + 1 points from a0 to a1 inclusive, at about 0.55 segments per unit of arc length,
// kept within 6 to 42. With radius 20, a sweep of 1.5 radians gives 16.5 and so 17 segments, while
// 4.7 radians gives 51.7 and is capped at 42.
std::vector<Pos2> knob_arc_points(Pos2 center, float radius, float a0, float a1) {
  const float length = std::abs(a1 - a0) * radius * 0.55f;
  // Converting NaN or infinity to int is undefined, so a non-finite length takes the minimum count
  // instead.
  const int n = std::isfinite(length) ? std::clamp(static_cast<int>(std::ceil(length)), 6, 42) : 6;
  std::vector<Pos2> points;
  points.reserve(static_cast<std::size_t>(n) + 1);
  for (int i = 0; i <= n; ++i) {
    const float f = static_cast<float>(i) / static_cast<float>(n);
    // This weighted form lands exactly on a0 at f = 0 and on a1 at f = 1.
    points.push_back(polar(center, radius, f * a1 + (1.0f - f) * a0));
  }
  return points;
}

void Knob::show(toolkit::Painter& painter, Rect rect, const ThemeTokens& t) const {
  const float cx = rect.center().x;
  const float cy = rect.min.y + label_band + dial_size / 2.0f + 2.0f;
  const Pos2 c{cx, cy};
  const float r = dial_size / 2.0f - 2.0f;
  // The cap sits 5.4 inside the arc but never shrinks below 9: a dial_size of 48 gives r = 22 and
  // a cap of 16.6.
  const float cap = std::max(r - 5.4f, 9.0f);
  const bool active = hovered || dragged;

  // Caption, elided to its band.
  if (!label.empty()) {
    const float max_width = std::max(label_max_width, 0.0f);
    const ElidedText caption = elide_text(painter.ctx(), label, toolkit::FontId::proportional(11.0f), max_width);
    Painter band =
        painter.with_clip_rect(Rect({cx - max_width / 2.0f, rect.min.y}, {cx + max_width / 2.0f, rect.max.y}));
    paint_text(band, cx - caption.galley->size.x / 2.0f, rect.min.y + 6.5f - caption.galley->size.y / 2.0f,
               caption.galley, label_color);
    // Written only when the caption was shortened; otherwise the caller's string keeps whatever it
    // held before.
    if (caption.elided && full_label) *full_label = std::string(label);
  }

  // Value arc extent.
  float lo = kKnobStartAngle;
  float hi = knob_angle(value);
  bool arc = value > 0.003f;
  if (bipolar) {
    // The value may lie on either side of the origin, so the two angles are sorted to keep lo <=
    // hi for the tick test and the arc below.
    lo = std::min(knob_angle(value), knob_angle(origin));
    hi = std::max(knob_angle(value), knob_angle(origin));
    arc = hi - lo > 0.02f;
  }

  // Ticks, lit under the arc.
  const Color32 lit = lerp_color(t.primary_text, t.primary, 0.35f);
  for (int i = 0; i <= 10; ++i) {
    const float a = knob_angle(static_cast<float>(i) / 10.0f);
    const bool major = i % 5 == 0;
    // The 0.02 slack keeps a tick lit when it sits right at an end of the arc and rounding puts it
    // slightly outside.
    const bool on = arc && a >= lo - 0.02f && a <= hi + 0.02f;
    const Color32 color = on ? lit : t.text_muted.linear_multiply(major ? 0.65f : 0.38f);
    painter.line_segment(polar(c, r + (major ? 2.2f : 2.6f), a), polar(c, r + (major ? 5.0f : 4.1f), a),
                         Stroke(major ? 1.3f : 1.0f, color));
  }

  painter.line(knob_arc_points(c, r, kKnobStartAngle, kKnobEndAngle),
               Stroke(2.2f, lerp_color(t.background, t.border, t.dark ? 0.58f : 0.72f)));

  const Color32 arc_color = active ? lerp_color(t.primary, toolkit::WHITE, t.dark ? 0.16f : 0.08f) : t.primary;
  if (arc && hi - lo >= 0.01f) {
    std::vector<Pos2> points = knob_arc_points(c, r, lo, hi);
    const Color32 under = Color32::from_rgba_unmultiplied(arc_color.r, arc_color.g, arc_color.b, t.dark ? 44 : 24);
    // The wide translucent stroke goes first and shows 1.1 on each side of the 2.6 stroke on top.
    // The points are moved only into the second call, their last use.
    painter.line(points, Stroke(4.8f, under));
    painter.line(std::move(points), Stroke(2.6f, arc_color));
  }

  // Cap with its halo and drop shadow.
  Color32 base;
  if (t.dark) {
    painter.circle_filled(c, cap + 1.4f, Color32::from_black_alpha(95));
    painter.circle_filled({cx, cy + 1.5f}, cap, Color32::from_black_alpha(85));
    base = lerp_color(t.surface_elevated, t.hover, 0.45f);
  } else {
    painter.circle_filled(c, cap + 1.4f, lerp_color(t.surface, t.border, 0.5f));
    painter.circle_filled({cx, cy + 1.5f}, cap, Color32::from_black_alpha(24));
    base = t.surface_elevated;
  }
  const Color32 cap_color = active ? lerp_color(base, t.primary_tint, 0.35f) : base;
  // A corner radius of half the side turns the square into a disc. Clamping before the cast keeps
  // the value within what uint8_t can hold.
  const auto corner = static_cast<std::uint8_t>(std::clamp(std::round(cap), 0.0f, 255.0f));
  paint_rounded_gradient(painter, Rect::from_center_size(c, {2.0f * cap, 2.0f * cap}),
                         toolkit::CornerRadius::same(corner), cap_color, cap_color);
  painter.circle_stroke(c, cap,
                        Stroke(1.0f, dragged ? t.primary : lerp_color(cap_color, t.border, t.dark ? 0.65f : 0.55f)));
  if (cap >= 13.0f) {
    painter.circle_stroke(c, 0.66f * cap, Stroke(0.85f, lerp_color(cap_color, t.background, t.dark ? 0.35f : 0.1f)));
  }

  // Pointer.
  const float a = knob_angle(value);
  painter.line_segment(polar(c, 0.3f * cap, a), polar(c, cap - 2.0f, a),
                       Stroke(2.0f, active ? t.primary_text : t.text));
  painter.circle_filled(polar(c, cap - 2.0f, a), 1.35f, dragged ? t.primary : (hovered ? t.primary_text : t.text));

  // The readout is clipped to the knob's rect, so a long string cannot spill over neighbouring
  // widgets.
  Painter inside = painter.with_clip_rect(rect);
  paint_text_aligned(inside, cx, rect.max.y - 7.0f, toolkit::Align2::center_center(), readout,
                     toolkit::FontId::monospace(10.5f), dragged ? t.primary_text : t.text);

  if (focused) {
    painter.rect_stroke(rect.shrink(1.0f), toolkit::CornerRadius::same(6), Stroke(1.5f, t.primary),
                        toolkit::StrokeKind::Inside);
  }
}

}  // namespace tambrelo::widgets
