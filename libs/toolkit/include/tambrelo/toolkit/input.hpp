#pragma once
// Input: what the window integration (or a test's script) hands the context
// for one frame, in physical pixels, and the frame's input state the context
// derives from it, in points.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tambrelo/toolkit/geometry.hpp"
#include "tambrelo/toolkit/id.hpp"
#include "tambrelo/toolkit/style.hpp"

namespace tambrelo::toolkit {

struct Modifiers {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  bool mac_cmd = false;  // the platform's command key (the GUI key)
  bool command = false;  // the shortcut modifier: ctrl on Linux
  bool any() const { return alt || ctrl || shift || mac_cmd || command; }
  bool operator==(const Modifiers&) const = default;
  static Modifiers none() { return {}; }
  static Modifiers ctrl_only() { return {false, true, false, false, true}; }
  static Modifiers shift_only() { return {false, false, true, false, false}; }
  static Modifiers alt_only() { return {true, false, false, false, false}; }
  static Modifiers command_only() { return ctrl_only(); }

  // The shortcut rule: shift and alt asked for must be held (held without
  // being asked for, they are allowed); ctrl (the command key) and the
  // platform's GUI key must be exactly as asked.
  bool matches_logically(const Modifiers& pattern) const {
    if (pattern.alt && !alt) return false;
    if (pattern.shift && !shift) return false;
    if ((pattern.ctrl || pattern.command) != (ctrl || command)) return false;
    return pattern.mac_cmd == mac_cmd;
  }
};

// Logical keys (the keyboard layout applied).
enum class Key : std::uint8_t {
  ArrowDown,
  ArrowLeft,
  ArrowRight,
  ArrowUp,
  Escape,
  Tab,
  Backspace,
  Enter,
  Space,
  Insert,
  Delete,
  Home,
  End,
  PageUp,
  PageDown,
  Copy,
  Cut,
  Paste,
  Colon,
  Comma,
  Backslash,
  Slash,
  Pipe,
  Questionmark,
  Exclamationmark,
  OpenBracket,
  CloseBracket,
  OpenCurlyBracket,
  CloseCurlyBracket,
  Backtick,
  Minus,
  Period,
  Plus,
  Equals,
  Semicolon,
  Quote,
  Num0,
  Num1,
  Num2,
  Num3,
  Num4,
  Num5,
  Num6,
  Num7,
  Num8,
  Num9,
  A,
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
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  F13,
  F14,
  F15,
  F16,
  F17,
  F18,
  F19,
  F20,
};
inline constexpr std::size_t kKeyCount = static_cast<std::size_t>(Key::F20) + 1;

// The key's name ("Down", "Escape", "PageUp", "Minus", "A", "F5").
std::string_view key_name(Key key);
// The symbol of a punctuation key ("-", ",", "[" ...), else the name.
std::string_view key_symbol_or_name(Key key);
std::optional<Key> key_from_name(std::string_view name);

struct KeyboardShortcut {
  Modifiers modifiers;
  Key key = Key::A;
};

// Linux form: "Ctrl+", "Alt+", "Shift+" in that order, then the key's symbol
// or name ("Ctrl+Down", "Ctrl+-").
std::string format_shortcut(const KeyboardShortcut& shortcut);

enum class PointerButton : std::uint8_t { Primary = 0, Secondary = 1, Middle = 2, Extra1 = 3, Extra2 = 4 };
inline constexpr std::size_t kPointerButtonCount = 5;

enum class MouseWheelUnit : std::uint8_t { Point, Line, Page };

namespace event {

struct PointerMoved {
  Pos2 pos;
};
struct PointerButton {
  Pos2 pos;
  toolkit::PointerButton button = toolkit::PointerButton::Primary;
  bool pressed = false;
  Modifiers modifiers;
};
// The pointer left the window.
struct PointerGone {};
struct MouseWheel {
  Vec2 delta;
  MouseWheelUnit unit = MouseWheelUnit::Line;
  Modifiers modifiers;
};
struct Key {
  toolkit::Key key = toolkit::Key::A;
  std::optional<toolkit::Key> physical_key;  // the key at that place on a US layout
  bool pressed = false;
  bool repeat = false;
  Modifiers modifiers;
};
struct Text {
  std::string text;
};
// Input-method composition: a composition starts, its pre-edit text changes,
// it commits a text, or it ends.
struct Composition {
  enum class Kind : std::uint8_t { Start, Update, Commit, End };
  Kind kind = Kind::Start;
  std::string text;
};
struct Copy {};
struct Cut {};
struct Paste {
  std::string text;
};
struct WindowFocused {
  bool focused = false;
};

}  // namespace event

using Event =
    std::variant<event::PointerMoved, event::PointerButton, event::PointerGone, event::MouseWheel, event::Key,
                 event::Text, event::Composition, event::Copy, event::Cut, event::Paste, event::WindowFocused>;

// What the window reports about itself each frame; absent fields were not
// reported. Rectangles in points.
struct ViewportInfo {
  std::optional<bool> minimized;
  std::optional<bool> maximized;
  std::optional<bool> fullscreen;
  std::optional<bool> focused;
  std::optional<Rect> inner_rect;  // the content area, on the screen
  std::optional<Rect> outer_rect;
  std::size_t close_requests = 0;  // the window system asked to close since the last frame
  bool close_requested() const { return close_requests > 0; }
};

// One frame's input from the integration, in physical pixels.
struct RawInput {
  ViewportId viewport_id = ViewportId::null();
  std::optional<Vec2> screen_size_px;            // absent: the previous frame's
  std::optional<float> native_pixels_per_point;  // absent: the previous frame's (1 at first)
  std::optional<double> time;                    // seconds; absent: the previous time plus predicted_dt
  float predicted_dt = 1.0f / 60.0f;
  Modifiers modifiers;
  std::vector<Event> events;  // positions in physical pixels
  bool focused = true;
  // The operating system's theme, when the integration knows it.
  std::optional<Theme> system_theme;
  ViewportInfo viewport;  // rectangles in physical pixels
};

struct PointerState {
  std::optional<Pos2> latest_pos;
  std::optional<Pos2> press_origin;
  std::array<bool, kPointerButtonCount> down{};
  Vec2 delta;
  // This frame: presses, releases, and clicks (a release near its press,
  // the pointer having stayed within the click distance in between).
  std::array<bool, kPointerButtonCount> pressed{};
  std::array<bool, kPointerButtonCount> released{};
  std::array<bool, kPointerButtonCount> clicked{};
  std::array<bool, kPointerButtonCount> double_clicked{};
  std::optional<Pos2> release_pos;  // of the last release this frame
  bool any_down() const;
  bool any_pressed() const;
  bool primary_down() const { return down[0]; }
  bool primary_pressed() const { return pressed[0]; }
  bool primary_released() const { return released[0]; }
  bool primary_clicked() const { return clicked[0]; }
  bool button_down(PointerButton b) const { return down[static_cast<std::size_t>(b)]; }
  bool button_pressed(PointerButton b) const { return pressed[static_cast<std::size_t>(b)]; }
  bool button_released(PointerButton b) const { return released[static_cast<std::size_t>(b)]; }
  bool button_clicked(PointerButton b) const { return clicked[static_cast<std::size_t>(b)]; }
};

// The frame's input, in points.
struct InputState {
  ViewportId viewport_id = ViewportId::null();
  Rect screen_rect;
  float pixels_per_point = 1.0f;
  double time = 0.0;
  float unstable_dt = 1.0f / 60.0f;
  float predicted_dt = 1.0f / 60.0f;
  Modifiers modifiers;
  std::vector<Event> events;  // positions converted to points
  PointerState pointer;
  std::array<bool, kKeyCount> keys_down{};
  Vec2 scroll_delta;  // points this frame
  bool focused = true;
  bool focus_changed = false;  // a window focus event arrived this frame
  ViewportInfo viewport;

  bool key_down(Key key) const { return keys_down[static_cast<std::size_t>(key)]; }
  // A press (not a repeat) of the key among this frame's events.
  bool key_pressed(Key key) const;
  // Presses of the key among this frame's events, repeats included.
  std::size_t num_presses(Key key) const;
  // Removes every press of the key (repeats included) whose modifiers match
  // by the shortcut rule, so that no later reader of this frame sees them;
  // the count removed. A key never pressed removes nothing.
  std::size_t count_and_consume_key(Modifiers modifiers, Key key);
  bool consume_key(Modifiers modifiers, Key key) { return count_and_consume_key(modifiers, key) > 0; }
  bool consume_shortcut(const KeyboardShortcut& shortcut) { return consume_key(shortcut.modifiers, shortcut.key); }
  // The frame's input-method composition events, oldest first.
  std::vector<const event::Composition*> composition_events() const;
};

}  // namespace tambrelo::toolkit
