/*
 * Reports the outcome of rendered blocks through a status word and, when there is something to
 * tell, a record in a ring. of_block decides whether a payload holds a record; publish numbers
 * each attempt, then pushes or drops it. The status is twice the attempt count, plus one if the
 * latest publish carried a record: attempt 3 gives 7, and a following block without a record gives
 * 6. Reserved values replace it once a counter is spent.
 */
#include "tambrelo/synth/output/render_diagnostics.hpp"

#include <limits>

#include "tambrelo/base/saturating.hpp"

#include <fmt/format.h>

namespace tambrelo {

std::string DiagnosticsCapacityError::debug() const {
  return fmt::format("DiagnosticsCapacityError {{ requested: {} }}", requested);
}

DiagnosticsPayload DiagnosticsPayload::no_record(std::uint64_t frames) noexcept {
  DiagnosticsPayload payload;
  payload.kind = Case::NoRecord;
  payload.frames = frames;
  return payload;
}

DiagnosticsPayload DiagnosticsPayload::of_block(std::uint64_t frames, const SegmentOutcome& outcome) noexcept {
  // Only a completed block with no staged work goes without a record; another outcome kind is
  // recorded even if it staged nothing.
  if (outcome.kind == SegmentOutcome::Kind::Completed && outcome.staged_work == RenderWork{}) return no_record(frames);
  DiagnosticsPayload payload;
  payload.kind = Case::Record;
  payload.frames = frames;
  payload.outcome = outcome;
  return payload;
}

void RenderDiagnostics::publish(DiagnosticsWriter& writer, std::uint64_t host_frame, std::uint64_t frames,
                                const DiagnosticsPayload& payload) noexcept {
  DiagnosticsStatusCell& cell = writer.ring_.extension().cell;
  // 1. Without a record only the status moves
  if (!payload.has_record()) {
    if (frames == 0 || payload.frames != frames) return;
    cell.status.store(writer.exhausted_ ? kDiagnosticsExhaustedNoRecord : 2 * writer.attempts_,
                      std::memory_order_release);
    return;
  }
  // 2. The attempt counter is spent
  if (writer.attempts_ == kDiagnosticsAttemptLimit || writer.exhausted_) {
    writer.exhausted_ = true;
    saturating_increment(writer.dropped_);
    cell.dropped.store(writer.dropped_, std::memory_order_release);
    cell.status.store(kDiagnosticsExhausted, std::memory_order_release);
    return;
  }
  // 3.
  ++writer.attempts_;
  // 4., 5. Store unless the requested number of records is waiting
  const std::uint64_t requested = writer.ring_.extension().requested_capacity;
  // Bounded by the requested capacity, not by what the ring itself could hold; a failed push also
  // falls through to the drop path.
  if (writer.ring_.size() < requested) {
    RenderDiagnostics record;
    record.payload = payload;
    // A drop uses up an attempt number too, so a jump from 5 to 7 tells the reader that 6 was
    // lost.
    record.sequence = writer.attempts_;
    record.host_frame = host_frame;
    record.frames = frames;
    if (writer.ring_.try_push(record)) {
      cell.status.store(2 * writer.attempts_ + 1, std::memory_order_release);
      return;
    }
  }
  // 6. Dropped
  if (writer.dropped_ == std::numeric_limits<std::uint64_t>::max()) {
    writer.exhausted_ = true;
    cell.dropped.store(kDiagnosticsExhausted, std::memory_order_release);
    cell.status.store(kDiagnosticsExhausted, std::memory_order_release);
    return;
  }
  ++writer.dropped_;
  // The count goes out before the status, so a reader that acquires the new status also sees the
  // drop.
  cell.dropped.store(writer.dropped_, std::memory_order_release);
  cell.status.store(2 * writer.attempts_ + 1, std::memory_order_release);
}

tl::expected<std::pair<DiagnosticsWriter, DiagnosticsReader>, DiagnosticsCapacityError> diagnostics_channel(
    std::uint64_t capacity) {
  // 1.
  if (capacity == 0 || capacity > kMaxDiagnosticsCapacity) return tl::unexpected(DiagnosticsCapacityError{capacity});
  // 2.
  auto [producer, consumer] = DiagnosticsRing::with_capacity(capacity, capacity);
  return std::pair{DiagnosticsWriter(std::move(producer)), DiagnosticsReader(std::move(consumer))};
}

}  // namespace tambrelo
