#pragma once
// Where the 88 piano keys, A0 (MIDI 21) to C8 (108), lie on the on-screen
// keyboard: white keys side by side, black keys centred on the boundary
// between their neighbours and drawn over them.

#include <array>
#include <cstdint>

namespace tambrelo {

struct KeyRect {
  float x = 0.0f;  // from the keyboard's left edge
  float width = 0.0f;
  float height = 0.0f;  // keys start at the top edge
  std::uint8_t note = 0;
  std::uint8_t black = 0;
};

struct KeyGeometry {
  std::array<KeyRect, 88> keys{};  // in note order
  float width = 0.0f;
  float height = 0.0f;
  float white_width = 0.0f;
  float black_width = 0.0f;
  float black_height = 0.0f;
};

inline constexpr std::size_t kWhiteKeyCount = 52;
inline constexpr float kMinKeyboardHeight = 96.0f;
inline constexpr float kMinWhiteKeyWidth = 20.0f;

// C#, D#, F#, G# and A#.
constexpr bool is_black_key(std::uint8_t note) {
  const int pc = note % 12;
  return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

// Never smaller than 20 px per white key by 96 px; a size that is not finite
// takes that minimum.
KeyGeometry key_geometry(float width, float height);

}  // namespace tambrelo
