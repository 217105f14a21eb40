#pragma once
// The interface's colour mix and its washes: fades, corner gradients,
// feathered lines and areas under a line, shared by every screen and the
// theme set-up. Colours are the toolkit's premultiplied bytes; the painters
// add at most one mesh each and keep nothing between frames. Interface
// thread only.

#include <cstdint>
#include <span>

#include "tambrelo/toolkit/color.hpp"
#include "tambrelo/toolkit/geometry.hpp"
#include "tambrelo/toolkit/painter.hpp"

namespace tambrelo::ui {

// t clamped to 0..1 (not a number: transparent); each stored byte, alpha
// too, mixed in single precision and rounded halves away from zero, then
// the result read as unmultiplied and premultiplied. Stored bytes are mixed
// as they are, so a translucent input is premultiplied twice: the palette
// values are made for that.
toolkit::Color32 mix_color(toolkit::Color32 from, toolkit::Color32 to, float t);

// The colour's stored red, green and blue at the opacity's alpha byte
// round(clamp(opacity, 0, 1) x 255) (halves away from zero; not a number
// gives 0), its own alpha ignored, premultiplied by it; alpha 0 is
// transparent.
toolkit::Color32 color_with_alpha(toolkit::Color32 color, float opacity);
// The same at a given alpha byte.
toolkit::Color32 color_with_alpha_byte(toolkit::Color32 color, std::uint8_t alpha);

// A rectangle with a colour per corner; nothing when it is 1 px or less in
// either direction.
void paint_gradient_rect(toolkit::Painter& painter, toolkit::Rect rect, toolkit::Color32 top_left,
                         toolkit::Color32 top_right, toolkit::Color32 bottom_right, toolkit::Color32 bottom_left);

// A ribbon 2 x core_half_width wide at full colour, fading to transparent
// over feather_width on each side, its colour mixed from start to end along
// the points; nothing for fewer than two points or an opacity of 0.002 or
// less.
void paint_feathered_line(toolkit::Painter& painter, std::span<const toolkit::Pos2> points, toolkit::Color32 start,
                          toolkit::Color32 end, float core_half_width, float feather_width, float opacity);

// The area between the points and the baseline, its colour mixed from start
// to end along the points and each column fading from top_opacity at the
// line to bottom_opacity at the baseline; nothing for fewer than two points.
void paint_area_under_line(toolkit::Painter& painter, std::span<const toolkit::Pos2> points, float baseline_y,
                           toolkit::Color32 start, toolkit::Color32 end, float top_opacity, float bottom_opacity);

}  // namespace tambrelo::ui
