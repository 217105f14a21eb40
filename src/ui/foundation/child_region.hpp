#pragma once
// A child region over a rectangle of the parent's, under its own id, laid
// out as asked, that does not move the parent's cursor: how the screens
// place areas whose rectangles they computed themselves.

#include <string_view>
#include <utility>

#include "tambrelo/toolkit/region.hpp"

namespace tambrelo::ui {

template <class F>
void child_region(toolkit::Region& parent, toolkit::Id id, toolkit::Rect rect, toolkit::Layout layout, F&& f) {
  parent.scope_builder(
      toolkit::RegionBuilder{}.with_id_salt(id).with_max_rect(rect).with_layout(layout).without_allocation(),
      std::forward<F>(f));
}

template <class F>
void child_region(toolkit::Region& parent, std::string_view id, toolkit::Rect rect, toolkit::Layout layout, F&& f) {
  child_region(parent, toolkit::Id::make(id), rect, layout, std::forward<F>(f));
}

}  // namespace tambrelo::ui
