#pragma once
// Scroll areas: a viewport onto contents that may be larger, scrolled by the
// mouse wheel while the pointer is over it and by dragging its bar. The
// offset is clamped to the contents; it and the contents' size are kept per
// identity from pass to pass.

#include <functional>
#include <limits>
#include <optional>

#include "tambrelo/toolkit/region.hpp"

namespace tambrelo::toolkit {

struct ScrollAreaOutput {
  Response response;  // the viewport, hover only
  Rect inner_rect;    // the viewport
  Vec2 content_size;
  Vec2 offset;
};

// Kept per scroll area.
struct ScrollState {
  Vec2 offset;
  Vec2 content_size;
  Rect inner_rect = Rect::nothing();
  bool operator==(const ScrollState&) const = default;
};

class ScrollArea {
 public:
  static ScrollArea vertical() { return ScrollArea(false, true); }
  static ScrollArea horizontal() { return ScrollArea(true, false); }
  static ScrollArea both() { return ScrollArea(true, true); }

  ScrollArea& id_salt(Id salt) {
    id_salt_ = salt;
    return *this;
  }
  ScrollArea& max_height(float h) {
    max_size_.y = h;
    return *this;
  }
  ScrollArea& max_width(float w) {
    max_size_.x = w;
    return *this;
  }
  // When the contents need scrolling, the viewport is at least this high.
  ScrollArea& min_scrolled_height(float h) {
    min_scrolled_.y = h;
    return *this;
  }
  ScrollArea& min_scrolled_width(float w) {
    min_scrolled_.x = w;
    return *this;
  }
  // Shrink the viewport to smaller contents (both on by default).
  ScrollArea& auto_shrink(bool x, bool y) {
    shrink_x_ = x;
    shrink_y_ = y;
    return *this;
  }
  // Sets the offset for this pass.
  ScrollArea& offset(Vec2 o) {
    offset_ = o;
    return *this;
  }

  ScrollAreaOutput show(Region& parent, const std::function<void(Region&)>& contents) const;

 private:
  ScrollArea(bool x, bool y) : scroll_x_(x), scroll_y_(y) {}
  bool scroll_x_;
  bool scroll_y_;
  std::optional<Id> id_salt_;
  Vec2 max_size_{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
  Vec2 min_scrolled_{64.0f, 64.0f};
  bool shrink_x_ = true;
  bool shrink_y_ = true;
  std::optional<Vec2> offset_;
};

}  // namespace tambrelo::toolkit
