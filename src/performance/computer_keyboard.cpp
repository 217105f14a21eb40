/*
 * Translates a frame's key events into note and pedal actions, and decides whether a pointer press
 * keeps its hold on the on-screen keyboard. The state links the frames: an accepted press fills
 * the slot of its map row and the release empties it, so the same object has to come back with the
 * next frame.
 */
#include "performance/computer_keyboard.hpp"

namespace tambrelo {
namespace {

constexpr std::uint8_t kLowestPlayable = 21;    // A0
constexpr std::uint8_t kHighestPlayable = 108;  // C8

std::optional<std::size_t> map_row(Key key) {
  for (std::size_t row = 0; row < COMPUTER_KEY_MAP.size(); ++row) {
    if (COMPUTER_KEY_MAP[row].key == key) {
      return row;
    }
  }
  return std::nullopt;
}

// Alt, Ctrl and Command make a press a shortcut; Shift does not.
bool shortcut_held(const KeyModifiers& modifiers) { return modifiers.alt || modifiers.ctrl || modifiers.command; }

}  // namespace

void computer_keyboard_actions(const FrameInput& input, ComputerKeyboardState& state, std::int8_t base_octave,
                               float velocity, bool notes_blocked, bool sustain_blocked,
                               std::vector<PerformanceAction>& out) {
  for (const KeyEvent& event : input.key_events) {
    // The position comes first so that the two piano rows keep their shape on other layouts; the
    // logical key is used only when the position is unknown.
    const Key key = event.physical != Key::Unknown ? event.physical : event.logical;

    if (key == Key::Space) {
      // Drops auto-repeats and events that would not change the pedal, such as the release that
      // follows a blocked press.
      if (event.repeat || event.pressed == state.sustain_down) {
        continue;
      }
      if (event.pressed && (sustain_blocked || shortcut_held(event.modifiers))) {
        continue;
      }
      // A release is always reported once the pedal is down.
      state.sustain_down = event.pressed;
      out.push_back(PerformanceAction::named(PerformanceActionKind::Sustain, event.pressed ? 1 : 0, 0.0f, "Space"));
      continue;
    }

    const std::optional<std::size_t> row = map_row(key);
    if (!row) {
      continue;
    }
    const ComputerKeyMapping& mapping = COMPUTER_KEY_MAP[*row];
    std::optional<std::uint8_t>& held = state.held[*row];

    if (event.pressed) {
      // A refused press leaves its slot empty, so its later release sends nothing. A filled slot
      // refuses a second press until the first has ended.
      if (event.repeat || notes_blocked || shortcut_held(event.modifiers) || held) {
        continue;
      }
      // With base octave 4, Z gives 0 + 5 * 12 = 60 and P gives 88. The sum stays an int so that
      // the range test sees values a byte could not hold; with octave 8, Z is 108 and S, at 109,
      // is dropped.
      const int note = static_cast<int>(mapping.semitone) + (static_cast<int>(base_octave) + 1) * 12;
      if (note < kLowestPlayable || note > kHighestPlayable) {
        continue;
      }
      held = static_cast<std::uint8_t>(note);
      out.push_back(
          PerformanceAction::named(PerformanceActionKind::NoteOn, *held, velocity, std::string(1, mapping.label)));
    } else if (held) {
      // The note its press produced, whatever the octave is now. Releases are
      // never blocked.
      out.push_back(
          PerformanceAction::named(PerformanceActionKind::NoteOff, *held, 0.0f, std::string(1, mapping.label)));
      held.reset();
    }
  }
}

PointerInputFlags pointer_input_flags(const FrameInput& input) {
  return {input.primary_down, input.primary_pressed, input.focused, input.pointer_gone, input.escape_pressed};
}

bool update_pointer_capture(ToolkitFlagMemory& memory, std::uint64_t capture_id, bool allowed, bool primary_down,
                            bool held_on_keyboard, bool pressed_now) {
  // A press starts the capture and the stored flag carries it on. One failed condition stores
  // false, so moving back with the button still down does not resume it; that takes a new press.
  const bool captured =
      (allowed && primary_down && held_on_keyboard) ? (memory.flag(capture_id) || pressed_now) : false;
  memory.set_flag(capture_id, captured);
  return captured;
}

}  // namespace tambrelo
