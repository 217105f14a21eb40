#pragma once
// Which sources hold which of the 128 keys and the sustain pedal. A key sounds
// while any source holds it, or while it was released under a held pedal; the
// pedal is down while any source holds it. A plain fixed-size value: the
// all-zero state is the empty one (nothing held, nothing sounding, pedal up),
// and applying an event never allocates.

#include <array>
#include <bitset>
#include <cstdint>

#include "tambrelo/midi/input/state/input_event.hpp"
#include "tambrelo/midi/input/state/note_action_batch.hpp"

namespace tambrelo {

// A set of source ids 0..255.
class SourceSet {
 public:
  void add(std::uint8_t id) noexcept { words_[id >> 6] |= bit(id); }
  void remove(std::uint8_t id) noexcept { words_[id >> 6] &= ~bit(id); }
  bool contains(std::uint8_t id) const noexcept { return (words_[id >> 6] & bit(id)) != 0; }
  bool any() const noexcept { return (words_[0] | words_[1] | words_[2] | words_[3]) != 0; }

  friend bool operator==(const SourceSet&, const SourceSet&) = default;

 private:
  static constexpr std::uint64_t bit(std::uint8_t id) noexcept { return std::uint64_t{1} << (id & 63); }
  std::array<std::uint64_t, 4> words_{};
};

class InputKeyState {
 public:
  static constexpr std::size_t kKeys = 128;

  NoteActionBatch apply(const InputEvent& event) noexcept;

  bool sounding(std::uint8_t key) const noexcept { return key < kKeys && sounding_[key]; }
  // Sounding only because of the pedal.
  bool sustained(std::uint8_t key) const noexcept { return key < kKeys && sustained_[key]; }
  bool held(std::uint8_t key) const noexcept { return key < kKeys && key_holders_[key].any(); }
  bool held_by(std::uint8_t key, std::uint8_t source_id) const noexcept {
    return key < kKeys && key_holders_[key].contains(source_id);
  }
  bool pedal_down() const noexcept { return pedal_holders_.any(); }
  bool pedal_held_by(std::uint8_t source_id) const noexcept { return pedal_holders_.contains(source_id); }

  friend bool operator==(const InputKeyState&, const InputKeyState&) = default;

 private:
  NoteActionBatch note_on(std::uint8_t id, std::uint8_t key, float velocity) noexcept;
  NoteActionBatch note_off(std::uint8_t id, std::uint8_t key) noexcept;
  NoteActionBatch sustain(std::uint8_t id, bool down) noexcept;
  NoteActionBatch release_source(std::uint8_t id) noexcept;
  NoteActionBatch reset() noexcept;
  NoteActionBatch panic() noexcept;
  // Keys nobody holds: stay sounding under a down pedal, else fall silent.
  void settle_unheld_keys() noexcept;

  std::bitset<kKeys> sounding_;
  std::bitset<kKeys> sustained_;
  std::array<SourceSet, kKeys> key_holders_{};
  SourceSet pedal_holders_;
};

}  // namespace tambrelo
