#pragma once
// Minimal widgets for driving the layer in tests: a button that paints its
// fill and, while it has keyboard focus, a ring; a click counter per name.

#include <map>
#include <string>

#include "tambrelo/toolkit/region.hpp"

namespace tambrelo::toolkit::test {

inline const Color32 kButtonFill = Color32::from_rgb(40, 90, 200);
inline const Color32 kFocusRing = Color32::from_rgb(250, 200, 20);

inline Response button(Region& r, std::string_view name, Vec2 size = {60.0f, 20.0f}) {
  Rect rect = r.allocate_space(size);
  Response resp = r.interact(rect, r.id().with(name), Sense::click_sense());
  if (r.is_rect_visible(rect)) {
    r.painter().rect_filled(rect, {}, kButtonFill);
    if (resp.has_focus()) {
      r.painter().rect_stroke(rect, {}, Stroke(2.0f, kFocusRing), StrokeKind::Inside);
    }
  }
  resp.widget_info(WidgetInfo::labelled(WidgetRole::Button, r.is_enabled(), std::string(name)));
  return resp;
}

// Clicks seen per button name.
struct Clicks {
  std::map<std::string, int> count;
  void note(std::string_view name, const Response& r) {
    if (r.clicked()) {
      ++count[std::string(name)];
    }
  }
  int of(std::string_view name) const {
    auto it = count.find(std::string(name));
    return it == count.end() ? 0 : it->second;
  }
};

}  // namespace tambrelo::toolkit::test
