#pragma once
// Interaction: what a rectangle senses, and the response of a widget for one
// pass (hovered, clicked with the pointer or from the keyboard, pressed,
// dragged, keyboard focus, changed).
//
// Hit tests read the widgets of the pass before: a widget is hovered and
// clicked where it was at the end of the last pass, on top of everything
// registered before it in its layer, and only in the topmost layer under the
// pointer that no modal area blocks.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tambrelo/toolkit/accessibility.hpp"
#include "tambrelo/toolkit/geometry.hpp"
#include "tambrelo/toolkit/id.hpp"
#include "tambrelo/toolkit/input.hpp"
#include "tambrelo/toolkit/painter.hpp"
#include "tambrelo/toolkit/style.hpp"

namespace tambrelo::toolkit {

class Context;

struct Sense {
  bool click = false;
  bool drag = false;
  bool focusable = false;  // can take keyboard focus (Tab reaches it)

  static constexpr Sense hover() { return {}; }
  // A click sense can take keyboard focus: Enter or Space on it then counts
  // as a click.
  static constexpr Sense click_sense() { return {true, false, true}; }
  static constexpr Sense drag_sense() { return {false, true, true}; }
  static constexpr Sense click_and_drag() { return {true, true, true}; }
  static constexpr Sense focusable_noninteractive() { return {false, false, true}; }
  constexpr bool interactive() const { return click || drag; }
  constexpr Sense operator|(Sense o) const { return {click || o.click, drag || o.drag, focusable || o.focusable}; }
  constexpr bool operator==(const Sense&) const = default;
};

// Which keys the focused widget keeps for itself instead of letting them
// move keyboard focus (arrows) or drop it (Escape). Tab always moves focus.
struct EventFilter {
  bool horizontal_arrows = false;
  bool vertical_arrows = false;
  bool escape = false;
  constexpr bool operator==(const EventFilter&) const = default;
};

class Response {
 public:
  Response() = default;

  Context& ctx() const { return *ctx_; }
  Id id() const { return id_; }
  // The rectangle the widget was allocated (and senses).
  Rect rect() const { return rect_; }
  LayerId layer_id() const { return layer_; }
  Sense sense() const { return sense_; }
  bool enabled() const { return enabled_; }

  // The pointer is over the rectangle in the topmost layer there (also for a
  // disabled widget, and while another widget is pressed).
  bool contains_pointer() const { return contains_pointer_; }
  // Enabled, under the pointer, on top, and no other widget is held.
  bool hovered() const { return hovered_; }
  // A primary pointer click (press and release on this widget) or a
  // keyboard click (Enter or Space while it has keyboard focus).
  bool clicked() const { return clicked_[0] || keyboard_click_; }
  bool clicked_by(PointerButton b) const { return clicked_[static_cast<std::size_t>(b)]; }
  bool secondary_clicked() const { return clicked_by(PointerButton::Secondary); }
  bool keyboard_click() const { return keyboard_click_; }
  bool double_clicked() const { return double_clicked_; }
  // The primary button went down on this widget and is still held.
  bool is_pointer_button_down_on() const { return pointer_down_on_; }
  bool drag_started() const { return drag_started_; }
  bool dragged() const { return dragged_; }
  bool drag_stopped() const { return drag_stopped_; }
  Vec2 drag_delta() const { return dragged_ ? drag_delta_ : Vec2{}; }
  std::optional<Pos2> hover_pos() const;
  std::optional<Pos2> interact_pointer_pos() const;

  // Keyboard focus, as it stands now (a request later in the pass shows).
  bool has_focus() const;
  void request_focus() const;
  void surrender_focus() const;

  // Whether the widget changed its value this pass.
  bool changed() const { return changed_; }
  void mark_changed() { changed_ = true; }

  // Shows the text as a tooltip once the widget has been hovered for the
  // style's tooltip delay.
  Response& on_hover_text(std::string_view text);
  Response& on_hover_cursor(CursorIcon cursor);
  // Records the widget's accessibility report for this frame.
  void widget_info(WidgetInfo info) const;

  // Both widgets as one: the rectangles' union, any flag of either; the id
  // and layer of this one.
  Response union_with(const Response& other) const;
  Response operator|(const Response& other) const { return union_with(other); }

 private:
  friend class Context;
  friend class Region;

  Context* ctx_ = nullptr;
  Id id_ = Id::null();
  Rect rect_;
  LayerId layer_;
  Sense sense_;
  bool enabled_ = false;
  bool contains_pointer_ = false;
  bool hovered_ = false;
  std::array<bool, kPointerButtonCount> clicked_{};
  bool keyboard_click_ = false;
  bool double_clicked_ = false;
  bool pointer_down_on_ = false;
  bool drag_started_ = false;
  bool dragged_ = false;
  bool drag_stopped_ = false;
  Vec2 drag_delta_;
  bool changed_ = false;
};

}  // namespace tambrelo::toolkit
