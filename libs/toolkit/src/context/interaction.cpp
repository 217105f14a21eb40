/*
 * Decides which widget the pointer and the keyboard act on. Widgets register themselves while a
 * pass is drawn, and pointer events are tested against the record of the pass before, because the
 * current one is still incomplete. process_pointer_events turns events into presses, clicks and
 * drags, which interact then reads for each widget by its identity. Focus works the other way
 * round: interact collects the focusable widgets of the current pass, and resolve_focus needs that
 * list complete before it moves or drops the focus.
 */
#include "context/interaction.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "context/context_impl.hpp"

namespace tambrelo::toolkit {
namespace detail {

void PassRecord::clear() {
  widgets.clear();
  areas.clear();
  layer_order.clear();
  modals.clear();
}

// A drawn layer's rank is its index; another gets a half step between indices, which is why this
// is a double. If the drawn orders are 1, 1, 3, an undrawn layer of order 1 gets 1.5 and one of
// order 0 gets -0.5. This relies on layer_order ascending by order.
double PassRecord::rank(LayerId layer) const {
  double after_lower = -1.0;
  for (std::size_t i = 0; i < layer_order.size(); ++i) {
    if (layer_order[i] == layer) {
      return static_cast<double>(i);
    }
    if (layer_order[i].order <= layer.order) {
      after_lower = static_cast<double>(i);
    }
  }
  return after_lower + 0.5;
}

// Areas are compared by the rank of their layer, not by their place in the list, so they may be
// registered in any order.
std::optional<LayerId> PassRecord::layer_at(Pos2 pos) const {
  std::optional<LayerId> best;
  double best_rank = -std::numeric_limits<double>::infinity();
  for (const AreaRecord& a : areas) {
    if (!a.rect.contains(pos)) {
      continue;
    }
    double r = rank(a.layer);
    if (r > best_rank) {
      best_rank = r;
      best = a.layer;
    }
  }
  return best;
}

std::optional<LayerId> PassRecord::top_modal() const {
  std::optional<LayerId> best;
  double best_rank = -std::numeric_limits<double>::infinity();
  for (const LayerId& m : modals) {
    double r = rank(m);
    if (r > best_rank) {
      best_rank = r;
      best = m;
    }
  }
  return best;
}

// The comparison is strict, so the top modal layer itself and layers drawn above it stay usable.
// Without a modal nothing is blocked.
bool PassRecord::blocked(LayerId layer) const {
  std::optional<LayerId> top = top_modal();
  return top && rank(layer) < rank(*top);
}

// The layer is chosen first and widgets second. An area therefore shields what lies beneath it
// even where it has no widget of its own. The pointer returned leads into `widgets` and lasts
// until that list changes.
const WidgetRecord* PassRecord::interactive_at(Pos2 pos) const {
  std::optional<LayerId> top = layer_at(pos);
  if (!top || blocked(*top)) {
    return nullptr;
  }
  // Later widgets are drawn over earlier ones, so the search runs backwards. Both rectangles must
  // hold the point, or the scrolled-out part of a widget would react.
  for (auto it = widgets.rbegin(); it != widgets.rend(); ++it) {
    if (it->layer == *top && it->sense.interactive() && it->rect.contains(pos) && it->clip.contains(pos)) {
      return &*it;
    }
  }
  return nullptr;
}

// If an identity was registered twice in the pass, the later record is returned.
const WidgetRecord* PassRecord::find(Id id) const {
  for (auto it = widgets.rbegin(); it != widgets.rend(); ++it) {
    if (it->id == id) {
      return &*it;
    }
  }
  return nullptr;
}

// Clears the results that last one frame. The presses, the current drag and the last click stay,
// since they span frames.
void PointerInteraction::begin_frame() {
  clicked.fill(std::nullopt);
  double_clicked.reset();
  drag_started.reset();
  drag_stopped.reset();
}

void FocusState::set(std::optional<Id> id) {
  // Setting the same focus again must keep the filter, or a widget that requests focus repeatedly
  // would lose its lock on the arrow keys.
  if (id != focused) {
    focused = id;
    filter = {};
  }
}

void FocusState::begin_pass() {
  focused_at_begin = focused;
  focusable.clear();
  focusable_rects.clear();
  // The old set is kept because a text field marks itself only when it is drawn; until then,
  // questions about it are answered from the previous pass. The clear that follows is needed
  // because a moved-from set has no guaranteed content.
  text_edits_last_pass = std::move(text_edits);
  text_edits.clear();
  cancel_move = false;
}

namespace {

void start_drag(PointerInteraction& p, Id id) {
  p.dragged = id;
  p.drag_started = id;
}

void stop_drag(PointerInteraction& p) {
  // Without a drag this does nothing, so a second call in the same frame does not wipe the
  // drag_stopped that the first one set.
  if (p.dragged) {
    p.drag_stopped = p.dragged;
    p.dragged.reset();
  }
}

// The distance is measured from the press point, not along the path. Once set, the flag stays
// until the next press, so moving out and back does not make a click again.
void track_movement(PointerInteraction& p, const PassRecord& last, const PointerState& ptr, Pos2 pos) {
  for (std::size_t b = 0; b < kPointerButtonCount; ++b) {
    if (ptr.down[b] && (pos - p.press_pos[b]).length() > kMaxClickDistance) {
      p.moved_too_far[b] = true;
    }
  }
  // This starts the drag of a widget that senses both clicks and drags: up to the click distance
  // it may still become a click. Other buttons do not drag. A widget absent from the last pass is
  // not found and starts nothing.
  if (p.press_id[0] && !p.dragged && p.moved_too_far[0]) {
    const WidgetRecord* w = last.find(*p.press_id[0]);
    if (w && w->sense.drag) {
      start_drag(p, w->id);
    }
  }
}

}  // namespace

// Applies the events in their order, so a press and its release within one frame still make a
// click. All hit tests here use the last pass.
void process_pointer_events(Context::Impl& m, InputState& in) {
  PointerInteraction& p = m.pointer;
  const PassRecord& last = m.last_pass;
  for (const Event& e : in.events) {
    if (const auto* mv = std::get_if<event::PointerMoved>(&e)) {
      in.pointer.latest_pos = mv->pos;
      track_movement(p, last, in.pointer, mv->pos);
    } else if (const auto* pb = std::get_if<event::PointerButton>(&e)) {
      auto b = static_cast<std::size_t>(pb->button);
      in.pointer.latest_pos = pb->pos;
      // Must run before the button state changes. A release far from the press, with no move event
      // in between, then still counts as movement: pressed at x = 0 and released at x = 10, a
      // draggable widget gets drag_started and drag_stopped in the same frame, and no click.
      track_movement(p, last, in.pointer, pb->pos);
      if (pb->pressed) {
        // The pointer is in use: focus is no longer the keyboard's.
        m.focus.from_keyboard = false;
        in.pointer.down[b] = true;
        in.pointer.pressed[b] = true;
        in.pointer.press_origin = pb->pos;
        p.press_pos[b] = pb->pos;
        p.moved_too_far[b] = false;
        const WidgetRecord* w = last.interactive_at(pb->pos);
        // Stays empty when the press hit no interactive widget; a later release over one then does
        // not click it.
        p.press_id[b] = w ? std::optional<Id>(w->id) : std::nullopt;
        // Something that only drags is dragged at once.
        if (b == 0 && w && w->sense.drag && !w->sense.click) {
          start_drag(p, w->id);
        }
      } else {
        // After a loss of window focus the buttons are already up, so a late release must not
        // count as a click.
        bool was_down = in.pointer.down[b];
        in.pointer.down[b] = false;
        in.pointer.released[b] = true;
        in.pointer.release_pos = pb->pos;
        if (was_down && !p.moved_too_far[b]) {
          // The button's own click is recorded even over empty space. A widget's click further
          // needs press and release on the same widget, and that it senses clicks.
          in.pointer.clicked[b] = true;
          if (p.press_id[b]) {
            const WidgetRecord* w = last.interactive_at(pb->pos);
            if (w && w->id == *p.press_id[b] && w->sense.click) {
              p.clicked[b] = w->id;
              if (b == 0) {
                double now = in.time;
                // Clicks on the same widget at 1.00 s and 1.25 s are 0.25 s apart, within the
                // limit of 0.3, and make a double click.
                if (p.last_click_id == w->id && p.last_click_time && now - *p.last_click_time <= kMaxDoubleClickDelay) {
                  p.double_clicked = w->id;
                  in.pointer.double_clicked[0] = true;
                  // Forgetting the widget makes a third quick click start a new pair: clicks at
                  // 0.0, 0.2 and 0.4 s give single, double, single.
                  p.last_click_id.reset();
                } else {
                  p.last_click_id = w->id;
                  p.last_click_time = now;
                }
              }
            }
          }
        }
        if (b == 0) {
          stop_drag(p);
        }
        p.press_id[b].reset();
      }
    } else if (std::holds_alternative<event::PointerGone>(e)) {
      // Just the position goes. Held buttons and a running drag survive, so a drag can continue
      // when the pointer returns.
      in.pointer.latest_pos.reset();
    } else if (const auto* f = std::get_if<event::WindowFocused>(&e)) {
      if (!f->focused) {
        // A release may never come: let go of everything.
        in.pointer.down.fill(false);
        p.press_id.fill(std::nullopt);
        stop_drag(p);
      }
    }
  }
  // Taken after the loop, so it reflects the final position rather than each one passed through.
  // With no new event the old position is tested again, as the widgets may have moved beneath it.
  const WidgetRecord* under = in.pointer.latest_pos ? last.interactive_at(*in.pointer.latest_pos) : nullptr;
  p.hovered = under ? std::optional<Id>(under->id) : std::nullopt;
}

namespace {

enum class FocusMove : std::uint8_t { None, Next, Previous, Left, Right, Up, Down };

// The nearest focusable widget from `from` in the direction, within a cone
// of 45 degrees either side.
std::optional<Id> nearest_in_direction(const FocusState& f, Rect from, FocusMove dir) {
  // The y axis points down, so Up is negative.
  Vec2 axis = dir == FocusMove::Left    ? Vec2{-1, 0}
              : dir == FocusMove::Right ? Vec2{1, 0}
              : dir == FocusMove::Up    ? Vec2{0, -1}
                                        : Vec2{0, 1};
  std::optional<Id> best;
  float best_cost = std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < f.focusable.size(); ++i) {
    if (f.focusable[i] == f.focused) {
      continue;
    }
    // Distances run between centres, so the size of a widget does not count.
    Vec2 d = f.focusable_rects[i].center() - from.center();
    float along = dot(d, axis);
    float across = std::abs(dot(d, axis.rot90()));
    // Drops what lies behind or level with the start, and what is further aside than ahead, which
    // is the 45 degree limit.
    if (along <= 0.0f || across > along) {
      continue;
    }
    // Being off to the side costs double. A widget 100 ahead and 0 aside costs 100 and beats one
    // 60 ahead and 30 aside, which costs 120. On a tie the one drawn first wins.
    float cost = along + 2.0f * across;
    if (cost < best_cost) {
      best_cost = cost;
      best = f.focusable[i];
    }
  }
  return best;
}

}  // namespace

// Run this after the widgets have called interact: an incomplete list would make Tab wrap early
// and would drop the focus of a widget not yet registered.
void resolve_focus(Context::Impl& m) {
  FocusState& f = m.focus;
  FocusMove move = FocusMove::None;
  bool escape = false;
  for (const Event& e : m.input.events) {
    const auto* k = std::get_if<event::Key>(&e);
    // The first key that yields a move settles it, and the keys after it are passed over.
    if (!k || !k->pressed || move != FocusMove::None) {
      continue;
    }
    switch (k->key) {
      case Key::Tab: move = k->modifiers.shift ? FocusMove::Previous : FocusMove::Next; break;
      // Arrows move only keyboard focus: after a click they are the
      // application's keys.
      case Key::ArrowLeft:
      case Key::ArrowRight:
        if (f.keyboard_focus() && !f.filter.horizontal_arrows) {
          move = k->key == Key::ArrowLeft ? FocusMove::Left : FocusMove::Right;
        }
        break;
      case Key::ArrowUp:
      case Key::ArrowDown:
        if (f.keyboard_focus() && !f.filter.vertical_arrows) {
          move = k->key == Key::ArrowUp ? FocusMove::Up : FocusMove::Down;
        }
        break;
      case Key::Escape: escape = escape || (f.focused && !f.filter.escape); break;
      default: break;
    }
  }
  // Cancelling affects the move alone; Escape still removes the focus.
  if (f.cancel_move) {
    move = FocusMove::None;
  }
  // Comes before the move, so Escape followed by Tab in one frame lands on the first widget
  // instead of the old one's neighbour.
  if (escape) {
    f.set(std::nullopt);
  }
  if (move != FocusMove::None && !f.focusable.empty()) {
    f.from_keyboard = true;
    // end() means there is no usable starting point: Next then takes the first widget and Previous
    // the last, while the arrow moves do nothing.
    auto it = f.focused ? std::find(f.focusable.begin(), f.focusable.end(), *f.focused) : f.focusable.end();
    std::size_t n = f.focusable.size();
    switch (move) {
      case FocusMove::Next:
        f.set(it == f.focusable.end() ? f.focusable.front()
                                      : f.focusable[(static_cast<std::size_t>(it - f.focusable.begin()) + 1) % n]);
        break;
      case FocusMove::Previous:
        // Adding n before subtracting 1 keeps the unsigned index from wrapping below zero: at
        // index 0 of 3 it gives 2, the last widget.
        f.set(it == f.focusable.end() ? f.focusable.back()
                                      : f.focusable[(static_cast<std::size_t>(it - f.focusable.begin()) + n - 1) % n]);
        break;
      default:
        if (it != f.focusable.end()) {
          Rect from = f.focusable_rects[static_cast<std::size_t>(it - f.focusable.begin())];
          // With nothing in that direction the focus stays where it is; arrows do not wrap around.
          if (auto target = nearest_in_direction(f, from, move)) {
            f.set(target);
          }
        }
        break;
    }
  }
  // Focus on something no focusable widget showed is dropped.
  if (f.focused && std::find(f.focusable.begin(), f.focusable.end(), *f.focused) == f.focusable.end()) {
    f.set(std::nullopt);
  }
}

}  // namespace detail

