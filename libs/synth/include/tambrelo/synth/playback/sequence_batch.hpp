#pragma once
// Whole note sequences replaced while the engine runs: the owning side leaves
// a SequenceBatch in the hand-over slot of a retire ring; the audio thread
// installs it at the start of a block and sends it back, now holding the old
// note lists, to be freed on the owning side. Nothing is allocated or freed on
// the audio thread: lists change owners by swapping.

#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

#include "tambrelo/realtime/retire_ring.hpp"
#include "tambrelo/synth/playback/track_sequence.hpp"

namespace tambrelo {

class SynthEngine;

struct SequenceReplacement {
  std::uint8_t track = 0;
  // Sorted by start. After installation: the track's previous list (absent
  // when that list was empty) and its previous extent.
  std::optional<std::vector<SequenceNote>> notes;
  std::uint64_t extent = 0;
};

struct SequenceBatch {
  enum class PlayState : std::uint8_t { Stop = 0, Play = 1, Keep = 2 };
  std::optional<std::uint64_t> seek;
  std::vector<SequenceReplacement> replacements;  // applied in order
  PlayState play_state = PlayState::Keep;
};

enum class SequenceHandover : std::uint8_t {
  Backlogged,  // a returned batch is still pending; nothing taken this block
  Empty,       // no batch waiting
  Applied,
  Refused,  // it names a track reserved by source programs; returned unapplied
};

// audio thread, start of a block: takes at most one batch from the slot,
// applies it unless it names a reserved track, and retires it.
SequenceHandover hand_over_sequence_batch(SynthEngine& engine, RetireSlot<SequenceBatch>& slot,
                                          const std::bitset<256>* reserved_tracks = nullptr) noexcept;

}  // namespace tambrelo
