#pragma once
// One diagnostics record per rendered block, from the audio thread to one
// reader, through a ring that never waits: a record that finds the ring busy,
// full or at the requested capacity is dropped and counted. The status cell
// beside the ring tells the reader how many attempts were made and whether the
// last block had a record.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "tambrelo/realtime/spsc_ring.hpp"
#include "tambrelo/synth/engine/render_segment.hpp"

namespace tambrelo {

inline constexpr std::uint64_t kMaxDiagnosticsCapacity = 64;
// All ones: the attempt counter is exhausted and the last block had a record;
// one less: exhausted, and the last block had none.
inline constexpr std::uint64_t kDiagnosticsExhausted = ~std::uint64_t{0};
inline constexpr std::uint64_t kDiagnosticsExhaustedNoRecord = kDiagnosticsExhausted - 1;
inline constexpr std::uint64_t kDiagnosticsAttemptLimit = (std::uint64_t{1} << 63) - 2;

struct DiagnosticsCapacityError {
  std::uint64_t requested = 0;
  std::string display() const { return "render diagnostics require a capacity in 1..=64"; }
  std::string debug() const;
  friend bool operator==(const DiagnosticsCapacityError&, const DiagnosticsCapacityError&) = default;
};

// What the block render says about one block. A plain block (completed, no
// staged work) has no record and costs only the status store; every other
// block carries its whole outcome. Both cases carry the block's frame count.
struct DiagnosticsSummary {
  enum class Case : std::uint8_t { NoRecord = 0, Record = 1 };
  Case kind = Case::NoRecord;
  std::uint64_t frames = 0;
  SegmentOutcome outcome{};
};

// 768 bytes: a staged fault carries the reconstruction's whole failure record
// (the integration's 32 work counters among it) inside the segment outcome.
inline constexpr std::size_t kDiagnosticsPayloadBytes = 768;

struct DiagnosticsPayload : DiagnosticsSummary {
  std::array<std::byte, kDiagnosticsPayloadBytes - sizeof(DiagnosticsSummary)> reserved{};

  static DiagnosticsPayload no_record(std::uint64_t frames) noexcept;
  // The payload the block render publishes for an outcome.
  static DiagnosticsPayload of_block(std::uint64_t frames, const SegmentOutcome& outcome) noexcept;
  bool has_record() const noexcept { return kind == Case::Record; }
};
static_assert(sizeof(DiagnosticsPayload) == kDiagnosticsPayloadBytes);

struct DiagnosticsStatusCell {
  std::atomic<std::uint64_t> status{0};
  std::atomic<std::uint64_t> dropped{0};
};

struct DiagnosticsExtension {
  explicit DiagnosticsExtension(std::uint64_t capacity) : requested_capacity(capacity) {}
  const std::uint64_t requested_capacity;  // 1..=64
  DiagnosticsStatusCell cell;
};

class DiagnosticsWriter;

struct RenderDiagnostics {
  DiagnosticsPayload payload{};
  std::uint64_t sequence = 0;  // the attempt number, from 1
  std::uint64_t host_frame = 0;
  std::uint64_t frames = 0;

  // audio thread, once per rendered block at its end.
  static void publish(DiagnosticsWriter& writer, std::uint64_t host_frame, std::uint64_t frames,
                      const DiagnosticsPayload& payload) noexcept;
};

using DiagnosticsRing = SpscRing<RenderDiagnostics, DiagnosticsExtension>;

// Held by the renderer (audio thread).
class DiagnosticsWriter {
 public:
  DiagnosticsWriter() = default;
  explicit DiagnosticsWriter(DiagnosticsRing::Producer ring) : ring_(std::move(ring)) {}

  std::uint64_t attempts() const noexcept { return attempts_; }
  std::uint64_t dropped() const noexcept { return dropped_; }
  bool exhausted() const noexcept { return exhausted_; }

  // Test hook: starts the attempt counter elsewhere, as a long run would.
  void set_attempts_for_test(std::uint64_t attempts) noexcept { attempts_ = attempts; }
  void set_dropped_for_test(std::uint64_t dropped) noexcept { dropped_ = dropped; }
  const DiagnosticsRing::Producer& ring() const noexcept { return ring_; }
  DiagnosticsRing::Producer& ring() noexcept { return ring_; }

 private:
  friend struct RenderDiagnostics;
  DiagnosticsRing::Producer ring_;
  std::uint64_t attempts_ = 0;
  std::uint64_t dropped_ = 0;
  bool exhausted_ = false;
};

// Any one other thread.
class DiagnosticsReader {
 public:
  DiagnosticsReader() = default;
  explicit DiagnosticsReader(DiagnosticsRing::Consumer ring) : ring_(std::move(ring)) {}

  std::optional<RenderDiagnostics> try_pop() noexcept { return ring_.try_pop(); }
  std::uint64_t status() const noexcept { return cell().status.load(std::memory_order_acquire); }
  std::uint64_t dropped() const noexcept { return cell().dropped.load(std::memory_order_acquire); }
  std::uint64_t requested_capacity() const noexcept { return ring_.extension().requested_capacity; }
  std::uint64_t stored() const noexcept { return ring_.size(); }
  const DiagnosticsRing::Consumer& ring() const noexcept { return ring_; }
  DiagnosticsRing::Consumer& ring() noexcept { return ring_; }

 private:
  const DiagnosticsStatusCell& cell() const noexcept { return ring_.extension().cell; }
  DiagnosticsRing::Consumer ring_;
};

// Owner thread: a ring for the requested number of records (1..=64; the ring's
// slot count is the power of two the ring gives for it).
tl::expected<std::pair<DiagnosticsWriter, DiagnosticsReader>, DiagnosticsCapacityError> diagnostics_channel(
    std::uint64_t capacity);

}  // namespace tambrelo
