#pragma once
// An on/off switch with a sliding knob that flips a boolean the caller owns;
// its label sits to the right of the track or becomes its tooltip.
// Interface thread only.

#include <string_view>

#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/toolkit/response.hpp"

namespace tambrelo::widgets {

struct ToggleSwitch {
  bool& checked;
  std::string_view label{};
  bool inline_label = false;

  // Marked changed in the frame in which the boolean flipped.
  toolkit::Response show(toolkit::Region& region) const;
};

}  // namespace tambrelo::widgets
