#pragma once
// The kit's line icons: 230 glyphs drawn from geometry on a 20 x 20 grid, at
// any size, in one colour. Interface thread only, inside the toolkit's frame.

#include <cstdint>

#include "tambrelo/toolkit/color.hpp"
#include "tambrelo/toolkit/geometry.hpp"
#include "tambrelo/toolkit/painter.hpp"

namespace tambrelo::widgets {

// Glyphs are 0 to 229; a control with no icon stores kNoIcon, and any value
// from 230 up draws nothing.
using IconId = std::uint8_t;
inline constexpr IconId kNoIcon = 230;
inline constexpr int kIconCount = 230;

// Draws glyph id in the largest square centred in rect (screen pixels). A
// rectangle whose smaller finite side is not a positive number draws nothing.
void paint_icon(IconId id, toolkit::Painter& target, toolkit::Rect rect, toolkit::Color32 color);

}  // namespace tambrelo::widgets
