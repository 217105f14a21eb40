#pragma once
// The framed card that groups settings rows, coloured from the kit's theme
// in force rather than from the palette.

#include <functional>
#include <optional>
#include <string_view>

#include "tambrelo/toolkit/frame.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/widgets/components/button/button.hpp"
#include "tambrelo/widgets/theme/theme_tokens.hpp"

namespace tambrelo::ui {

// Fill, stroke, margins (14 px across, 11 px down) and corner radius 10.
toolkit::Frame settings_group_frame(const widgets::ThemeTokens& tokens);

// The card at the region's next place; its content spans the full width
// with 8 px between items.
void show_settings_group(toolkit::Region& region, const std::function<void(toolkit::Region&)>& content);

// A section's notice: the kit callout with the tone's own icon and a
// "Dismiss" button; whether its action button was clicked.
struct SettingsNotice {
  std::string_view id;
  widgets::Tone tone;
  std::string_view title;
  std::string_view body;
  std::optional<std::string_view> tooltip;
  std::optional<std::string_view> action;
};
bool show_settings_notice(toolkit::Region& region, const SettingsNotice& notice);

}  // namespace tambrelo::ui
