#include "ui/foundation/wash.hpp"

#include <algorithm>
#include <cmath>

namespace tambrelo::ui {
namespace {

std::uint8_t mix_byte(std::uint8_t a, std::uint8_t b, float t) {
  float fa = static_cast<float>(a);
  float v = std::round((static_cast<float>(b) - fa) * t + fa);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

}  // namespace

toolkit::Color32 mix_color(toolkit::Color32 from, toolkit::Color32 to, float t) {
  if (std::isnan(t)) {
    return toolkit::TRANSPARENT;
  }
  t = std::clamp(t, 0.0f, 1.0f);
  return toolkit::Color32::from_rgba_unmultiplied(mix_byte(from.r, to.r, t), mix_byte(from.g, to.g, t),
                                                  mix_byte(from.b, to.b, t), mix_byte(from.a, to.a, t));
}

}  // namespace tambrelo::ui
