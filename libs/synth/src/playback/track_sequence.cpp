/*
 * Plays a list of timed notes on an instrument, one frame per call to step: keys that are due end
 * first, then the cursor skips what has passed and the notes on this frame start. Each of the 128
 * keys has one slot holding its off frame, and active_count_ must match the active slots, since it
 * decides whether they are scanned at all. The cursor and the binary search need the notes sorted
 * by start frame.
 */
#include "tambrelo/synth/playback/track_sequence.hpp"

#include <algorithm>

#include "tambrelo/base/saturating.hpp"
#include "tambrelo/synth/engine/instrument.hpp"

namespace tambrelo {

void TrackSequence::step(std::uint64_t q, Instrument& instrument) noexcept {
  // 1. Note ends
  if (active_count_ != 0) {
    // If starts ran before ends, a note starting on the frame where the same key ends would
    // overwrite the slot, and the old note would get no note_off.
    for (std::uint32_t k = 0; k < 128; ++k) {
      SequenceKeySlot& slot = slots_[k];
      if (slot.active != 0 && slot.off_frame <= q) {
        slot.active = 0;
        --active_count_;
        instrument.note_off(static_cast<std::uint8_t>(k));
      }
    }
  }
  // 2. Skip the past
  while (cursor_ < notes_.size() && notes_[cursor_].start < q) ++cursor_;
  // 3. Note starts; a refused note-on still holds its slot until its off frame
  while (cursor_ < notes_.size() && notes_[cursor_].start == q) {
    const SequenceNote& note = notes_[cursor_];
    ++cursor_;
    const std::uint8_t k = clamp_key(note.key);
    instrument.note_on(k, note.cents, note.velocity);
    SequenceKeySlot& slot = slots_[k];
    if (slot.active == 0) ++active_count_;
    slot.active = 1;
    // Saturates, because a wrapped sum would lie in the past and end a very long note at the next
    // step.
    slot.off_frame = saturating_add(q, note.duration);
  }
}

std::uint64_t TrackSequence::first_at_or_after(std::uint64_t from, std::uint64_t q) const noexcept {
  auto begin = notes_.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(from, notes_.size()));
  auto it = std::lower_bound(begin, notes_.end(), q,
                             [](const SequenceNote& n, std::uint64_t frame) { return n.start < frame; });
  return static_cast<std::uint64_t>(it - notes_.begin());
}

// Forgets held keys without sending note_off, so release_sounding must come first when they still
// sound.
void TrackSequence::seek(std::uint64_t q) noexcept {
  cursor_ = first_at_or_after(0, q);
  clear_slots();
}

void TrackSequence::clear_slots() noexcept {
  slots_.fill({});
  active_count_ = 0;
}

void TrackSequence::release_sounding(Instrument& instrument) noexcept {
  if (active_count_ != 0) {
    for (std::uint32_t k = 0; k < 128; ++k) {
      if (slots_[k].active != 0) {
        slots_[k].active = 0;
        instrument.note_off(static_cast<std::uint8_t>(k));
      }
    }
  }
  active_count_ = 0;
}

std::optional<std::uint64_t> TrackSequence::next_event_from(std::uint64_t t) const noexcept {
  std::optional<std::uint64_t> next;
  const std::uint64_t index = first_at_or_after(cursor_, t);
  if (index < notes_.size()) next = notes_[index].start;
  if (active_count_ != 0) {
    for (const SequenceKeySlot& slot : slots_) {
      // Off frames before t are passed over, so the result is never earlier than t.
      if (slot.active != 0 && slot.off_frame >= t && (!next || slot.off_frame < *next)) next = slot.off_frame;
    }
  }
  return next;
}

void TrackSequence::swap_notes(std::vector<SequenceNote>& notes, std::uint64_t& extent) noexcept {
  notes_.swap(notes);
  std::swap(extent_, extent);
}

}  // namespace tambrelo
