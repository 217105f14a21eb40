/*
 * Builds the key hints by shifting each computer key's semitone to the base octave.
 */
#include "app/runtime/key_notes.hpp"

#include "performance/computer_keyboard.hpp"

namespace tambrelo {

std::vector<KeyNote> collect_key_notes(int base_octave) {
  std::vector<KeyNote> notes;
  notes.reserve(COMPUTER_KEY_MAP.size());
  for (const ComputerKeyMapping& entry : COMPUTER_KEY_MAP) {
    const int note = static_cast<int>(entry.semitone) + (base_octave + 1) * 12;
    // At octave 8, semitone 0 gives 108 and stays, semitone 1 gives 109 and is dropped.
    if (note >= 21 && note <= 108) {
      notes.push_back({static_cast<std::uint8_t>(note), std::string(1, entry.label)});
    }
  }
  return notes;
}

}  // namespace tambrelo
