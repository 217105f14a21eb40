/*
 * Runs a Context without a window, from simulated input. The input methods queue events in points,
 * and run or run_ui drains the queue through take_input, which scales it to the physical pixels a
 * Context expects. keep then stores the output, from which primitives are tessellated on demand.
 * Pointer position, modifiers and focus persist between frames, while queued events are used once.
 */
#include "tambrelo/toolkit/harness.hpp"

namespace tambrelo::toolkit {

Harness::Harness(HarnessOptions options)
    : options_(options), ctx_(std::make_shared<Context>()), time_(options.start_time) {}

void Harness::push(Event e) { pending_.push_back(std::move(e)); }

void Harness::move_pointer(Pos2 pos) {
  pointer_ = pos;
  push(event::PointerMoved{pos});
}

// Uses the last position given to move_pointer, or the origin if there is none or the pointer has
// gone.
void Harness::press(PointerButton button) {
  push(event::PointerButton{pointer_.value_or(Pos2{}), button, true, modifiers_});
}

void Harness::release(PointerButton button) {
  push(event::PointerButton{pointer_.value_or(Pos2{}), button, false, modifiers_});
}

// All three events land in the same frame, and the move comes first so that press and release
// carry the new position.
void Harness::click(Pos2 pos, PointerButton button) {
  move_pointer(pos);
  press(button);
  release(button);
}

void Harness::pointer_gone() {
  pointer_.reset();
  push(event::PointerGone{});
}

void Harness::scroll(Vec2 delta_points) { push(event::MouseWheel{delta_points, MouseWheelUnit::Point, modifiers_}); }

void Harness::key_press(Key key, Modifiers modifiers, bool repeat) {
  push(event::Key{key, key, true, repeat, modifiers});
}

void Harness::key_release(Key key, Modifiers modifiers) { push(event::Key{key, key, false, false, modifiers}); }

void Harness::key_tap(Key key, Modifiers modifiers) {
  key_press(key, modifiers);
  key_release(key, modifiers);
}

void Harness::type_text(std::string text) { push(event::Text{std::move(text)}); }

void Harness::composition(event::Composition::Kind kind, std::string text) {
  push(event::Composition{kind, std::move(text)});
}

// Kept as state for later frames and also queued as an event, since the event is what makes the
// context set focus_changed and drop held keys.
void Harness::set_focused(bool focused) {
  focused_ = focused;
  push(event::WindowFocused{focused});
}

RawInput Harness::take_input() {
  // Points become physical pixels at the scale the context will use.
  float ppp = options_.pixels_per_point * ctx_->zoom_factor();
  RawInput raw;
  raw.screen_size_px = options_.screen_size * ppp;
  raw.native_pixels_per_point = options_.pixels_per_point;
  raw.time = time_;
  raw.modifiers = modifiers_;
  raw.focused = focused_;
  raw.system_theme = options_.system_theme;
  raw.viewport = viewport_;
  raw.viewport.close_requests = close_requests_;
  // Close requests are delivered to one frame only.
  close_requests_ = 0;
  if (viewport_.inner_rect) {
    raw.viewport.inner_rect = Rect(viewport_.inner_rect->min * ppp, viewport_.inner_rect->max * ppp);
  }
  if (viewport_.outer_rect) {
    raw.viewport.outer_rect = Rect(viewport_.outer_rect->min * ppp, viewport_.outer_rect->max * ppp);
  }
  for (Event& e : pending_) {
    std::visit(
        [ppp](auto& ev) {
          // Matches by member rather than by type, so every event that has a position is scaled.
          if constexpr (requires { ev.pos; }) {
            ev.pos = ev.pos * ppp;
          } else if constexpr (std::is_same_v<std::decay_t<decltype(ev)>, event::MouseWheel>) {
            ev.delta = ev.delta * ppp;
          }
        },
        e);
    raw.events.push_back(std::move(e));
  }
  pending_.clear();
  return raw;
}

const FullOutput& Harness::keep(FullOutput out) {
  output_ = std::move(out);
  // The cached primitives belong to the previous output and must go with it, which also ends any
  // reference obtained from primitives().
  primitives_.reset();
  // Copied, so the stored output keeps its own texture changes too.
  texture_history_.push_back(output_.textures_delta);
  return output_;
}

const FullOutput& Harness::run(const std::function<void(Context&)>& ui) { return keep(ctx_->run(take_input(), ui)); }

const FullOutput& Harness::run_ui(const std::function<void(Region&)>& ui) {
  return keep(ctx_->run_ui(take_input(), ui));
}

const std::vector<ClippedPrimitive>& Harness::primitives() {
  if (!primitives_) {
    primitives_ = ctx_->tessellate(output_.shapes, output_.pixels_per_point);
  }
  return *primitives_;
}

}  // namespace tambrelo::toolkit
