#pragma once
// A horizontal strip of tabs with optional icons and count badges, underlined
// (contained clear; some screens call it style 0) or contained in a
// segmented-looking track, shrinking or stretching to the space available.
// The caller owns the selected index. Interface thread only.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/toolkit/response.hpp"
#include "tambrelo/toolkit/text.hpp"
#include "tambrelo/widgets/icons/icon.hpp"

namespace tambrelo::widgets {

struct TabItem {
  std::optional<std::string_view> badge{};
  std::string_view label{};
  IconId icon = kNoIcon;
  bool enabled = true;
};

struct TabMeasure {
  std::shared_ptr<const toolkit::Galley> label;
  float width = 0.0f;
  std::shared_ptr<const toolkit::Galley> badge;  // null without a badge
};

TabMeasure measure_tab(toolkit::Region& region, const TabItem& item);
std::vector<TabMeasure> measure_tabs(toolkit::Region& region, std::span<const TabItem> items);

// Right, Left, Home or End (without modifiers, each consumed when tested, the
// first pressed one wins) over the enabled tabs' indices, wrapping at the ends.
std::optional<std::size_t> tab_key_navigation(toolkit::Context& ctx, std::span<const std::size_t> enabled,
                                              std::size_t current);

struct Tabs {
  std::span<const TabItem> items;
  toolkit::Id id_salt = toolkit::Id::null();
  std::size_t& selected;
  bool contained = false;
  bool fill = false;  // the whole available width, tabs of equal width

  // The strip's response united with every tab's; changed when the
  // selection changed in this call.
  toolkit::Response show(toolkit::Region& region) const;
};

// The identity of tab i of a strip whose identity is strip_id.
toolkit::Id tab_id(toolkit::Id strip_id, std::size_t i);

}  // namespace tambrelo::widgets
