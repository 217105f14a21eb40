#pragma once
// The pill badge: a short label on a faint rounded fill of its tone's colour.

#include <cstdint>
#include <string_view>

#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/toolkit/response.hpp"
#include "tambrelo/widgets/theme/theme_tokens.hpp"

namespace tambrelo::widgets {

struct Pill {
  std::string_view text;
  // 0 neutral (text_muted), 1 primary (primary_text), 2 accent, 3 warning,
  // 4 danger; any other byte is neutral.
  std::uint8_t tone = 0;

  // Allocates text size + (14, 6) for hovering and paints the pill there.
  toolkit::Response show(toolkit::Region& region) const;
};

toolkit::Color32 pill_tone_color(const ThemeTokens& tokens, std::uint8_t tone);

}  // namespace tambrelo::widgets
