#pragma once
// The kit's capsule chip: a label with an optional leading icon or colour
// dot, a selected state and an optional remove button. A click on the chip
// chooses it; a click on its remove button is reported apart and is never a
// chip click. Interface thread only.

#include <optional>
#include <string_view>

#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/widgets/components/button/button.hpp"
#include "tambrelo/widgets/icons/icon.hpp"

namespace tambrelo::widgets {

struct RemovableRowOutput {
  toolkit::Response response;  // the chip: clicked when it was chosen
  bool removed = false;
};

struct RemovableRow {
  std::optional<toolkit::Color32> dot{};
  std::string_view label{};
  std::string_view remove_text{};  // tooltip and accessible label of the remove button
  bool selected = false;
  bool removable = false;
  bool read_only = false;  // the chip itself takes no input; its remove button still does
  ButtonSize size = ButtonSize::Auto;
  IconId icon = kNoIcon;  // shown instead of the dot

  RemovableRowOutput show(toolkit::Region& region) const;
};

// Height by size (Auto: Medium when comfortable, else Small).
float removable_row_height(ButtonSize size, bool comfortable);

}  // namespace tambrelo::widgets
