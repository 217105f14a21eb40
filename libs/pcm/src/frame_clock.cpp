/*
 * Shares with other threads which frame is playing and when, with times held as nanoseconds since
 * the block's base instant. The publisher keeps the running counter and the last accepted position
 * and time in itself; publishing or invalidating stores an odd sequence, writes fields, then
 * stores the next even one. Readers copy the fields between two looks at the sequence and retry if
 * it was odd or has moved. Because the counter lives in the publisher, two publishers working on
 * one block would break the scheme.
 */
#include "tambrelo/pcm/frame_clock.hpp"

#include <limits>

namespace tambrelo {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
// 2^64 - 3: the last counter that still leaves room for both stores.
constexpr std::uint64_t kLastSequence = std::numeric_limits<std::uint64_t>::max() - 2;
}  // namespace

FrameClockBlock::FrameClockBlock(ClockInstant base) noexcept {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(base.time_since_epoch()).count();
  // An instant before the clock's epoch counts as 0. The total is then split: 5250000000 ns is
  // stored as 5 s and 250000000 ns.
  const std::uint64_t total = ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
  base_seconds.store(total / 1'000'000'000, kRelaxed);
  base_nanoseconds.store(static_cast<std::uint32_t>(total % 1'000'000'000), kRelaxed);
}

ClockInstant FrameClockBlock::base() const noexcept {
  return ClockInstant(std::chrono::seconds(base_seconds.load(kRelaxed)) +
                      std::chrono::nanoseconds(base_nanoseconds.load(kRelaxed)));
}

std::optional<FrameClockAnchor> read_frame_clock(const FrameClockBlock& b, int tries) noexcept {
  for (int i = 0; i < tries; ++i) {
    const std::uint64_t before = b.sequence.load(std::memory_order_acquire);
    if ((before & 1) != 0) continue;
    FrameClockAnchor a;
    a.sequence = before;
    a.frame_position = b.frame_position.load(kRelaxed);
    a.frames = b.frames.load(kRelaxed);
    a.callback_ns = b.callback_ns.load(kRelaxed);
    a.driver_ns = b.driver_ns.load(kRelaxed);
    a.has_driver_time = b.has_driver_time.load(kRelaxed) != 0;
    a.valid = b.valid.load(kRelaxed) != 0;
    // Keeps the relaxed field loads ahead of the second look at the sequence. Without it a
    // half-written anchor could pass the check.
    std::atomic_thread_fence(std::memory_order_acquire);
    // Unchanged means consistent, not usable: after a refused publish the copy holds the older
    // position with valid false, so callers must test valid.
    if (b.sequence.load(kRelaxed) == before) return a;
  }
  return std::nullopt;
}

FrameClockPublisher::FrameClockPublisher(FrameClockPublisher&& other) noexcept
    : has_last_(other.has_last_),
      last_position_(other.last_position_),
      block_(std::move(other.block_)),
      counter_(other.counter_),
      last_callback_ns_(other.last_callback_ns_) {}

FrameClockPublisher& FrameClockPublisher::operator=(FrameClockPublisher&& other) noexcept {
  if (this != &other) {
    // The old block must be closed before it is replaced, since the destructor will only reach the
    // new one.
    close();
    has_last_ = other.has_last_;
    last_position_ = other.last_position_;
    block_ = std::move(other.block_);
    counter_ = other.counter_;
    last_callback_ns_ = other.last_callback_ns_;
  }
  return *this;
}

void FrameClockPublisher::close() noexcept {
  // The block is null once this publisher has been moved from, so its destructor closes nothing.
  if (block_) block_->closed.store(1, kRelaxed);
}

bool FrameClockPublisher::exhausted() noexcept {
  // The last usable even counter is 2^64 - 4, which stores 2^64 - 3 and then 2^64 - 2. One more
  // round would wrap to 0.
  if (counter_ <= kLastSequence) return false;
  block_->exhausted.store(1, kRelaxed);
  return true;
}

std::optional<std::uint64_t> FrameClockPublisher::since_base(ClockInstant instant) const noexcept {
  const ClockInstant base = block_->base();
  if (instant < base) return std::nullopt;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(instant - base).count();
  if (ns < 0) return std::nullopt;
  return static_cast<std::uint64_t>(ns);
}

FrameClockPublisher::Result FrameClockPublisher::publish(std::uint64_t frame_position, std::uint64_t frames,
                                                         ClockInstant callback,
                                                         std::optional<ClockInstant> driver_playback) noexcept {
  if (exhausted()) return Result::Exhausted;
  FrameClockBlock& b = *block_;
  const auto callback_ns = since_base(callback);
  std::optional<std::uint64_t> driver_ns;
  if (driver_playback) driver_ns = since_base(*driver_playback);
  // An equal callback time is accepted. A driver time before the base refuses the whole anchor
  // instead of being left out.
  const bool usable = callback_ns && *callback_ns >= last_callback_ns_ && (!driver_playback || driver_ns);

  b.sequence.store(counter_ + 1, kRelaxed);
  // Orders the odd sequence before the field writes, as the counterpart of the reader's acquire
  // fence.
  std::atomic_thread_fence(std::memory_order_release);
  const bool valid = usable && (!has_last_ || frame_position >= last_position_);
  b.valid.store(valid ? 1 : 0, kRelaxed);
  // A refusal changes only the valid flag, so the next call is still compared with the last
  // accepted anchor.
  if (valid) {
    b.frame_position.store(frame_position, kRelaxed);
    b.frames.store(frames, kRelaxed);
    b.callback_ns.store(*callback_ns, kRelaxed);
    b.driver_ns.store(driver_ns.value_or(0), kRelaxed);
    b.has_driver_time.store(driver_ns ? 1 : 0, kRelaxed);
    has_last_ = true;
    last_position_ = frame_position;
    last_callback_ns_ = *callback_ns;
  }
  counter_ += 2;
  b.sequence.store(counter_, std::memory_order_release);
  return valid ? Result::Published : Result::Refused;
}

FrameClockPublisher::Result FrameClockPublisher::invalidate() noexcept {
  if (exhausted()) return Result::Exhausted;
  block_->sequence.store(counter_ + 1, kRelaxed);
  std::atomic_thread_fence(std::memory_order_release);
  // The last position and time stay remembered, so a later publish still may not go backwards.
  block_->valid.store(0, kRelaxed);
  counter_ += 2;
  block_->sequence.store(counter_, std::memory_order_release);
  return Result::Published;
}

FrameClockPublisher make_frame_clock(ClockInstant base) {
  return FrameClockPublisher(std::make_shared<FrameClockBlock>(base));
}

}  // namespace tambrelo