// Interaction.

Response Context::interact(const WidgetPlace& place, Rect rect, Id id, Sense sense) {
  // Registers the widget and reports what happened to it. The report rests on the last pass's
  // record and on the pointer state already worked out from the events, so it is available at
  // once.
  Impl& m = *impl_;
  Response r;
  r.ctx_ = this;
  r.id_ = id;
  r.rect_ = rect;
  r.layer_ = place.layer;
  r.enabled_ = place.enabled;
  // Beneath a modal area nothing reacts, not even to the keyboard.
  bool blocked = m.last_pass.blocked(place.layer);
  r.sense_ = place.enabled && !blocked ? sense : Sense::hover();
  const Sense s = r.sense_;

  // Registered for the next pass's hit tests (which judge blocking afresh)
  // and this pass's focus order.
  if (place.pointer) {
    m.this_pass.widgets.push_back({id, place.layer, rect, place.clip_rect, place.enabled ? sense : Sense::hover()});
  }
  // The two lists run in parallel and must grow together, since resolve_focus uses an index from
  // one in the other.
  if (s.focusable) {
    m.focus.focusable.push_back(id);
    m.focus.focusable_rects.push_back(rect);
  }

  const InputState& in = m.input;
  const std::optional<Pos2>& pos = in.pointer.latest_pos;
  // The widget's layer must be the topmost one at that point, so a window over it hides it. The
  // rectangle is the current one, the layers are those of the last pass.
  r.contains_pointer_ = place.pointer && pos && rect.contains(*pos) && place.clip_rect.contains(*pos) &&
                        m.last_pass.layer_at(*pos) == place.layer && !m.last_pass.blocked(place.layer);
  const detail::PointerInteraction& p = m.pointer;
  // While the primary button is held on one widget, others do not light up as the pointer crosses
  // them. A press on empty space has no widget and suppresses nothing.
  bool held_elsewhere = p.press_id[0] && *p.press_id[0] != id && in.pointer.down[0];
  // An interactive widget must also be the topmost one there. Others need only contain the
  // pointer, so a label and the button over it can both be hovered.
  if (s.interactive()) {
    r.hovered_ = r.enabled_ && r.contains_pointer_ && p.hovered == id && !held_elsewhere;
  } else {
    r.hovered_ = r.enabled_ && r.contains_pointer_ && !held_elsewhere;
  }
  // Leaves clicks and drags at their defaults. The registrations above have already happened, as
  // the next pass and the focus order need them.
  if (!r.enabled_ || !place.pointer || blocked) {
    return r;
  }
  if (s.click) {
    for (std::size_t b = 0; b < kPointerButtonCount; ++b) {
      r.clicked_[b] = p.clicked[b] == id;
    }
    r.double_clicked_ = p.double_clicked == id;
    // The set of the current pass alone is asked here, so a text field has to call mark_text_edit
    // before interact.
    if (m.focus.focused == id && m.focus.from_keyboard && !m.focus.text_edits.contains(id)) {
      // Enter or Space on the widget that keyboard navigation focused is a
      // click; in a text field they are typing.
      r.keyboard_click_ = std::any_of(in.events.begin(), in.events.end(), [](const Event& e) {
        const auto* k = std::get_if<event::Key>(&e);
        // Repeats are left out so that holding the key does not click again and again.
        // Combinations with ctrl or command are left to shortcuts.
        return k && k->pressed && !k->repeat && (k->key == Key::Enter || k->key == Key::Space) &&
               !(k->modifiers.ctrl || k->modifiers.command);
      });
    }
  }
  if (s.interactive()) {
    r.pointer_down_on_ = p.press_id[0] == id && in.pointer.down[0];
  }
  if (s.drag) {
    r.drag_started_ = p.drag_started == id;
    r.dragged_ = p.dragged == id;
    r.drag_stopped_ = p.drag_stopped == id;
    // Filled in whether or not this widget is being dragged, so read it together with dragged_.
    r.drag_delta_ = in.pointer.delta;
  }
  // A pointer click moves the focus's place to what can take it, without
  // giving it the keys (the press took them from the keyboard).
  if (s.focusable && r.clicked_[0]) {
    m.focus.set(id);
  }
  return r;
}

