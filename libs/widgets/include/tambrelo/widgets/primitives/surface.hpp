#pragma once
// Painters of the kit's surfaces: a soft drop shadow, a rounded rectangle with
// a vertical two-colour gradient, a focus ring, and the sparkline. Colours are
// premultiplied; radii are the toolkit's four corner bytes. Rectangles that are
// not finite or have no area paint nothing. Interface thread only.

#include <span>

#include "tambrelo/toolkit/color.hpp"
#include "tambrelo/toolkit/geometry.hpp"
#include "tambrelo/toolkit/painter.hpp"
#include "tambrelo/toolkit/shape.hpp"

namespace tambrelo::widgets {

// The rectangle moved by the offset and grown by the spread, its radii grown
// by the spread (at most 255), blurred by the toolkit over the blur width.
void paint_shadow(toolkit::Painter& painter, toolkit::Rect rect, toolkit::CornerRadius radius,
                  const toolkit::Shadow& shadow);

// Top colour at the top edge, bottom colour at the bottom, smoothstep between;
// one mesh of two vertices per row (at most 49 rows).
void paint_rounded_gradient(toolkit::Painter& painter, toolkit::Rect rect, toolkit::CornerRadius radius,
                            toolkit::Color32 top, toolkit::Color32 bottom);

// A soft 3 px halo outside the rectangle and a crisp 1.5 px outline inside.
void paint_frame(toolkit::Painter& painter, toolkit::Rect rect, toolkit::CornerRadius radius, toolkit::Color32 ring);

// A trend line of the samples with a fading fill to the bottom and a dot on
// the last one; samples that are not finite leave gaps.
void paint_sparkline(toolkit::Painter& painter, toolkit::Rect rect, std::span<const float> samples,
                     toolkit::Color32 color, bool emphasis);

}  // namespace tambrelo::widgets
