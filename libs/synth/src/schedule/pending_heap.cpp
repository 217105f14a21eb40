/*
 * Keeps received commands in a binary heap inside storage sized once at construction, with the
 * command that sorts first at index 0. push and remove_at repair the order by sifting, and
 * sweep_superseded uses remove_at to drop outdated commands wherever they sit.
 */
#include "tambrelo/synth/schedule/pending_heap.hpp"

#include <algorithm>
#include <utility>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/schedule/command_queue.hpp"

namespace tambrelo {

PendingHeap::PendingHeap(std::uint64_t capacity) : storage_(capacity) {}

void PendingHeap::sift_up(std::size_t index) noexcept {
  while (index > 0) {
    const std::size_t parent = (index - 1) / 2;
    if (!before(storage_[index], storage_[parent])) return;
    std::swap(storage_[index], storage_[parent]);
    index = parent;
  }
}

void PendingHeap::sift_down(std::size_t index) noexcept {
  for (;;) {
    const std::size_t left = 2 * index + 1;
    if (left >= length_) return;
    const std::size_t right = left + 1;
    std::size_t smallest = left;
    if (right < length_ && before(storage_[right], storage_[left])) smallest = right;
    if (!before(storage_[smallest], storage_[index])) return;
    std::swap(storage_[index], storage_[smallest]);
    index = smallest;
  }
}

void PendingHeap::push(const ScheduledCommand& command) noexcept {
  TAMBRELO_INVARIANT(length_ < storage_.size(), "pending heap never holds more commands than its storage");
  storage_[length_] = command;
  ++length_;
  sift_up(length_ - 1);
}

std::optional<ScheduledCommand> PendingHeap::remove_at(std::size_t index) noexcept {
  if (index >= length_) return std::nullopt;
  const ScheduledCommand removed = storage_[index];
  --length_;
  // Removing the last element leaves no hole; otherwise the last command fills it and is sifted
  // into place.
  if (index != length_) {
    storage_[index] = storage_[length_];
    // The moved command may belong above or below its new place.
    if (index > 0 && before(storage_[index], storage_[(index - 1) / 2])) {
      sift_up(index);
    } else {
      sift_down(index);
    }
  }
  storage_[length_] = ScheduledCommand{};
  return removed;
}

std::uint64_t PendingHeap::clear() noexcept {
  const std::uint64_t held = length_;
  std::fill(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(length_), ScheduledCommand{});
  length_ = 0;
  return held;
}

// Alternates between the root, which blocks collect_due while superseded, and a cursor that walks
// the rest across calls. The budget caps the work per call.
std::uint64_t PendingHeap::sweep_superseded(std::uint64_t& cursor, std::uint64_t budget,
                                            const ReleasedSnapshot& snapshot, CommandQueueShared& shared,
                                            std::uint64_t& dropped_total) noexcept {
  // Twice the length allows one root check per cursor step: 3 commands give at most 6
  // examinations.
  const std::uint64_t limit = std::min<std::uint64_t>(budget, 2 * static_cast<std::uint64_t>(length_));
  std::uint64_t examined = 0;
  while (examined < limit && length_ > 0) {
    std::size_t index = 0;
    if (toggle_) {
      toggle_ = false;
    } else {
      index = static_cast<std::size_t>(cursor % length_);
      ++cursor;
      toggle_ = true;
    }
    ++examined;
    if (!superseded(storage_[index], snapshot)) continue;
    const auto removed = remove_at(index);
    // The command has left the heap, so drop may lower the pending count and settle its receipt.
    shared.drop(*removed, dropped_total);
    // A new root is examined next.
    if (index == 0) toggle_ = true;
  }
  return examined;
}

}  // namespace tambrelo
