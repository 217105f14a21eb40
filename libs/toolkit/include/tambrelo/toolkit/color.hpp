#pragma once
// Colours of the interface.
//
// Color32 is four sRGB-encoded bytes r, g, b, a with r, g and b stored
// premultiplied by alpha; an opaque colour holds its plain sRGB bytes. Every
// painter, mesh and texture of the toolkit carries colours in this form, and
// every back end blends them as (one, one minus source alpha).
//
// Rgba is the linear form: premultiplied components in linear light (the sRGB
// curve applied to r, g and b) with alpha kept linear. Fading "in linear light"
// means converting to Rgba, scaling all four components and converting back.

#include <array>
#include <cstdint>

namespace tambrelo::toolkit {

struct Color32 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;

  constexpr Color32() = default;

  static constexpr Color32 from_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return premultiplied(r, g, b, 255);
  }
  static constexpr Color32 from_gray(std::uint8_t l) { return from_rgb(l, l, l); }
  // Bytes already premultiplied, stored as given.
  static constexpr Color32 from_rgba_premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return premultiplied(r, g, b, a);
  }
  // The standard conversion from unmultiplied (straight) bytes: alpha 0 gives
  // transparent, alpha 255 keeps the bytes, any other alpha A gives each of
  // r, g, b as trunc((A / 255) * c + 0.5) in single precision (A / 255 first).
  static Color32 from_rgba_unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);
  // Black with the given alpha: (0, 0, 0, a).
  static constexpr Color32 from_black_alpha(std::uint8_t a) { return premultiplied(0, 0, 0, a); }
  // White with the given alpha: (a, a, a, a).
  static constexpr Color32 from_white_alpha(std::uint8_t a) { return premultiplied(a, a, a, a); }

  constexpr bool is_opaque() const { return a == 255; }
  constexpr bool is_transparent() const { return r == 0 && g == 0 && b == 0 && a == 0; }
  constexpr std::array<std::uint8_t, 4> to_array() const { return {r, g, b, a}; }
  // Little-endian word: r in the low byte, alpha in the high byte.
  constexpr std::uint32_t to_u32() const {
    return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24;
  }
  // The straight bytes back, rounded (alpha 0 gives all zeros).
  std::array<std::uint8_t, 4> to_srgba_unmultiplied() const;

  // Each stored byte times k, plus 0.5, truncated and clamped to 0..255
  // (fades in the encoded bytes; NaN or negative k gives transparent).
  Color32 gamma_multiply(float k) const;
  // Converted to the linear form, all four components times k, converted
  // back (fades in linear light; NaN or negative k gives transparent).
  Color32 linear_multiply(float k) const;

  constexpr bool operator==(const Color32&) const = default;

 private:
  static constexpr Color32 premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    Color32 c;
    c.r = r;
    c.g = g;
    c.b = b;
    c.a = a;
    return c;
  }
};

inline constexpr Color32 TRANSPARENT = Color32{};
inline constexpr Color32 BLACK = Color32::from_rgb(0, 0, 0);
inline constexpr Color32 WHITE = Color32::from_rgb(255, 255, 255);

// sRGB byte to linear light in 0..1.
float linear_f32_from_gamma_u8(std::uint8_t s);
// Linear light to an sRGB byte: the sRGB curve, times 255, rounded half up,
// clamped to 0..255 (NaN gives 0).
std::uint8_t gamma_u8_from_linear_f32(float l);

// Linear, premultiplied colour.
struct Rgba {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 0.0f;

  static Rgba from(Color32 c);
  Color32 to_color32() const;

  constexpr Rgba operator*(float k) const { return {r * k, g * k, b * k, a * k}; }
  constexpr Rgba operator+(const Rgba& o) const { return {r + o.r, g + o.g, b + o.b, a + o.a}; }
  constexpr bool operator==(const Rgba&) const = default;
};

}  // namespace tambrelo::toolkit
