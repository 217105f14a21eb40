/*
 * Converts colours between straight sRGB bytes, the premultiplied bytes of Color32 and the linear
 * floats of Rgba, and fades them in either space. Byte results computed in floats go through one
 * rounding helper, so they share its clamping and NaN handling. Going to linear reads a 256-entry
 * table, while coming back evaluates the sRGB curve directly.
 */
#include "tambrelo/toolkit/color.hpp"

#include <array>
#include <cmath>

namespace tambrelo::toolkit {
namespace {

// x + 0.5 truncated, clamped to a byte; NaN gives 0.
std::uint8_t byte_half_up(float x) {
  // The negated test also catches NaN, which must not reach the cast: converting it to an integer
  // is undefined.
  if (!(x > 0.0f)) {
    return 0;
  }
  float v = x + 0.5f;
  return v >= 255.0f ? 255 : static_cast<std::uint8_t>(v);
}

const std::array<float, 256>& linear_table() {
  // Built on the first call and then shared; initialising a function-local static is thread-safe.
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) {
      double s = i / 255.0;
      t[static_cast<std::size_t>(i)] =
          static_cast<float>(s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4));
    }
    return t;
  }();
  return table;
}

}  // namespace

Color32 Color32::from_rgba_unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  if (a == 0) {
    return TRANSPARENT;
  }
  if (a == 255) {
    return from_rgb(r, g, b);
  }
  float alpha = static_cast<float>(a) / 255.0f;
  return from_rgba_premultiplied(byte_half_up(alpha * static_cast<float>(r)),
                                 byte_half_up(alpha * static_cast<float>(g)),
                                 byte_half_up(alpha * static_cast<float>(b)), a);
}

std::array<std::uint8_t, 4> Color32::to_srgba_unmultiplied() const {
  if (a == 0) {
    return {0, 0, 0, 0};
  }
  if (a == 255) {
    return {r, g, b, a};
  }
  // Undoes the premultiplication: r = 64 at a = 128 gives 64 * 1.9921875 = 127.5, which rounds to
  // 128. A channel larger than alpha would pass 255 and is clamped.
  float scale = 255.0f / static_cast<float>(a);
  return {byte_half_up(static_cast<float>(r) * scale), byte_half_up(static_cast<float>(g) * scale),
          byte_half_up(static_cast<float>(b) * scale), a};
}

Color32 Color32::gamma_multiply(float k) const {
  if (!(k > 0.0f)) {
    return TRANSPARENT;
  }
  return from_rgba_premultiplied(byte_half_up(static_cast<float>(r) * k), byte_half_up(static_cast<float>(g) * k),
                                 byte_half_up(static_cast<float>(b) * k), byte_half_up(static_cast<float>(a) * k));
}

Color32 Color32::linear_multiply(float k) const {
  if (!(k > 0.0f)) {
    return TRANSPARENT;
  }
  return (Rgba::from(*this) * k).to_color32();
}

float linear_f32_from_gamma_u8(std::uint8_t s) { return linear_table()[s]; }

std::uint8_t gamma_u8_from_linear_f32(float l) {
  if (!(l > 0.0f)) {
    return 0;
  }
  if (l >= 1.0f) {
    return 255;
  }
  // Inverse of the table's curve, with its straight part near black. For l = 0.5, s is about
  // 0.7354, giving byte 188.
  double s = l <= 0.0031308f ? 12.92 * l : 1.055 * std::pow(static_cast<double>(l), 1.0 / 2.4) - 0.055;
  return byte_half_up(static_cast<float>(s * 255.0));
}

Rgba Rgba::from(Color32 c) {
  // The channels are converted while still premultiplied; alpha has no gamma curve and is just
  // divided by 255.
  return {linear_f32_from_gamma_u8(c.r), linear_f32_from_gamma_u8(c.g), linear_f32_from_gamma_u8(c.b),
          static_cast<float>(c.a) / 255.0f};
}

Color32 Rgba::to_color32() const {
  return Color32::from_rgba_premultiplied(gamma_u8_from_linear_f32(r), gamma_u8_from_linear_f32(g),
                                          gamma_u8_from_linear_f32(b), byte_half_up(a * 255.0f));
}

}  // namespace tambrelo::toolkit
