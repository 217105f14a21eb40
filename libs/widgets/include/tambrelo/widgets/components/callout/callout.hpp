#pragma once
// The kit's tinted notice box: an icon, a title and an optional body, with
// an optional action button and an optional dismiss button, coloured by a
// status tone. Wide enough, the icon stands in a column beside the text and
// the buttons at the right; narrow, the icon and the dismiss button share a
// top row above the text. Interface thread only.

#include <optional>
#include <string_view>

#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/widgets/components/button/button.hpp"
#include "tambrelo/widgets/icons/icon.hpp"

namespace tambrelo::widgets {

struct CalloutOutput {
  toolkit::Response response;  // the callout's frame
  bool action_clicked = false;
  bool dismissed = false;
};

struct Callout {
  std::optional<std::string_view> action_label{};  // absent: no action button
  std::optional<std::string_view> tooltip{};       // absent or empty: none
  std::string_view title{};
  std::string_view body{};  // empty: none
  std::string_view dismiss_text{};
  toolkit::Id id_salt = toolkit::Id::make("callout");
  IconId icon = kNoIcon;  // the tone's own icon
  Tone tone = Tone::Neutral;
  bool dismissable = false;

  CalloutOutput show(toolkit::Region& region) const;
};

// How a callout lays itself out in an inner width.
struct CalloutMetrics {
  float width = 0.0f;
  float gap = 10.0f;
  float icon_column = 20.0f;
  float dismiss_width = 0.0f;  // D
  float action_width = 0.0f;   // A
  float text_room = 0.0f;      // R
  bool action_inline = true;   // the action fits beside the text
  bool wide = true;            // icon column beside the text
  bool operator==(const CalloutMetrics&) const = default;
};

// action_text_width: the action label laid out at 12 px, absent without an
// action; a width that is not finite counts as 0.
CalloutMetrics callout_metrics(float inner_width, std::optional<float> action_text_width, bool dismissable);

// The tone's colour and the icon shown for `icon` (kNoIcon: the tone's own).
toolkit::Color32 callout_tone_color(const ThemeTokens& tokens, Tone tone);
IconId callout_icon(Tone tone, IconId icon);

}  // namespace tambrelo::widgets
