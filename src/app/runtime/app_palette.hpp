#pragma once
// The application's two palettes, "Obsidian Studio" (dark) and "Porcelain
// Atelier" (light): 19 opaque colours handed to the stage and the pages
// every frame. Header only, so that the screens read it without the shell.

#include <cstdint>

#include "tambrelo/toolkit/color.hpp"

namespace tambrelo {

struct AppPalette {
  toolkit::Color32 background;
  toolkit::Color32 surface;
  toolkit::Color32 surface_raised;  // base of the hover fill
  toolkit::Color32 card;            // elevated surface
  toolkit::Color32 text;
  toolkit::Color32 text_secondary;  // the kit's muted text
  toolkit::Color32 text_muted;
  toolkit::Color32 text_faint;
  toolkit::Color32 violet;       // primary
  toolkit::Color32 violet_text;  // primary text
  toolkit::Color32 white;        // foreground on primary
  toolkit::Color32 border;
  toolkit::Color32 border_strong;
  toolkit::Color32 rose;   // danger
  toolkit::Color32 amber;  // warning
  toolkit::Color32 sky;
  toolkit::Color32 emerald;  // accent
  toolkit::Color32 ivory;
  toolkit::Color32 ebony;

  static constexpr AppPalette dark();
  static constexpr AppPalette light();
  // The light set is in use when the background's red byte is 100 or more.
  constexpr bool is_dark() const { return background.r < 100; }
  bool operator==(const AppPalette&) const = default;
};
static_assert(sizeof(AppPalette) == 76);

namespace palette_detail {
constexpr toolkit::Color32 hex(std::uint32_t v) {
  return toolkit::Color32::from_rgb(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                                    static_cast<std::uint8_t>(v));
}
}  // namespace palette_detail

constexpr AppPalette AppPalette::dark() {
  using palette_detail::hex;
  return {hex(0x0C0D12), hex(0x13151C), hex(0x1A1D27), hex(0x1F232F), hex(0xF4F5FB), hex(0xA3A9BC), hex(0x979DB2),
          hex(0x686F84), hex(0x8B5CF6), hex(0xC4B5FD), hex(0xFFFFFF), hex(0x272B39), hex(0x3B4154), hex(0xFB7185),
          hex(0xFBBF24), hex(0x7DD3FC), hex(0x34D399), hex(0xF9F8F5), hex(0x12141B)};
}

constexpr AppPalette AppPalette::light() {
  using palette_detail::hex;
  return {hex(0xF5F6FB), hex(0xEBEDF5), hex(0xE3E6F1), hex(0xFFFFFF), hex(0x151721), hex(0x52586A), hex(0x565C6E),
          hex(0x8E95A9), hex(0x7C3AED), hex(0x6D28D9), hex(0xFFFFFF), hex(0xD9DDEA), hex(0xBCC3D6), hex(0xBE123C),
          hex(0x92400E), hex(0x0284C7), hex(0x057A55), hex(0xFFFEFB), hex(0x171922)};
}

}  // namespace tambrelo
