/*
 * Records source events into a bounded ring and publishes two running totals beside it, events
 * seen and events recorded. The recorder and the reader are the two ends of one ring, and a
 * recorder raises writer_closed before it lets go of its end.
 */
#include "tambrelo/synth/source/source_event_recorder.hpp"

#include <limits>

#include "tambrelo/synth/output/command_recording.hpp"

namespace tambrelo {

SourceEventRecorder& SourceEventRecorder::operator=(SourceEventRecorder&& other) noexcept {
  if (this != &other) {
    // The old ring is marked closed before its handle is replaced.
    close();
    ring_ = std::move(other.ring_);
    other.ring_ = {};
    owner_ = other.owner_;
    counter_ = other.counter_;
    recorded_ = other.recorded_;
  }
  return *this;
}

void SourceEventRecorder::close() noexcept {
  if (!ring_) return;
  ring_.extension().writer_closed.store(true, std::memory_order_release);
  ring_ = {};
}

std::uint32_t SourceEventRecorder::record(SourceEventRecorder& r, std::uint64_t frame, std::uint64_t sequence,
                                          std::uint64_t owner, std::uint64_t data) noexcept {
  // 1.
  if (owner != r.owner_) return kRecordingWrongTarget;
  // 2.
  if (r.counter_ == std::numeric_limits<std::uint64_t>::max()) return kRecordingSequenceExhausted;
  SourceEventShared& shared = r.ring_.extension();
  // The number is taken before the attached and full checks, so a lost event leaves a gap: with
  // counter_ at 5, a dropped event uses up 5 and the next record carries 6.
  const std::uint64_t counter = r.counter_++;
  shared.events_seen.store(r.counter_, std::memory_order_release);
  // 3.
  if (!shared.attached.load(std::memory_order_acquire)) return kRecordingDetached;
  // 4.
  if (!r.ring_.try_push(SourceEventRecord{owner, data, frame, counter, sequence})) return kRecordingDropped;
  ++r.recorded_;
  shared.events_recorded.store(r.recorded_, std::memory_order_release);
  return 0;
}

std::pair<SourceEventRecorder, SourceEventReader> source_event_recording(std::uint64_t capacity, std::uint64_t owner) {
  auto [producer, consumer] = SourceEventRing::with_capacity(capacity);
  return {SourceEventRecorder(std::move(producer), owner), SourceEventReader(std::move(consumer))};
}

}  // namespace tambrelo
