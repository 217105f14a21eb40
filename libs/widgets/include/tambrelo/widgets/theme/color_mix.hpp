#pragma once
// The kit's colour mixes, shared by the kit and the screens built on it.
// Colours are the toolkit's premultiplied sRGB bytes.

#include "tambrelo/toolkit/color.hpp"

namespace tambrelo::widgets {

// t clamped to 0..1; each stored byte (alpha too) mixed and rounded halves
// away from zero. A mixed alpha of 0 is transparent black, 255 the opaque
// mixed bytes; anything between reads the mixed bytes as unmultiplied.
toolkit::Color32 lerp_color(toolkit::Color32 a, toolkit::Color32 b, float t);

// r, g, b moved toward black (to_black) or white by an unclamped amount;
// alpha kept, with the same rule for alpha 0, 255 and between.
toolkit::Color32 shade_color(toolkit::Color32 color, bool to_black, float amount);

// One premultiplied colour drawn over another: each channel (alpha too)
// under * (255 - over.a) / 255 rounded as (x + 127) / 255, plus over's,
// saturating at 255.
toolkit::Color32 blend_over(toolkit::Color32 under, toolkit::Color32 over);

// Per channel r, g, b round(w * x + (1 - w) * y), ties away from zero,
// clamped to 0..255; alpha 255.
toolkit::Color32 mix_opaque(toolkit::Color32 x, float w, toolkit::Color32 y);

}  // namespace tambrelo::widgets
