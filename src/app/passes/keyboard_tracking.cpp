/*
 * Turns toolkit input into performance actions for playing notes from the computer keyboard. While
 * the window has focus, the frame's events are translated into the keyboard map's terms and handed
 * on with the tracker's held keys; the first frame without focus releases whatever the tracker
 * still holds. The tracker carries held notes, pedal and focus from one frame to the next, so the
 * same one must be passed each time.
 */
#include "app/passes/keyboard_tracking.hpp"

#include <type_traits>

namespace tambrelo {
namespace {

// Letters, digits, Escape and Space by their position code (USB usage ids).
Key map_key(toolkit::Key key) {
  using TK = toolkit::Key;
  const auto k = static_cast<int>(key);
  // The offset arithmetic needs A to Z to be consecutive and in the same order in both enums: C
  // lies two past A, so it gives Key::A + 2.
  if (k >= static_cast<int>(TK::A) && k <= static_cast<int>(TK::Z)) {
    return static_cast<Key>(static_cast<int>(Key::A) + (k - static_cast<int>(TK::A)));
  }
  if (key == TK::Num0) return Key::Digit0;
  if (k >= static_cast<int>(TK::Num1) && k <= static_cast<int>(TK::Num9)) {
    return static_cast<Key>(static_cast<int>(Key::Digit1) + (k - static_cast<int>(TK::Num1)));
  }
  if (key == TK::Escape) return Key::Escape;
  if (key == TK::Space) return Key::Space;
  return Key::Unknown;
}

}  // namespace

toolkit::Id performance_focus_id() { return toolkit::Id::make(kPerformanceFocusId); }

FrameInput frame_input_of(const toolkit::InputState& input) {
  FrameInput frame;
  for (const toolkit::Event& event : input.events) {
    if (const auto* e = std::get_if<toolkit::event::Key>(&event)) {
      KeyEvent key;
      key.logical = map_key(e->key);
      key.physical = e->physical_key ? map_key(*e->physical_key) : Key::Unknown;
      key.pressed = e->pressed;
      key.repeat = e->repeat;
      key.modifiers = {e->modifiers.shift, e->modifiers.ctrl, e->modifiers.alt, e->modifiers.mac_cmd};
      frame.key_events.push_back(key);
      // One press anywhere in the frame is enough; a later release in the same frame does not
      // clear the flag.
      frame.escape_pressed = frame.escape_pressed || (e->pressed && e->key == toolkit::Key::Escape);
    } else if (std::holds_alternative<toolkit::event::PointerGone>(event)) {
      frame.pointer_gone = true;
    }
  }
  frame.primary_down = input.pointer.primary_down();
  frame.primary_pressed = input.pointer.primary_pressed();
  frame.focused = input.focused;
  return frame;
}

std::vector<PerformanceAction> release_held_keys(ComputerKeyboardTracker& tracker) {
  std::vector<PerformanceAction> actions;
  for (std::size_t row = 0; row < COMPUTER_KEY_MAP.size(); ++row) {
    // The slot holds the note to release, so nothing is recomputed from the base octave, which may
    // have changed since the press.
    if (std::optional<std::uint8_t>& held = tracker.keys.held[row]) {
      actions.push_back(PerformanceAction::named(PerformanceActionKind::NoteOff, *held, 0.0f,
                                                 std::string(1, COMPUTER_KEY_MAP[row].label)));
      held.reset();
    }
  }
  if (tracker.keys.sustain_down) {
    tracker.keys.sustain_down = false;
    actions.push_back(PerformanceAction::named(PerformanceActionKind::Sustain, 0, 0.0f, "Space"));
  }
  // Sent even when nothing was held, so the result is never empty; two held keys and the pedal
  // give four actions.
  actions.push_back(PerformanceAction::named(PerformanceActionKind::ReleaseSource, 0, 0.0f, "focus"));
  return actions;
}

std::vector<PerformanceAction> track_computer_keyboard(ComputerKeyboardTracker& tracker, toolkit::Context& ctx,
                                                       std::int8_t base_octave, float velocity, bool typing_elsewhere,
                                                       bool suppressed) {
  const bool focused = ctx.input().focused;
  if (!focused) {
    // Reading the old flag before clearing it limits the release to one frame; further unfocused
    // frames return nothing.
    const bool lost = tracker.had_focus;
    tracker.had_focus = false;
    return lost ? release_held_keys(tracker) : std::vector<PerformanceAction>{};
  }
  tracker.had_focus = true;
  std::vector<PerformanceAction> actions;
  computer_keyboard_actions(frame_input_of(ctx.input()), tracker.keys, base_octave, velocity, typing_elsewhere,
                            suppressed, actions);
  return actions;
}

void lock_performance_focus(toolkit::Context& ctx, std::optional<toolkit::Id> focused) {
  if (!focused || *focused != performance_focus_id()) {
    return;
  }
  const toolkit::InputState& input = ctx.input();
  if (input.num_presses(toolkit::Key::ArrowUp) > 0 || input.num_presses(toolkit::Key::ArrowDown) > 0) {
    ctx.cancel_focus_move();
  }
  // Set again on each call while the surface has focus, whether or not an arrow was pressed.
  toolkit::EventFilter filter;
  filter.vertical_arrows = true;
  ctx.set_focus_lock_filter(*focused, filter);
}

void stage_ui_pass_output(toolkit::Context& ctx, UiPassOutput& stored, UiPassOutput fresh) {
  // An empty first pass still replaces the stored output, so the previous frame's actions do not
  // linger.
  if (ctx.current_pass_index() == 0) {
    stored = std::move(fresh);
  }
}

}  // namespace tambrelo