// Answers from the last pass, like the queries below: an area first shown in this pass is not
// found yet.
std::optional<LayerId> Context::layer_id_at(Pos2 pos) const { return impl_->last_pass.layer_at(pos); }

std::optional<Id> Context::interactive_widget_at(Pos2 pos) const {
  const detail::WidgetRecord* w = impl_->last_pass.interactive_at(pos);
  return w ? std::optional<Id>(w->id) : std::nullopt;
}

std::optional<LayerId> Context::top_modal_layer() const { return impl_->last_pass.top_modal(); }

bool Context::is_top_modal(LayerId layer) const {
  // A modal shown for the first time is drawn over those of its order.
  std::optional<LayerId> top = impl_->last_pass.top_modal();
  // With the top modal at index 2, the last layer drawn, a new modal of the same order ranks 2.5
  // and so counts as the top one.
  return !top || *top == layer || impl_->last_pass.rank(layer) > impl_->last_pass.rank(*top);
}

bool Context::is_layer_blocked(LayerId layer) const { return impl_->last_pass.blocked(layer); }

std::optional<Id> Context::dragged_id() const { return impl_->pointer.dragged; }

// Focus.

std::optional<Id> Context::focused() const { return impl_->focus.keyboard_focus(); }

bool Context::has_focus(Id id) const { return impl_->focus.keyboard_focus() == id; }

