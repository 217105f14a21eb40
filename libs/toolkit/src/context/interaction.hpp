#pragma once
// Interaction state of a context: what each pass registered (widgets, areas,
// modal areas, the drawing order of layers), which the hit tests of the next
// pass read; the pointer's presses, clicks and drags; keyboard focus.

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "tambrelo/toolkit/input.hpp"
#include "tambrelo/toolkit/painter.hpp"
#include "tambrelo/toolkit/response.hpp"

namespace tambrelo::toolkit::detail {

inline constexpr float kMaxClickDistance = 6.0f;     // points the pointer may wander during a click
inline constexpr double kMaxDoubleClickDelay = 0.3;  // seconds between the clicks of a double click

struct WidgetRecord {
  Id id;
  LayerId layer;
  Rect rect;
  Rect clip;
  Sense sense;
};

struct AreaRecord {
  LayerId layer;
  Rect rect;
};

// What one pass registered.
struct PassRecord {
  std::vector<WidgetRecord> widgets;
  std::vector<AreaRecord> areas;
  std::vector<LayerId> layer_order;  // drawing order
  std::vector<LayerId> modals;

  void clear();
  // A layer's place in the drawing order; a layer that was not drawn sorts
  // after every drawn layer of its order and below every layer of a higher one.
  double rank(LayerId layer) const;
  std::optional<LayerId> layer_at(Pos2 pos) const;
  std::optional<LayerId> top_modal() const;
  bool blocked(LayerId layer) const;
  // The topmost click- or drag-sensing widget at pos in the topmost layer there.
  const WidgetRecord* interactive_at(Pos2 pos) const;
  const WidgetRecord* find(Id id) const;
};

struct PointerInteraction {
  // The widget each held button went down on, where and when.
  std::array<std::optional<Id>, kPointerButtonCount> press_id{};
  std::array<Pos2, kPointerButtonCount> press_pos{};
  std::array<bool, kPointerButtonCount> moved_too_far{};  // no click any more
  std::optional<Id> dragged;
  // This frame.
  std::array<std::optional<Id>, kPointerButtonCount> clicked{};
  std::optional<Id> double_clicked;
  std::optional<Id> drag_started;
  std::optional<Id> drag_stopped;
  // For double clicks.
  std::optional<Id> last_click_id;
  std::optional<double> last_click_time;
  // The topmost interactive widget under the pointer, from the last pass.
  std::optional<Id> hovered;

  void begin_frame();
};

struct FocusState {
  // Where the focus stands. The keys reach it only while `from_keyboard`
  // holds (or it is a text field): a pointer press turns the focus into a
  // place that Tab moves on from, and only Tab makes it keyboard focus again.
  std::optional<Id> focused;
  std::optional<Id> focused_at_begin;  // of this pass
  bool from_keyboard = true;
  EventFilter filter;
  bool cancel_move = false;
  // This pass's focusable widgets in the order they were drawn.
  std::vector<Id> focusable;
  std::vector<Rect> focusable_rects;
  std::unordered_set<Id> text_edits;
  std::unordered_set<Id> text_edits_last_pass;

  void set(std::optional<Id> id);
  void begin_pass();
  bool is_text_edit(Id id) const { return text_edits.contains(id) || text_edits_last_pass.contains(id); }
  // The widget the keys reach, if any.
  std::optional<Id> keyboard_focus() const {
    return focused && (from_keyboard || is_text_edit(*focused)) ? focused : std::nullopt;
  }
};

}  // namespace tambrelo::toolkit::detail
