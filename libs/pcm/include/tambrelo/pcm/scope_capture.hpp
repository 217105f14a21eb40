#pragma once
// Output scope: a tap on the device callback that cuts the rendered stereo
// signal into blocks of 256 frames and hands them to another thread through a
// two-slot lock-free ring. The writer (ScopeCapture) belongs to the audio
// thread and never waits: a busy or full ring costs one block, counted.

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "tambrelo/realtime/spsc_ring.hpp"

namespace tambrelo {

inline constexpr std::size_t kScopeBlockFrames = 256;
inline constexpr std::uint32_t kScopeMinRate = 8000;
inline constexpr std::uint32_t kScopeMaxRate = 384000;

struct ScopeBlock {
  std::array<float, kScopeBlockFrames> left{};
  std::array<float, kScopeBlockFrames> right{};
  std::uint64_t generation = 0;
  std::uint64_t sequence = 0;     // 1 for the first complete block, saturating
  std::uint64_t start_frame = 0;  // counted from the last (re)start of the capture
  std::uint32_t sample_rate = 0;
  std::uint32_t layout_version = 0;  // 1 from creation on, never changed
};

enum class ScopeError : std::uint8_t {
  SampleRateOutOfRange = 0,
  UnequalBlockLengths = 1,
};

const char* display(ScopeError error) noexcept;
std::string debug(ScopeError error);

// Shared record next to the ring's slots.
struct ScopeRingState {
  std::atomic<std::uint64_t> published_generation{1};
  std::atomic<std::uint64_t> dropped_blocks{0};  // written by the writer only; saturating
  std::atomic<bool> valid{true};                 // cleared once the generation can no longer advance
};

using ScopeRing = SpscRing<ScopeBlock, ScopeRingState>;
// The reading side: pops blocks with the ring's rules (try_pop), and reads the
// shared record through extension().
using ScopeReader = ScopeRing::Consumer;

class ScopeCapture {
 public:
  // The writer and the ring's reading handle, or the rate error.
  static tl::expected<std::pair<ScopeCapture, ScopeReader>, ScopeError> create(std::uint32_t sample_rate);

  // audio thread.
  tl::expected<void, ScopeError> push(std::span<const float> left, std::span<const float> right,
                                      std::uint32_t sample_rate) noexcept;

  std::uint64_t generation() const noexcept { return block_.generation; }
  std::uint32_t sample_rate() const noexcept { return block_.sample_rate; }
  std::uint64_t filled_frames() const noexcept { return fill_; }
  std::uint64_t frames_seen() const noexcept { return frame_counter_; }
  std::uint64_t blocks_completed() const noexcept { return block_counter_; }

  // Test hook: the generation the next restart starts from.
  void set_generation_for_test(std::uint64_t generation) noexcept { block_.generation = generation; }
  // Test hooks: hold the ring's producer flag as another producer would.
  bool hold_ring_flag_for_test() noexcept { return ring_.hold_flag_for_test(); }
  void release_ring_flag_for_test() noexcept { ring_.release_flag_for_test(); }

 private:
  ScopeCapture(ScopeRing::Producer ring, std::uint32_t sample_rate);

  void restart(std::uint32_t sample_rate) noexcept;

  ScopeRing::Producer ring_;
  ScopeBlock block_;
  std::uint64_t fill_ = 0;
  std::uint64_t frame_counter_ = 0;
  std::uint64_t block_counter_ = 0;
};

}  // namespace tambrelo