// Leaves from_keyboard as it is. After a pointer press the widget therefore gets the place but not
// the keys, unless it is a text field.
void Context::request_focus(Id id) { impl_->focus.set(id); }

void Context::surrender_focus(Id id) {
  // The check keeps a widget from taking away the focus that another has gained meanwhile.
  if (impl_->focus.focused == id) {
    impl_->focus.set(std::nullopt);
  }
}

// Ignored for a widget without focus. As FocusState::set resets the filter when the focus changes,
// it has to be set again after the focus is regained.
void Context::set_focus_lock_filter(Id id, EventFilter filter) {
  if (impl_->focus.focused == id) {
    impl_->focus.filter = filter;
  }
}

// Lasts for one pass, because begin_pass resets it, and must be called before resolve_focus to
// have an effect.
void Context::cancel_focus_move() { impl_->focus.cancel_move = true; }

bool Context::wants_keyboard_input() const {
  const detail::FocusState& f = impl_->focus;
  return f.focused && (f.text_edits.contains(*f.focused) || f.text_edits_last_pass.contains(*f.focused));
}

void Context::mark_text_edit(Id id) { impl_->focus.text_edits.insert(id); }

// Popups.

void Context::open_popup(Id id) {
  // There is one slot, so opening a popup closes whichever other one was open.
  impl_->open_popup = id;
  impl_->popup_opened_this_pass = true;
}

