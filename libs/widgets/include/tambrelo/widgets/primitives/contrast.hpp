#pragma once
// Contrast of colours by the WCAG 2 rule, and a text colour that stays
// readable over a background.

#include "tambrelo/toolkit/color.hpp"

namespace tambrelo::widgets {

// Relative luminance of the stored R, G, B bytes.
double relative_luminance(toolkit::Color32 c);
// From 1 (the same colour) to 21 (black on white).
double contrast_ratio(toolkit::Color32 a, toolkit::Color32 b);

}  // namespace tambrelo::widgets
