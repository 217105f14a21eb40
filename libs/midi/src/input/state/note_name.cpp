/*
 * The remainder by 12 picks the pitch and the quotient less one the octave, so 61 gives "C#4".
 */
#include "tambrelo/midi/input/state/note_name.hpp"

#include <fmt/format.h>

namespace tambrelo {

std::string note_name(std::uint8_t note) {
  static constexpr const char* kPitches[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  return fmt::format("{}{}", kPitches[note % 12], static_cast<int>(note / 12) - 1);
}

}  // namespace tambrelo
