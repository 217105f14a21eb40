#pragma once
// The computer keyboard as two piano rows (Z..M the lower octave, Q..P with
// the digits as black keys the upper one), Space as the momentary pedal, and
// the pointer readers the on-screen keyboard decides its drags with. Interface
// thread.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "performance/frame_input.hpp"
#include "performance/performance_action.hpp"

namespace tambrelo {

struct ComputerKeyMapping {
  char label;  // also the source label: "Z", "2", ...
  std::uint8_t semitone;
  Key key;
};

inline constexpr std::size_t kComputerKeyCount = 29;

inline constexpr std::array<ComputerKeyMapping, kComputerKeyCount> COMPUTER_KEY_MAP = {{
    {'Z', 0, Key::Z},       {'S', 1, Key::S},  {'X', 2, Key::X},       {'D', 3, Key::D},       {'C', 4, Key::C},
    {'V', 5, Key::V},       {'G', 6, Key::G},  {'B', 7, Key::B},       {'H', 8, Key::H},       {'N', 9, Key::N},
    {'J', 10, Key::J},      {'M', 11, Key::M}, {'Q', 12, Key::Q},      {'2', 13, Key::Digit2}, {'W', 14, Key::W},
    {'3', 15, Key::Digit3}, {'E', 16, Key::E}, {'R', 17, Key::R},      {'5', 18, Key::Digit5}, {'T', 19, Key::T},
    {'6', 20, Key::Digit6}, {'Y', 21, Key::Y}, {'7', 22, Key::Digit7}, {'U', 23, Key::U},      {'I', 24, Key::I},
    {'9', 25, Key::Digit9}, {'O', 26, Key::O}, {'0', 27, Key::Digit0}, {'P', 28, Key::P},
}};

// The stage's tracking state, kept across frames.
struct ComputerKeyboardState {
  // Per map row: the note its press produced, while the key is held.
  std::array<std::optional<std::uint8_t>, kComputerKeyCount> held{};
  bool sustain_down = false;
};

// Appends the actions of the frame's key events, in their order. The base
// octave puts Z at (octave + 1) * 12; only notes 21..108 play.
void computer_keyboard_actions(const FrameInput& input, ComputerKeyboardState& state, std::int8_t base_octave,
                               float velocity, bool notes_blocked, bool sustain_blocked,
                               std::vector<PerformanceAction>& out);

struct PointerInputFlags {
  bool primary_down = false;
  bool primary_pressed = false;
  bool focused = false;
  bool pointer_gone = false;
  bool escape_pressed = false;
};

PointerInputFlags pointer_input_flags(const FrameInput& input);

// Seam: the toolkit's per-id temporary memory, which the toolkit layer
// provides; the capture flag lives there between frames.
class ToolkitFlagMemory {
 public:
  virtual ~ToolkitFlagMemory() = default;
  virtual bool flag(std::uint64_t id) const = 0;
  virtual void set_flag(std::uint64_t id, bool value) = 0;
};

// The on-screen keyboard's pointer capture: starts only with a primary press
// in the same frame and lasts while the button stays down on the keyboard.
// `capture_id` is derived by the caller from the keyboard widget's id and
// "primary-pointer-capture".
bool update_pointer_capture(ToolkitFlagMemory& memory, std::uint64_t capture_id, bool allowed, bool primary_down,
                            bool held_on_keyboard, bool pressed_now);

}  // namespace tambrelo
