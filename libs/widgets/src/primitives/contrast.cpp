/*
 * Measures contrast between colours by the WCAG formula and uses it to choose a legible text
 * colour for a background.
 */
#include "tambrelo/widgets/primitives/contrast.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/widgets/theme/color_mix.hpp"

namespace tambrelo::widgets {
namespace {

double linear_channel(std::uint8_t byte) {
  double c = byte / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

double relative_luminance(toolkit::Color32 c) {
  return 0.2126 * linear_channel(c.r) + 0.7152 * linear_channel(c.g) + 0.0722 * linear_channel(c.b);
}

double contrast_ratio(toolkit::Color32 a, toolkit::Color32 b) {
  double la = relative_luminance(a);
  double lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

toolkit::Color32 readable_text_color(toolkit::Color32 background, toolkit::Color32 preferred,
                                     toolkit::Color32 alternative) {
  constexpr double kReadable = 4.5;
  for (toolkit::Color32 candidate : {preferred, alternative}) {
    // Luminance ignores alpha, so a translucent candidate is first blended to the colour it will
    // show. The preferred colour wins if both pass.
    if (contrast_ratio(blend_over(background, candidate), background) >= kReadable) {
      return candidate;
    }
  }
  const double l = relative_luminance(background);
  // Neither reached 4.5, so black or white is taken, whichever contrasts more; the switch lies
  // near luminance 0.179.
  return (l + 0.05) / 0.05 >= 1.05 / (l + 0.05) ? toolkit::BLACK : toolkit::WHITE;
}

}  // namespace tambrelo::widgets
