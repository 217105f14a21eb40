#pragma once
// Which absolute frame is being played and when, published once per device
// callback or rendered block for other threads. A sequence lock over a shared
// block whose every field is an atomic: the sequence is odd exactly while an
// anchor is written. One thread writes at a time; any number read.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace tambrelo {

using ClockInstant = std::chrono::steady_clock::time_point;

struct FrameClockBlock {
  explicit FrameClockBlock(ClockInstant base) noexcept;

  std::atomic<std::uint64_t> base_seconds{0};
  std::atomic<std::uint32_t> base_nanoseconds{0};
  std::atomic<std::uint64_t> sequence{0};
  std::atomic<std::uint64_t> frame_position{0};
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> callback_ns{0};  // since the base
  std::atomic<std::uint64_t> driver_ns{0};    // since the base; 0 when absent
  std::atomic<std::uint8_t> closed{0};
  std::atomic<std::uint8_t> exhausted{0};
  std::atomic<std::uint8_t> valid{0};
  std::atomic<std::uint8_t> has_driver_time{0};

  ClockInstant base() const noexcept;
};

struct FrameClockAnchor {
  std::uint64_t sequence = 0;
  std::uint64_t frame_position = 0;
  std::uint64_t frames = 0;
  std::uint64_t callback_ns = 0;
  std::uint64_t driver_ns = 0;
  bool has_driver_time = false;
  bool valid = false;
  friend bool operator==(const FrameClockAnchor&, const FrameClockAnchor&) = default;
};

// A consistent snapshot, or none when a writer was busy on every try.
std::optional<FrameClockAnchor> read_frame_clock(const FrameClockBlock& block, int tries = 64) noexcept;

class FrameClockPublisher {
 public:
  enum class Result : std::uint8_t { Published, Refused, Exhausted };

  explicit FrameClockPublisher(std::shared_ptr<FrameClockBlock> block) noexcept : block_(std::move(block)) {}
  FrameClockPublisher(FrameClockPublisher&& other) noexcept;
  FrameClockPublisher& operator=(FrameClockPublisher&& other) noexcept;
  FrameClockPublisher(const FrameClockPublisher&) = delete;
  FrameClockPublisher& operator=(const FrameClockPublisher&) = delete;
  ~FrameClockPublisher() { close(); }

  // Refused (valid false) when a time is unusable, the callback time went
  // backwards or the frame position did.
  Result publish(std::uint64_t frame_position, std::uint64_t frames, ClockInstant callback,
                 std::optional<ClockInstant> driver_playback) noexcept;
  // valid false; Published means done.
  Result invalidate() noexcept;
  // Marks the block closed; runs whenever a publisher is dropped.
  void close() noexcept;

  const std::shared_ptr<FrameClockBlock>& block() const noexcept { return block_; }
  // Tests reach the end of the sequence without 2^63 anchors.
  void set_sequence_for_test(std::uint64_t sequence) noexcept { counter_ = sequence; }

 private:
  bool exhausted() noexcept;
  std::optional<std::uint64_t> since_base(ClockInstant instant) const noexcept;

  bool has_last_ = false;
  std::uint64_t last_position_ = 0;
  std::shared_ptr<FrameClockBlock> block_;
  std::uint64_t counter_ = 0;
  std::uint64_t last_callback_ns_ = 0;
};

// A new shared block with the given base instant and its publisher.
FrameClockPublisher make_frame_clock(ClockInstant base = std::chrono::steady_clock::now());

}  // namespace tambrelo
