#pragma once
// The colours and flags every kit control draws with, and their derivation
// from a toolkit style.
//
// Some screens speak of five of these fields by other names: their surface,
// surface_raised, window, selection and info are background, surface,
// surface_elevated, primary and primary_text here.

#include "tambrelo/toolkit/color.hpp"
#include "tambrelo/toolkit/style.hpp"

namespace tambrelo::widgets {

struct ThemeTokens {
  toolkit::Color32 background;        // window and panel background
  toolkit::Color32 surface;           // raised surfaces, rows, tracks
  toolkit::Color32 surface_elevated;  // cards, popups, text fields
  toolkit::Color32 text;
  toolkit::Color32 text_muted;
  toolkit::Color32 border;        // hairlines and outlines
  toolkit::Color32 primary;       // brand and selection fill
  toolkit::Color32 primary_text;  // hovered and active text, links, text cursor
  toolkit::Color32 on_primary;    // drawn on primary
  toolkit::Color32 primary_tint;  // primary mixed into the surface (active fills)
  toolkit::Color32 hover;
  toolkit::Color32 danger;
  toolkit::Color32 accent;  // success, live values
  toolkit::Color32 warning;
  bool reduced_motion = false;
  bool dark = true;
  bool comfortable = true;  // clear: compact density

  bool operator==(const ThemeTokens&) const = default;
};

// The kit's accent whatever the style holds.
inline constexpr toolkit::Color32 kDarkAccent = toolkit::Color32::from_rgb(0x34, 0xD3, 0x99);
inline constexpr toolkit::Color32 kLightAccent = toolkit::Color32::from_rgb(0x0A, 0x72, 0x48);

// Interaction heights from this one up are comfortable.
inline constexpr float kComfortableInteractHeight = 28.0f;

// Every field from the style.
ThemeTokens theme_tokens_from_style(const toolkit::Style& style);

// Tokens derived or installed against `recorded`, brought up to date with
// `current` field by field (all anew when the dark flags differ); accent,
// dark and comfortable are kept.
ThemeTokens refresh_theme_tokens(const ThemeTokens& tokens, const toolkit::Style& recorded,
                                 const toolkit::Style& current);

}  // namespace tambrelo::widgets
