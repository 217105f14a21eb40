#pragma once
// The key-hint table: which note each computer key plays at a base octave.

#include <cstdint>
#include <string>
#include <vector>

namespace tambrelo {

struct KeyNote {
  std::uint8_t note = 0;  // MIDI note
  std::string label;      // "Z", "2", ...
  friend bool operator==(const KeyNote&, const KeyNote&) = default;
};

// Every map entry whose note, semitone + (octave + 1) * 12, lies in 21..108,
// in map order.
std::vector<KeyNote> collect_key_notes(int base_octave);

}  // namespace tambrelo
