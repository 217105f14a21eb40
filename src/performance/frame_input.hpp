#pragma once
// What the stage reads of one interface frame: its key events in order and
// the pointer and focus state. The window layer fills it from the toolkit's
// events, so the keyboard map never sees the toolkit itself.

#include <cstdint>
#include <vector>

namespace tambrelo {

// Keys by their USB HID usage id (the numbering SDL's scancodes use), so a key
// is named by its position on the keyboard. Unknown: no such key.
enum class Key : std::uint16_t {
  Unknown = 0,
  A = 4,
  B,
  C,
  D,
  E,
  F,
  G,
  H,
  I,
  J,
  K,
  L,
  M,
  N,
  O,
  P,
  Q,
  R,
  S,
  T,
  U,
  V,
  W,
  X,
  Y,
  Z,
  Digit1 = 30,
  Digit2,
  Digit3,
  Digit4,
  Digit5,
  Digit6,
  Digit7,
  Digit8,
  Digit9,
  Digit0,
  Escape = 41,
  Space = 44,
};

struct KeyModifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool command = false;  // the GUI key
};

struct KeyEvent {
  Key physical = Key::Unknown;  // the key's position (the scancode)
  Key logical = Key::Unknown;   // what the layout makes of it (the key code)
  bool pressed = false;         // false: released
  bool repeat = false;          // an auto-repeat of a held key
  KeyModifiers modifiers;
};

struct FrameInput {
  std::vector<KeyEvent> key_events;
  bool primary_down = false;     // primary pointer button down now
  bool primary_pressed = false;  // a press of the primary button this frame
  bool focused = false;          // the window has keyboard focus
  bool pointer_gone = false;     // the pointer left the window this frame
  bool escape_pressed = false;   // Escape pressed this frame
};

}  // namespace tambrelo
