#include "tambrelo/widgets/icons/icon.hpp"

#include <cmath>

#include "tambrelo/widgets/icons/icon_groups.hpp"

namespace tambrelo::widgets {
namespace {

// Where the centred square starts on one axis. An axis without a length (a
// NaN bound) has no centre: the square then starts at its finite edge.
float square_start(float lo, float hi, float side) {
  if (std::isnan(lo)) return hi - side;
  if (std::isnan(hi)) return lo;
  return (lo + hi) / 2.0f - side / 2.0f;
}

}  // namespace

void paint_icon(IconId id, toolkit::Painter& target, toolkit::Rect rect, toolkit::Color32 color) {
  if (id >= kNoIcon) return;
  // The smaller side; a NaN side gives way to the other.
  float w = rect.width();
  float h = rect.height();
  float side = std::isnan(w) ? h : std::isnan(h) ? w : std::fmin(w, h);
  if (!std::isfinite(side) || !(side > 0.0f)) return;

  toolkit::Pos2 origin{square_start(rect.min.x, rect.max.x, side), square_start(rect.min.y, rect.max.y, side)};
  // The unit first, then the stroke, so every size rounds the same way.
  float unit = side / 20.0f;
  float stroke_width = unit * kIconStrokeUnits;
  IconCanvas canvas{target, origin, toolkit::Stroke(stroke_width, color), unit, color};
  for (const IconGroup& group : kIconGroups) {
    if (group.paint(id, canvas)) return;
  }
}

}  // namespace tambrelo::widgets
