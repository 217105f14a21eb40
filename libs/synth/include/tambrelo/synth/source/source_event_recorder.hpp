#pragma once
// The source-program event recording: events that the command recording
// passes on, stored in a ring of their own for one reader. Like the command
// recording it never fails on the audio thread; each refusal is a status bit
// of the command recording's word.

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

#include "tambrelo/realtime/spsc_ring.hpp"

namespace tambrelo {

struct SourceEventRecord {
  std::uint64_t owner = 0;
  std::uint64_t data = 0;
  std::uint64_t frame = 0;
  std::uint64_t counter = 0;   // the recorder's counter before this event
  std::uint64_t sequence = 0;  // the command recording's sequence at the event
};

// The block the recorder and its reader share, beside the ring.
struct SourceEventShared {
  std::atomic<std::uint64_t> events_seen{0};
  std::atomic<std::uint64_t> events_recorded{0};
  std::atomic<bool> writer_closed{false};
  std::atomic<bool> attached{true};
};

using SourceEventRing = SpscRing<SourceEventRecord, SourceEventShared>;

// Held by the recording writer (audio thread). Dropping it marks the writer closed.
class SourceEventRecorder {
 public:
  SourceEventRecorder(SourceEventRing::Producer ring, std::uint64_t owner) noexcept
      : ring_(std::move(ring)), owner_(owner) {}
  SourceEventRecorder(SourceEventRecorder&& other) noexcept { *this = std::move(other); }
  SourceEventRecorder& operator=(SourceEventRecorder&& other) noexcept;
  SourceEventRecorder(const SourceEventRecorder&) = delete;
  SourceEventRecorder& operator=(const SourceEventRecorder&) = delete;
  ~SourceEventRecorder() { close(); }

  // audio thread. The recording status bits this event sets, 0 when stored.
  static std::uint32_t record(SourceEventRecorder& recorder, std::uint64_t frame, std::uint64_t sequence,
                              std::uint64_t owner, std::uint64_t data) noexcept;

  std::uint64_t owner() const noexcept { return owner_; }
  std::uint64_t counter() const noexcept { return counter_; }
  void set_counter_for_test(std::uint64_t counter) noexcept { counter_ = counter; }
  // Stores true into the shared writer-closed flag and lets go of the ring.
  void close() noexcept;

 private:
  SourceEventRing::Producer ring_;
  std::uint64_t owner_ = 0;
  std::uint64_t counter_ = 0;
  std::uint64_t recorded_ = 0;
};

// Any one other thread.
class SourceEventReader {
 public:
  explicit SourceEventReader(SourceEventRing::Consumer ring) : ring_(std::move(ring)) {}
  std::optional<SourceEventRecord> try_pop() noexcept { return ring_.try_pop(); }
  const SourceEventShared& shared() const noexcept { return ring_.extension(); }
  // Permanent: later events are refused with bit 32.
  void detach() noexcept { ring_.extension().attached.store(false, std::memory_order_release); }

 private:
  SourceEventRing::Consumer ring_;
};

// Owner thread: a recorder for `owner` and its reader.
std::pair<SourceEventRecorder, SourceEventReader> source_event_recording(std::uint64_t capacity, std::uint64_t owner);

}  // namespace tambrelo
