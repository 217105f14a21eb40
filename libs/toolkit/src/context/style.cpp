/*
 * Supplies the built-in looks: dark and light colours, text sizes, and the mapping from glyph
 * coverage to opacity. Each theme function fills a fresh value, so callers may change their copy
 * without affecting others. A Style takes its colours from the matching Visuals and leaves its
 * other fields at their defaults. Small helpers build the colours and shadows, and font lookup
 * falls back in steps, so it yields a font even from an empty table.
 */
#include "tambrelo/toolkit/style.hpp"

#include <cmath>

namespace tambrelo::toolkit {
namespace {

std::uint8_t unit_to_byte(float x) {
  // Written as a negation so that NaN ends here too, together with zero and negatives.
  if (!(x > 0.0f)) {
    return 0;
  }
  // Adding a half rounds to the nearest: 0.5 becomes 127.5 + 0.5 = 128. The limit is tested before
  // the cast, because converting a float beyond the byte's range is undefined.
  float v = x * 255.0f + 0.5f;
  return v >= 255.0f ? 255 : static_cast<std::uint8_t>(v);
}

Color32 gray(std::uint8_t l) { return Color32::from_gray(l); }
// The casts keep the low byte of each shift, so 0x2F5A8C splits into 0x2F, 0x5A and 0x8C. Bits
// above the lowest 24 are ignored.
Color32 rgb(std::uint32_t hex) {
  return Color32::from_rgb(static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
                           static_cast<std::uint8_t>(hex));
}

Shadow shadow(std::int8_t dx, std::int8_t dy, std::uint8_t blur, std::uint8_t alpha) {
  Shadow s;
  s.offset = {dx, dy};
  s.blur = blur;
  s.spread = 0;
  s.color = Color32::from_black_alpha(alpha);
  return s;
}

}  // namespace

// Coverage 0 gives 0 and 255 gives 255 in each mode; the modes differ in between.
std::uint8_t AlphaFromCoverage::alpha(std::uint8_t coverage) const {
  switch (kind) {
    case Kind::Linear: return coverage;
    case Kind::Gamma: {
      // A zero, negative, infinite or NaN exponent has no usable curve, so the coverage passes
      // through unchanged.
      if (!(gamma > 0.0f) || !std::isfinite(gamma)) {
        return coverage;
      }
      // An exponent below 1 makes edges more opaque: with 0.5, coverage 64 becomes 128. One above
      // 1 thins them.
      return unit_to_byte(std::pow(static_cast<float>(coverage) / 255.0f, gamma));
    }
    case Kind::TwoCoverageMinusCoverageSq: {
      float c = static_cast<float>(coverage) / 255.0f;
      // Lifts the middle values: for coverage 128, c is about 0.502 and the result about 0.752,
      // which is 192.
      return unit_to_byte(2.0f * c - c * c);
    }
  }
  // Reached only if `kind` holds a value outside its enumerators.
  return coverage;
}

// An explicit colour wins and is used as it is; weak_text_alpha then has no effect.
Color32 Visuals::weak_text() const {
  if (weak_text_color) {
    return *weak_text_color;
  }
  return text_color().gamma_multiply(weak_text_alpha);
}

Visuals Visuals::dark() {
  Visuals v;
  v.dark_mode = true;
  v.weak_text_alpha = 0.6f;
  // These lists are filled by position. The first two values have the same type, so swapping them
  // compiles without a warning and shows only on screen.
  v.widgets.noninteractive = {gray(27), gray(27), {1.0f, gray(60)}, CornerRadius::same(2), {1.0f, gray(140)}, 0.0f};
  v.widgets.inactive = {gray(60), gray(45), {}, CornerRadius::same(2), {1.0f, gray(180)}, 0.0f};
  v.widgets.hovered = {gray(70), gray(70), {1.0f, gray(150)}, CornerRadius::same(3), {1.5f, gray(240)}, 1.0f};
  v.widgets.active = {gray(55), gray(55), {1.0f, WHITE}, CornerRadius::same(2), {2.0f, WHITE}, 1.0f};
  v.widgets.open = {gray(45), gray(27), {1.0f, gray(60)}, CornerRadius::same(2), {1.0f, gray(210)}, 0.0f};
  v.selection = {rgb(0x2F5A8C), {1.0f, rgb(0xC0DCFF)}};
  v.hyperlink_color = rgb(0x5AAAFF);
  // Premultiplied with alpha 0, this adds a little light to what is beneath without covering it,
  // so it brightens any dark background slightly.
  v.faint_bg_color = Color32::from_rgba_premultiplied(5, 5, 5, 0);
  v.extreme_bg_color = gray(10);
  v.code_bg_color = gray(64);
  v.warn_fg_color = rgb(0xFFA040);
  v.error_fg_color = rgb(0xFF5050);
  v.window_corner_radius = CornerRadius::same(6);
  v.window_shadow = shadow(0, 8, 20, 96);
  v.window_fill = gray(32);
  v.window_stroke = {1.0f, gray(60)};
  v.menu_corner_radius = CornerRadius::same(6);
  v.panel_fill = gray(27);
  v.popup_shadow = shadow(0, 6, 12, 96);
  v.text_cursor.stroke = {2.0f, rgb(0xC0DCFF)};
  v.text_selection = {{1.0f, rgb(0xC0DCFF)}, {1.0f, gray(140)}};
  v.handle_shape = {};
  v.interact_cursor = std::nullopt;
  return v;
}

Visuals Visuals::light() {
  Visuals v;
  v.dark_mode = false;
  v.weak_text_alpha = 0.6f;
  v.widgets.noninteractive = {gray(248), gray(248), {1.0f, gray(190)}, CornerRadius::same(2), {1.0f, gray(80)}, 0.0f};
  v.widgets.inactive = {gray(230), gray(230), {}, CornerRadius::same(2), {1.0f, gray(60)}, 0.0f};
  v.widgets.hovered = {gray(220), gray(220), {1.0f, gray(105)}, CornerRadius::same(3), {1.5f, BLACK}, 1.0f};
  v.widgets.active = {gray(165), gray(165), {1.0f, BLACK}, CornerRadius::same(2), {2.0f, BLACK}, 1.0f};
  v.widgets.open = {gray(220), gray(220), {1.0f, gray(160)}, CornerRadius::same(2), {1.0f, BLACK}, 0.0f};
  v.selection = {rgb(0x90D1FF), {1.0f, rgb(0x00538C)}};
  v.hyperlink_color = rgb(0x009BFF);
  // The counterpart of the dark theme's value: black with an alpha of 5 out of 255 darkens the
  // background by about 2 percent instead of adding light.
  v.faint_bg_color = Color32::from_rgba_premultiplied(0, 0, 0, 5);
  v.extreme_bg_color = gray(255);
  v.code_bg_color = gray(230);
  v.warn_fg_color = rgb(0xFF6400);
  v.error_fg_color = rgb(0xFF0000);
  v.window_corner_radius = CornerRadius::same(6);
  // Same shape as in the dark theme but an alpha of 25 instead of 96, as a shadow stands out far
  // more on a light ground.
  v.window_shadow = shadow(0, 8, 20, 25);
  v.window_fill = gray(248);
  v.window_stroke = {1.0f, gray(190)};
  v.menu_corner_radius = CornerRadius::same(6);
  v.panel_fill = gray(248);
  v.popup_shadow = shadow(0, 6, 12, 25);
  v.text_cursor.stroke = {2.0f, rgb(0x00538C)};
  v.text_selection = {{1.0f, rgb(0x00538C)}, {1.0f, gray(80)}};
  v.handle_shape = {};
  v.interact_cursor = std::nullopt;
  return v;
}

// The solid look is the default one, so changing the member defaults of ScrollStyle changes this
// too.
ScrollStyle ScrollStyle::solid() { return ScrollStyle{}; }

// Gives all five text styles an entry, so font_of needs its fallbacks only after entries have been
// removed.
std::map<TextStyle, FontId> Style::default_text_styles() {
  return {
      {TextStyle::Small, FontId::proportional(9.0f)},    {TextStyle::Body, FontId::proportional(12.5f)},
      {TextStyle::Monospace, FontId::monospace(12.0f)},  {TextStyle::Button, FontId::proportional(12.5f)},
      {TextStyle::Heading, FontId::proportional(18.0f)},
  };
}

Style Style::dark() {
  Style s;
  s.visuals = Visuals::dark();
  return s;
}

Style Style::light() {
  Style s;
  s.visuals = Visuals::light();
  return s;
}

// Tries the style asked for, then Body, then a fixed size. Without a Heading entry, headings take
// the Body font; with an empty map the result is proportional 14, not the 12.5 of the default
// Body.
FontId Style::font_of(TextStyle text_style) const {
  if (auto it = text_styles.find(text_style); it != text_styles.end()) {
    return it->second;
  }
  if (auto it = text_styles.find(TextStyle::Body); it != text_styles.end()) {
    return it->second;
  }
  return FontId::proportional(14.0f);
}

}  // namespace tambrelo::toolkit
