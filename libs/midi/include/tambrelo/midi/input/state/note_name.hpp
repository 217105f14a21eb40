#pragma once

#include <cstdint>
#include <string>

namespace tambrelo {

// Pitch name and octave of a MIDI note: 60 "C4", 21 "A0", 108 "C8", 0 "C-1".
std::string note_name(std::uint8_t note);

}  // namespace tambrelo
