#pragma once
// Contrast of colours by the WCAG 2 rule, and a text colour that stays
// readable over a background.

#include "tambrelo/toolkit/color.hpp"

namespace tambrelo::widgets {

// Relative luminance of the stored R, G, B bytes.
double relative_luminance(toolkit::Color32 c);
// From 1 (the same colour) to 21 (black on white).
double contrast_ratio(toolkit::Color32 a, toolkit::Color32 b);

// The preferred colour when, drawn over the background, it reaches a contrast
// of 4.5 with it; else the alternative by the same test; else opaque black or
// white, whichever contrasts more with the background.
toolkit::Color32 readable_text_color(toolkit::Color32 background, toolkit::Color32 preferred,
                                     toolkit::Color32 alternative);

}  // namespace tambrelo::widgets
