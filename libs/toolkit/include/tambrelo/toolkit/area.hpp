#pragma once
// Areas: regions that float on a layer of their own above the background:
// windows (middle), modal areas (foreground), popups and tooltips. An area
// is placed from the size its contents had in the previous pass; the first
// time it is shown it has none, so that pass is its sizing pass (laid out,
// not painted, not reachable by the pointer).
//
// Panels take strips off the edges of a region (top bar, status bar) and
// the rest (central panel).

#include <functional>
#include <optional>
#include <string_view>

#include "tambrelo/toolkit/frame.hpp"
#include "tambrelo/toolkit/region.hpp"

namespace tambrelo::toolkit {

struct AreaResponse {
  Response response;  // the area's rectangle, hover only
  Rect rect;
  LayerId layer;
  bool sizing_pass = false;
};

class Area {
 public:
  explicit Area(Id id) : id_(id) {}

  Area& order(Order order) {
    order_ = order;
    return *this;
  }
  // Where the pivot of the area stands: fixed, or at first (then where the
  // user moved it).
  Area& fixed_pos(Pos2 pos) {
    pos_ = pos;
    fixed_ = true;
    return *this;
  }
  Area& default_pos(Pos2 pos) {
    pos_ = pos;
    fixed_ = false;
    return *this;
  }
  // Which point of the area the position names (the left-top corner, the centre, ...).
  Area& pivot(Align2 pivot) {
    pivot_ = pivot;
    return *this;
  }
  // The area's centre at the centre of the screen.
  Area& center_on_screen() {
    centered_ = true;
    return *this;
  }
  Area& movable(bool m) {
    movable_ = m;
    return *this;
  }
  // An area that is not interactable lets the pointer through.
  Area& interactable(bool i) {
    interactable_ = i;
    return *this;
  }
  // Kept inside the screen.
  Area& constrain(bool c) {
    constrain_ = c;
    return *this;
  }
  Area& max_width(float w) {
    max_width_ = w;
    return *this;
  }
  Area& min_width(float w) {
    min_width_ = w;
    return *this;
  }
  Area& style(std::shared_ptr<const Style> s) {
    style_ = std::move(s);
    return *this;
  }
  Area& tag_parent(const Region* parent) {
    tag_parent_ = parent;
    return *this;
  }
  Area& popup(Id popup_id) {
    popup_ = popup_id;
    return *this;
  }
  // Blocks the layers beneath it; its layer covers the whole screen.
  Area& modal(bool m) {
    modal_ = m;
    return *this;
  }

  LayerId layer() const { return {order_, id_}; }
  AreaResponse show(Context& ctx, const std::function<void(Region&)>& contents) const;

 private:
  Id id_;
  Order order_ = Order::Middle;
  std::optional<Pos2> pos_;
  bool fixed_ = false;
  Align2 pivot_ = Align2::left_top();
  bool centered_ = false;
  bool movable_ = false;
  bool interactable_ = true;
  bool constrain_ = true;
  bool modal_ = false;
  std::optional<float> max_width_;
  std::optional<float> min_width_;
  std::shared_ptr<const Style> style_;
  const Region* tag_parent_ = nullptr;
  std::optional<Id> popup_;
};

struct ModalResponse {
  Response response;  // the contents' area
  Response backdrop;  // the whole screen beneath the contents; senses clicks
  bool is_top_modal = false;
  bool any_popup_open = false;
  bool sizing_pass = false;
};

// A modal area: centred on the screen in the foreground, blocking the input
// of every layer beneath it. The backdrop is not painted here.
class ModalArea {
 public:
  explicit ModalArea(Id id) : id_(id) {}
  ModalArea& style(std::shared_ptr<const Style> s) {
    style_ = std::move(s);
    return *this;
  }
  ModalResponse show(Context& ctx, const std::function<void(Region&)>& contents) const;

 private:
  Id id_;
  std::shared_ptr<const Style> style_;
};

// The height a popup's contents may take before they scroll, unless told.
inline constexpr float kDefaultPopupMaxHeight = 200.0f;

struct PopupOptions {
  std::optional<float> min_width;   // of the contents
  std::optional<float> max_height;  // of the contents, which scroll beyond it; absent: no scrolling
  std::optional<Frame> frame;       // else the style's popup frame
  bool close_on_click_outside = true;
  bool close_on_escape = true;
};

// While the popup is open: shows it under the anchor (over it when there is
// no room below), on the popup layer, in the parent's style. A primary click
// outside it and outside the anchor closes it (the anchor toggles it
// itself), a click inside leaves it open; Escape closes it.
std::optional<AreaResponse> popup_below(Region& parent, Id popup_id, const Response& anchor,
                                        const PopupOptions& options, const std::function<void(Region&)>& contents);

// A tooltip beside the pointer on the tooltip layer, this pass.
void show_tooltip(Context& ctx, Id id, const std::function<void(Region&)>& contents);
void show_tooltip_text(Context& ctx, Id id, std::string_view text);

class Panel {
 public:
  static Panel top(Id id) { return Panel(Kind::Top, id); }
  static Panel bottom(Id id) { return Panel(Kind::Bottom, id); }
  static Panel central() { return Panel(Kind::Central, Id::make("central-panel")); }

  // Top and bottom panels are as high as their contents were in the last
  // pass unless the height is given.
  Panel& exact_height(float h) {
    height_ = h;
    return *this;
  }
  Panel& frame(Frame f) {
    frame_ = f;
    return *this;
  }

  Response show_inside(Region& parent, const std::function<void(Region&)>& contents) const;

 private:
  enum class Kind : std::uint8_t { Top, Bottom, Central };
  Panel(Kind k, Id id) : kind_(k), id_(id) {}
  Kind kind_;
  Id id_;
  std::optional<float> height_;
  std::optional<Frame> frame_;
};

// A window without a title bar: an area on the middle layer in a window
// frame, kept inside the screen, moved by dragging its background.
class Window {
 public:
  explicit Window(Id id) : id_(id) {}
  Window& default_pos(Pos2 pos) {
    pos_ = pos;
    return *this;
  }
  Window& frame(Frame f) {
    frame_ = f;
    return *this;
  }
  Window& movable(bool m) {
    movable_ = m;
    return *this;
  }
  AreaResponse show(Context& ctx, const std::function<void(Region&)>& contents) const;

 private:
  Id id_;
  std::optional<Pos2> pos_;
  std::optional<Frame> frame_;
  bool movable_ = true;
};

}  // namespace tambrelo::toolkit
