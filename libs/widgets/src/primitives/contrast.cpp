#include "tambrelo/widgets/primitives/contrast.hpp"

#include <algorithm>
#include <cmath>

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

}  // namespace tambrelo::widgets
