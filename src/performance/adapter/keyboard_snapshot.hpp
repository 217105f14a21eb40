#pragma once
// The drawing state of the 88 piano keys, A0 (MIDI 21) to C8 (108), index =
// note - 21, and the pedal.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tambrelo {

enum class KeyDrawState : std::uint8_t {
  Sounding = 0,
  Sustained = 1,  // sounding only because of the pedal
  Silent = 2,
};

struct KeyboardKey {
  float velocity = 0.0f;  // meaningful only while sounding
  std::uint8_t held = 0;  // 1 when any source holds the key
  KeyDrawState state = KeyDrawState::Silent;
  std::uint8_t reserved[2] = {0, 0};

  friend bool operator==(const KeyboardKey&, const KeyboardKey&) = default;
};

static_assert(sizeof(KeyboardKey) == 8);

struct KeyboardSnapshot {
  static constexpr std::uint8_t kLowestNote = 21;
  static constexpr std::uint8_t kHighestNote = 108;
  static constexpr std::size_t kKeys = 88;

  std::array<KeyboardKey, kKeys> keys{};
  bool pedal_down = false;

  // Entries whose state is not silent.
  std::size_t sounding_count() const noexcept;
  const KeyboardKey& key(std::uint8_t note) const noexcept { return keys[note - kLowestNote]; }

  friend bool operator==(const KeyboardSnapshot&, const KeyboardSnapshot&) = default;
};

}  // namespace tambrelo