void Context::close_popup() { impl_->open_popup.reset(); }

// Does nothing if another popup has taken the slot since.
void Context::close_popup(Id id) {
  if (impl_->open_popup == id) {
    impl_->open_popup.reset();
  }
}

void Context::toggle_popup(Id id) {
  if (is_popup_open(id)) {
    close_popup();
  } else {
    open_popup(id);
  }
}

bool Context::is_popup_open(Id id) const { return impl_->open_popup == id; }

bool Context::any_popup_open() const { return impl_->open_popup.has_value(); }

// Platform output.

void Context::set_cursor_icon(CursorIcon cursor) { impl_->platform.cursor_icon = cursor; }

// A later call in the same frame replaces the text, whereas viewport commands add up in order.
void Context::copy_text(std::string text) { impl_->platform.copied_text = std::move(text); }

void Context::send_viewport_cmd(ViewportCommand command) { impl_->platform.commands.push_back(std::move(command)); }

void Context::set_ime_output(ImeOutput ime) { impl_->platform.ime = ime; }

// The focus is read at the time of the call; a change later in the pass does not alter a node
// already added.
void Context::accessibility_node(Id id, Rect rect, WidgetInfo info) {
  impl_->access.push_back({id, rect, has_focus(id), std::move(info)});
}

// Responses.

