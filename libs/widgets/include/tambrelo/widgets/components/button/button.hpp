#pragma once
// The kit's push buttons: a labelled button with optional icons, a status dot
// and a shortcut hint, and an icon-only button with a tooltip and a corner
// badge dot. Immediate-mode: fill the record each frame and call show.
//
// Some screens speak of the five kinds by other names: their neutral, accent,
// ghost, soft and danger are Primary, Secondary, Ghost, SoftDanger and Danger
// here (the numbers agree), and their "status-dot tone" of an icon button is
// its badge.
//
// Interface thread only, inside the toolkit's frame.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "tambrelo/toolkit/input.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/toolkit/response.hpp"
#include "tambrelo/widgets/icons/icon.hpp"
#include "tambrelo/widgets/theme/theme_tokens.hpp"

namespace tambrelo::widgets {

enum class ButtonKind : std::uint8_t { Primary = 0, Secondary = 1, Ghost = 2, SoftDanger = 3, Danger = 4 };

enum class ButtonSize : std::uint8_t { Auto = 0, Small = 1, Medium = 2, Large = 3 };

// Wide is 3 and Large 4 here, unlike ButtonSize.
enum class IconButtonSize : std::uint8_t { Auto = 0, Small = 1, Medium = 2, Wide = 3, Large = 4 };

// Colours of status dots and badges; None where a tone is optional.
enum class Tone : std::uint8_t { Neutral = 0, Primary = 1, Accent = 2, Warning = 3, Danger = 4, None = 5 };

// text_muted, primary, accent, warning or danger; None gives text_muted.
toolkit::Color32 tone_color(const ThemeTokens& tokens, Tone tone);

struct ButtonColors {
  toolkit::Color32 fill;
  toolkit::Color32 hover_fill;
  toolkit::Color32 text;
  bool operator==(const ButtonColors&) const = default;
};

// The resting fill, the hovered fill and the text colour of a kind.
ButtonColors button_colors(const ThemeTokens& tokens, ButtonKind kind, bool selected);

struct ButtonMetrics {
  float height = 28.0f;
  float font_size = 13.0f;
  float icon_size = 16.0f;
  float padding = 12.0f;  // horizontal, each side
  float corner_radius = 5.0f;
  bool operator==(const ButtonMetrics&) const = default;
};
ButtonMetrics button_metrics(ButtonSize size, bool comfortable);

struct IconButtonMetrics {
  float width = 28.0f;
  float height = 28.0f;
  float glyph = 16.0f;
  float corner_radius = 6.0f;
  bool operator==(const IconButtonMetrics&) const = default;
};
IconButtonMetrics icon_button_metrics(IconButtonSize size, bool comfortable);

struct Button {
  std::string_view label{};
  float min_width = std::numeric_limits<float>::quiet_NaN();  // NaN: none
  std::optional<toolkit::KeyboardShortcut> shortcut{};
  toolkit::Sense sense = toolkit::Sense::click_sense();
  IconId leading_icon = kNoIcon;
  IconId trailing_icon = kNoIcon;
  Tone dot_tone = Tone::None;
  ButtonKind kind = ButtonKind::Secondary;
  ButtonSize size = ButtonSize::Auto;
  bool selected = false;
  bool full_width = false;

  // A click (pointer or keyboard) is the press.
  toolkit::Response show(toolkit::Region& region) const;
};

struct IconButton {
  std::string_view tooltip{};  // also the accessible label; empty: no tooltip
  IconId icon = kNoIcon;
  Tone badge = Tone::None;
  ButtonKind kind = ButtonKind::Ghost;
  IconButtonSize size = IconButtonSize::Auto;
  bool selected = false;

  // Leaves the frame's Enter and Space presses to later readers.
  toolkit::Response show(toolkit::Region& region) const;
};

// A control that was just activated (it has keyboard focus and was clicked
// from the keyboard, or by a primary click this frame) takes the frame's
// Space and Enter presses made without Ctrl, so no later reader acts on them.
void consume_activation_keys(toolkit::Region& region, const toolkit::Response& response);

// Shared by the kit's controls: the hover emphasis of 0.1 s under the id
// combined with "hover".
float hover_amount(toolkit::Region& region, const ThemeTokens& tokens, toolkit::Id id, bool on);

}  // namespace tambrelo::widgets
