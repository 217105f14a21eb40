#pragma once
// The header that opens a group of settings rows: an optional overline in
// capitals, a title (with an optional icon unless large), an optional
// description and an optional rule. Interface thread only.

#include <optional>
#include <string_view>

#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/widgets/icons/icon.hpp"

namespace tambrelo::widgets {

struct SectionHeader {
  std::optional<std::string_view> overline{};
  std::optional<std::string_view> description{};
  std::string_view title{};
  IconId icon = kNoIcon;
  bool divider = false;
  // A page title: wider spacing, a larger title, a muted overline, no icon.
  bool large = false;

  toolkit::Response show(toolkit::Region& region) const;
};

}  // namespace tambrelo::widgets
