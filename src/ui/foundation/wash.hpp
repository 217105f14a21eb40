#pragma once
// The interface's colour mix, shared by every screen and the theme set-up.

#include "tambrelo/toolkit/color.hpp"

namespace tambrelo::ui {

// t clamped to 0..1 (not a number: transparent); each stored byte, alpha
// too, mixed in single precision and rounded halves away from zero, then
// the result read as unmultiplied and premultiplied. Stored bytes are mixed
// as they are, so a translucent input is premultiplied twice: the palette
// values are made for that.
toolkit::Color32 mix_color(toolkit::Color32 from, toolkit::Color32 to, float t);

}  // namespace tambrelo::ui
