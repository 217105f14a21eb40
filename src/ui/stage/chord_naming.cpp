#include "ui/stage/chord_naming.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace tambrelo::ui {
namespace {

constexpr std::uint16_t kAllPitchClasses = 0xFFF;

// The mask seen from root r: bit (p - r) mod 12 for every bit p.
std::uint16_t intervals_above(std::uint16_t mask, unsigned root) {
  return static_cast<std::uint16_t>(((mask >> root) | (mask << (12 - root))) & kAllPitchClasses);
}

std::optional<std::string_view> quality_suffix(std::uint16_t intervals) {
  for (const ChordQuality& q : CHORD_QUALITIES) {
    if (q.mask == intervals) {
      return q.suffix;
    }
  }
  return std::nullopt;
}

std::string name_chord(const std::vector<std::uint8_t>& notes) {
  // Notes an octave apart share a bit.
  std::uint16_t mask = 0;
  for (std::uint8_t note : notes) {
    mask = static_cast<std::uint16_t>(mask | 1u << (note % 12));
  }
  const unsigned bass = notes.front() % 12;

  // The bass first, then every other pitch class from C up.
  auto reading = [&](unsigned root) { return quality_suffix(intervals_above(mask, root)); };
  if (auto suffix = reading(bass)) {
    return fmt::format("{} {}", ROOT_NAMES[bass], *suffix);
  }
  for (unsigned root = 0; root < 12; ++root) {
    if (root == bass) {
      continue;
    }
    if (auto suffix = reading(root)) {
      return fmt::format("{} {} / {}", ROOT_NAMES[root], *suffix, ROOT_NAMES[bass]);
    }
  }
  return fmt::format("{} \u2014 {}", note_name_with_octave(notes.front()), note_name_with_octave(notes.back()));
}

}  // namespace

std::string note_name_with_octave(std::uint8_t note) {
  return fmt::format("{}{}", SHARP_NOTE_NAMES[note % 12], static_cast<int>(note / 12) - 1);
}

std::vector<std::uint8_t> collect_sounding_notes(const KeyboardSnapshot& snapshot) {
  std::vector<std::uint8_t> notes;
  for (std::size_t k = 0; k < snapshot.keys.size(); ++k) {
    if (snapshot.keys[k].state != KeyDrawState::Silent) {
      notes.push_back(static_cast<std::uint8_t>(
          std::min<std::size_t>(KeyboardSnapshot::kLowestNote + k, KeyboardSnapshot::kHighestNote)));
    }
  }
  return notes;
}

std::vector<std::string> collect_note_names(std::span<const SoundingKey> keys, std::size_t limit) {
  std::vector<std::string> names;
  const std::size_t n = std::min(limit, keys.size());
  names.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    names.push_back(note_name_with_octave(keys[i].note));
  }
  return names;
}

std::string chord_label(const KeyboardSnapshot& snapshot, std::string_view placeholder) {
  const std::vector<std::uint8_t> notes = collect_sounding_notes(snapshot);
  switch (notes.size()) {
    case 0: return std::string(placeholder);
    case 1: return note_name_with_octave(notes[0]);
    case 2: return fmt::format("{} \u00b7 {}", note_name_with_octave(notes[0]), note_name_with_octave(notes[1]));
    default: return name_chord(notes);
  }
}

}  // namespace tambrelo::ui
