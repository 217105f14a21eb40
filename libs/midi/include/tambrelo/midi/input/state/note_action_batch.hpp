#pragma once
// What one input event caused, in order: at most 129 note actions (128
// note-offs and one sustain change is the largest result). Fixed-size, no
// heap, so the key state can be applied anywhere without allocating.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

enum class NoteActionOp : std::uint8_t {
  NoteOn = 0,
  NoteOff = 1,
  Sustain = 2,  // key 1 pedal down, 0 pedal up
  AllNotesOff = 3,
  Reset = 4,
  Unset = 0xFF,  // a slot that was never written
};

struct NoteAction {
  NoteActionOp op = NoteActionOp::Unset;
  std::uint8_t key = 0;
  float velocity = 0.0f;  // note-on only, at most 1.0

  friend bool operator==(const NoteAction&, const NoteAction&) = default;
};

class NoteActionBatch {
 public:
  static constexpr std::size_t kCapacity = 129;

  void push(NoteAction action) noexcept {
    TAMBRELO_INVARIANT(count_ < kCapacity, "performance action capacity invariant violated");
    entries_[count_++] = action;
  }

  std::span<const NoteAction> entries() const noexcept { return {entries_.data(), count_}; }
  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  const NoteAction& operator[](std::size_t index) const noexcept { return entries_[index]; }

 private:
  std::array<NoteAction, kCapacity> entries_{};
  std::size_t count_ = 0;
};

}  // namespace tambrelo
