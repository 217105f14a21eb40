#pragma once
// A framed read-only tile: a caption, a large value, an optional status
// pill, sparkline and footnote. Screens that speak of a tile's status text
// and tone mean its pill, and of its caption below the value its footnote.
// Interface thread only.

#include <optional>
#include <span>
#include <string_view>

#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/toolkit/response.hpp"
#include "tambrelo/widgets/components/button/button.hpp"
#include "tambrelo/widgets/icons/icon.hpp"
#include "tambrelo/widgets/primitives/pill.hpp"

namespace tambrelo::widgets {

struct StatTile {
  std::optional<float> width{};                          // outer width; not finite counts as absent
  std::optional<float> height{};                         // outer minimum height; likewise
  Pill pill{{}, static_cast<std::uint8_t>(Tone::None)};  // tone None: no pill
  std::string_view label{};
  std::string_view value{};
  std::optional<std::string_view> footnote{};
  std::span<const float> samples{};
  IconId icon = kNoIcon;
  // The pill on a row of its own under the value, for a tile too narrow to
  // hold the two side by side.
  bool pill_below = false;

  // The frame's response; the tile senses hovering only.
  toolkit::Response show(toolkit::Region& region) const;
};

// primary, or accent, warning and danger for those tones.
toolkit::Color32 tile_accent(const ThemeTokens& tokens, std::uint8_t tone);

}  // namespace tambrelo::widgets
