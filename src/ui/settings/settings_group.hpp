#pragma once
// A section's notice, beside the framed card that groups settings rows.

#include <functional>
#include <optional>
#include <string_view>

#include "tambrelo/toolkit/frame.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/widgets/components/button/button.hpp"
#include "tambrelo/widgets/theme/theme_tokens.hpp"
#include "ui/settings/settings_rows.hpp"

namespace tambrelo::ui {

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
