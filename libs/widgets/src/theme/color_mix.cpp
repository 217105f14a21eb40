/*
 * Mixes colours byte by byte, with rounding and clamping at the end of each channel. blend_over
 * works on premultiplied channels as they are stored, while the other mixes pass through
 * from_mixed or come out opaque.
 */
#include "tambrelo/widgets/theme/color_mix.hpp"

#include <algorithm>
#include <cmath>

namespace tambrelo::widgets {

using toolkit::Color32;

namespace {

// Rounded halves away from zero, clamped to a byte (NaN gives 0).
std::uint8_t round_byte(float v) {
  float r = std::round(v);
  if (!(r > 0.0f)) {
    return 0;
  }
  return r >= 255.0f ? 255 : static_cast<std::uint8_t>(r);
}

// Alpha 0 is transparent black, 255 the bytes as they are; anything between
// reads them as unmultiplied.
Color32 from_mixed(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  if (a == 0) {
    return toolkit::TRANSPARENT;
  }
  if (a == 255) {
    return Color32::from_rgb(r, g, b);
  }
  return Color32::from_rgba_unmultiplied(r, g, b, a);
}

}  // namespace

Color32 lerp_color(Color32 a, Color32 b, float t) {
  // A NaN t counts as 0 and gives a; values outside 0 to 1 stop at the nearer colour.
  t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
  auto mix = [t](std::uint8_t x, std::uint8_t y) {
    return round_byte(static_cast<float>(y) * t + static_cast<float>(x) * (1.0f - t));
  };
  return from_mixed(mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a));
}

Color32 shade_color(Color32 color, bool to_black, float amount) {
  float target = to_black ? 0.0f : 255.0f;
  // Alpha is not shaded. A channel of 100 moved 0.2 towards white becomes 80 + 51 = 131.
  auto shade = [&](std::uint8_t c) { return round_byte(static_cast<float>(c) * (1.0f - amount) + target * amount); };
  return from_mixed(shade(color.r), shade(color.g), shade(color.b), color.a);
}

Color32 blend_over(Color32 under, Color32 over) {
  unsigned keep = 255u - over.a;
  auto channel = [keep](std::uint8_t u, std::uint8_t o) {
    // Adding 127 rounds the division to the nearest value: 200 under an alpha of 128 keeps (200 *
    // 127 + 127) / 255 = 100, to which the upper channel is added as it is.
    unsigned v = (unsigned{u} * keep + 127u) / 255u + o;
    return static_cast<std::uint8_t>(std::min(v, 255u));
  };
  return Color32::from_rgba_premultiplied(channel(under.r, over.r), channel(under.g, over.g), channel(under.b, over.b),
                                          channel(under.a, over.a));
}

// w is the share of x. Both alphas are ignored.
Color32 mix_opaque(Color32 x, float w, Color32 y) {
  auto mix = [w](std::uint8_t p, std::uint8_t q) {
    return round_byte(w * static_cast<float>(p) + (1.0f - w) * static_cast<float>(q));
  };
  return Color32::from_rgb(mix(x.r, y.r), mix(x.g, y.g), mix(x.b, y.b));
}

}  // namespace tambrelo::widgets
