#pragma once
// What the stage display calls the sounding keys: one note by its name and
// octave, two side by side, three or more as a chord symbol over its bass
// when their pitch classes form one of ten qualities, otherwise the span
// from the lowest to the highest note. Pure functions of the keyboard
// snapshot; interface thread, once per pass.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "performance/adapter/keyboard_snapshot.hpp"

namespace tambrelo::ui {

// A sounding key as the display takes it: the MIDI note, then a copy of its
// snapshot entry.
struct SoundingKey {
  std::uint8_t note = 0;
  KeyboardKey key;
};

// By pitch class, for every name that carries an octave.
inline constexpr std::array<std::string_view, 12> SHARP_NOTE_NAMES = {"C",  "C#", "D",  "D#", "E",  "F",
                                                                      "F#", "G",  "G#", "A",  "A#", "B"};
// By pitch class, for chord roots and basses (flat at 3, 8 and 10).
inline constexpr std::array<std::string_view, 12> ROOT_NAMES = {"C",  "C#", "D",  "Eb", "E",  "F",
                                                                "F#", "G",  "Ab", "A",  "Bb", "B"};

// A suffix and its intervals above the root (bit i = i semitones).
struct ChordQuality {
  std::string_view suffix;
  std::uint16_t mask;
};

// Tried in this order.
inline constexpr std::array<ChordQuality, 10> CHORD_QUALITIES = {{
    {"maj", 0x091},
    {"min", 0x089},
    {"maj7", 0x891},
    {"7", 0x491},
    {"m7", 0x489},
    {"sus4", 0x0A1},
    {"sus2", 0x085},
    {"dim", 0x049},
    {"aug", 0x111},
    {"6", 0x291},
}};

// "C#4", "A0", "C8": the sharp name of the pitch class and the octave.
std::string note_name_with_octave(std::uint8_t note);

// The MIDI notes of the entries that are not silent, ascending.
std::vector<std::uint8_t> collect_sounding_notes(const KeyboardSnapshot& snapshot);

// The names with octave of the first `limit` keys, in list order.
std::vector<std::string> collect_note_names(std::span<const SoundingKey> keys, std::size_t limit);

// The display's title: the placeholder when nothing sounds, else the note,
// the pair, the chord or the span.
std::string chord_label(const KeyboardSnapshot& snapshot, std::string_view placeholder);

}  // namespace tambrelo::ui
