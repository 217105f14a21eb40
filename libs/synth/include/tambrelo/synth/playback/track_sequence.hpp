#pragma once
// A track's note sequence for the engine's own playback. Stepped by the render
// loop at the playback position before each sub-block while the engine plays;
// the loop cuts sub-blocks at the next start or end so that both land on their
// exact frame. Audio thread only; stepping never allocates.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tambrelo {

class Instrument;

struct SequenceNote {
  std::uint64_t start = 0;     // playback frame
  std::uint64_t duration = 0;  // frames
  float cents = 0.0f;
  float velocity = 0.0f;
  std::uint8_t key = 0;
  friend bool operator==(const SequenceNote&, const SequenceNote&) = default;
};

struct SequenceKeySlot {
  std::uint64_t active = 0;  // 0 or 1
  std::uint64_t off_frame = 0;
  friend bool operator==(const SequenceKeySlot&, const SequenceKeySlot&) = default;
};

class TrackSequence {
 public:
  TrackSequence() = default;
  // Notes sorted by start.
  TrackSequence(std::vector<SequenceNote> notes, std::uint64_t extent) noexcept
      : notes_(std::move(notes)), extent_(extent) {}

  // Plays everything due at q: note ends, then notes starting at q.
  void step(std::uint64_t q, Instrument& instrument) noexcept;
  // Cursor to the first note starting at or after q; every slot inactive, no
  // note-offs.
  void seek(std::uint64_t q) noexcept;

  // Clears each active slot (keys 0..127) and sends its key a note-off.
  void release_sounding(Instrument& instrument) noexcept;
  void clear_slots() noexcept;

  // The smallest frame >= t at which something is due: the start of the first
  // note at or after the cursor that starts at or after t, or an active slot's
  // off frame at or after t.
  std::optional<std::uint64_t> next_event_from(std::uint64_t t) const noexcept;

  // Replaces the note list (a pointer swap); the old list and extent are
  // handed back through the arguments.
  void swap_notes(std::vector<SequenceNote>& notes, std::uint64_t& extent) noexcept;
  std::uint64_t exchange_extent(std::uint64_t extent) noexcept { return std::exchange(extent_, extent); }

  const std::array<SequenceKeySlot, 128>& key_slots() const noexcept { return slots_; }
  const std::vector<SequenceNote>& notes() const noexcept { return notes_; }
  std::uint64_t extent() const noexcept { return extent_; }
  std::uint64_t cursor() const noexcept { return cursor_; }
  std::uint64_t active_count() const noexcept { return active_count_; }

 private:
  std::uint64_t first_at_or_after(std::uint64_t from, std::uint64_t q) const noexcept;

  std::array<SequenceKeySlot, 128> slots_{};
  std::vector<SequenceNote> notes_;
  std::uint64_t extent_ = 0;
  std::uint64_t cursor_ = 0;
  std::uint64_t active_count_ = 0;
};

}  // namespace tambrelo