std::optional<Pos2> Response::hover_pos() const { return hovered_ ? ctx_->input().pointer.latest_pos : std::nullopt; }

// Covers the frame of the release too, when the button is already up, so a handler can still learn
// where the click or drag ended. It can be empty even then, if the pointer has left.
std::optional<Pos2> Response::interact_pointer_pos() const {
  if (pointer_down_on_ || dragged_ || drag_stopped_ || clicked_[0] || clicked_[1] || clicked_[2]) {
    return ctx_->input().pointer.latest_pos;
  }
  return std::nullopt;
}

// A default-made Response has no context; it reports no focus, and the calls below do nothing on
// it.
bool Response::has_focus() const { return ctx_ && ctx_->has_focus(id_); }

void Response::request_focus() const {
  if (ctx_) {
    ctx_->request_focus(id_);
  }
}

void Response::surrender_focus() const {
  if (ctx_) {
    ctx_->surrender_focus(id_);
  }
}

Response& Response::on_hover_cursor(CursorIcon cursor) {
  if (hovered_ && ctx_) {
    ctx_->set_cursor_icon(cursor);
  }
  return *this;
}

void Response::widget_info(WidgetInfo info) const {
  if (ctx_) {
    ctx_->accessibility_node(id_, rect_, std::move(info));
  }
}

// Joins the results of several parts into one. Identity and layer stay those of the left side, so
// focus calls on the result go to that widget. A side without a context counts as empty and gives
// way to the other, which allows starting a loop with a default Response.
Response Response::union_with(const Response& o) const {
  if (!ctx_) {
    return o;
  }
  if (!o.ctx_) {
    return *this;
  }
  Response r = *this;
  r.rect_ = rect_.union_with(o.rect_);
  r.sense_ = sense_ | o.sense_;
  r.enabled_ = enabled_ || o.enabled_;
  r.contains_pointer_ = contains_pointer_ || o.contains_pointer_;
  r.hovered_ = hovered_ || o.hovered_;
  for (std::size_t b = 0; b < kPointerButtonCount; ++b) {
    r.clicked_[b] = clicked_[b] || o.clicked_[b];
  }
  r.keyboard_click_ = keyboard_click_ || o.keyboard_click_;
  r.double_clicked_ = double_clicked_ || o.double_clicked_;
  r.pointer_down_on_ = pointer_down_on_ || o.pointer_down_on_;
  r.drag_started_ = drag_started_ || o.drag_started_;
  r.dragged_ = dragged_ || o.dragged_;
  r.drag_stopped_ = drag_stopped_ || o.drag_stopped_;
  // The delta is taken from the side being dragged, not summed, since both sides may carry the
  // same pointer movement.
  r.drag_delta_ = dragged_ ? drag_delta_ : o.drag_delta_;
  r.changed_ = changed_ || o.changed_;
  return r;
}

}  // namespace tambrelo::toolkit
