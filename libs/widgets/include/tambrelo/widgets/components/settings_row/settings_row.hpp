#pragma once
// The left-hand side of a settings row (an optional icon tile beside a title
// and an optional description) and the stacked row that puts that label
// above the row's control for narrow layouts. Interface thread only.

#include <functional>
#include <string_view>

#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/widgets/icons/icon.hpp"
#include "tambrelo/widgets/theme/theme_tokens.hpp"

namespace tambrelo::widgets {

// An empty description is none. Returns the label block's response.
toolkit::Response settings_row_label(toolkit::Region& region, const ThemeTokens& tokens, IconId icon,
                                     std::string_view title, std::string_view description, float width);

// The label across the available width, then the control at the right edge
// of a row below it; the control runs exactly once.
void settings_row_stacked(toolkit::Region& region, const ThemeTokens& tokens, IconId icon, std::string_view title,
                          std::string_view description, const std::function<void(toolkit::Region&)>& control);

}  // namespace tambrelo::widgets
