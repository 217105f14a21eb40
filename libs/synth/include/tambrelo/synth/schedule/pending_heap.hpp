#pragma once
// The receiver's store of delivered commands that wait for their frame: a
// binary min-heap on (frame, ordinal) with fixed storage. Audio thread; only
// the constructor allocates.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tambrelo/synth/schedule/scheduled_command.hpp"

namespace tambrelo {

struct CommandQueueShared;
using ReleasedSnapshot = std::array<std::uint64_t, kSenderSlots>;

class PendingHeap {
 public:
  explicit PendingHeap(std::uint64_t capacity);

  // Appends and sifts up while the key is smaller than the parent's (an equal
  // key stops). The sender keeps the heap from overflowing.
  void push(const ScheduledCommand& command) noexcept;
  std::optional<ScheduledCommand> remove_at(std::size_t index) noexcept;
  // Empties the heap; returns how many commands it held.
  std::uint64_t clear() noexcept;

  // Removes and drops sequenced commands whose release was superseded,
  // examining at most min(budget, 2 x length) positions, alternating between the
  // root and a round-robin index. Returns the number of positions examined.
  std::uint64_t sweep_superseded(std::uint64_t& cursor, std::uint64_t budget, const ReleasedSnapshot& snapshot,
                                 CommandQueueShared& shared, std::uint64_t& dropped_total) noexcept;

  const ScheduledCommand& root() const noexcept { return storage_[0]; }
  const ScheduledCommand& at(std::size_t index) const noexcept { return storage_[index]; }
  std::size_t size() const noexcept { return length_; }
  bool empty() const noexcept { return length_ == 0; }
  std::size_t capacity() const noexcept { return storage_.size(); }
  bool sweep_toggle() const noexcept { return toggle_; }

 private:
  static bool before(const ScheduledCommand& a, const ScheduledCommand& b) noexcept {
    return a.frame < b.frame || (a.frame == b.frame && a.ordinal < b.ordinal);
  }
  void sift_up(std::size_t index) noexcept;
  void sift_down(std::size_t index) noexcept;

  std::vector<ScheduledCommand> storage_;
  std::size_t length_ = 0;
  bool toggle_ = true;
};

// A sequenced command whose release a newer one of its sender superseded.
inline bool superseded(const ScheduledCommand& command, const ReleasedSnapshot& snapshot) noexcept {
  return command.is_sequenced() && command.sequence < snapshot[command.sender];
}

}  // namespace tambrelo
