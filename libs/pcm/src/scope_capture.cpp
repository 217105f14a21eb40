/*
 * Gathers stereo samples into blocks of kScopeBlockFrames frames and offers each full block to a
 * ring, whose other end is returned beside the capture as its reader. The capture reuses one block
 * as its work buffer, and a partly filled one carries over from push to push. When the ring has no
 * room the block is counted as dropped instead of waited for. A change of sample rate starts a new
 * generation, announced through the state both ring ends share.
 */
#include "tambrelo/pcm/scope_capture.hpp"

#include <limits>

#include <fmt/format.h>

#include "tambrelo/base/saturating.hpp"

namespace tambrelo {
namespace {

bool rate_in_range(std::uint32_t rate) noexcept { return rate >= kScopeMinRate && rate <= kScopeMaxRate; }

}  // namespace

const char* display(ScopeError error) noexcept {
  switch (error) {
    case ScopeError::SampleRateOutOfRange: return "output scope requires an 8..=384 kHz sample rate";
    case ScopeError::UnequalBlockLengths: return "output scope requires equal stereo block lengths";
  }
  return "output scope error";
}

std::string debug(ScopeError error) {
  switch (error) {
    case ScopeError::SampleRateOutOfRange: return "ScopeError::SampleRateOutOfRange";
    case ScopeError::UnequalBlockLengths: return "ScopeError::UnequalBlockLengths";
  }
  return fmt::format("ScopeError({})", static_cast<unsigned>(error));
}

tl::expected<std::pair<ScopeCapture, ScopeReader>, ScopeError> ScopeCapture::create(std::uint32_t sample_rate) {
  if (!rate_in_range(sample_rate)) return tl::unexpected(ScopeError::SampleRateOutOfRange);
  auto [producer, consumer] = ScopeRing::with_capacity(2);
  return std::pair<ScopeCapture, ScopeReader>{ScopeCapture(std::move(producer), sample_rate), std::move(consumer)};
}

ScopeCapture::ScopeCapture(ScopeRing::Producer ring, std::uint32_t sample_rate) : ring_(std::move(ring)) {
  block_.generation = 1;
  block_.sample_rate = sample_rate;
  block_.layout_version = 1;
}

// Frames gathered for an unfinished block are discarded and frame numbers begin again at 0. The
// block counter is left alone, so sequence numbers run on across generations.
void ScopeCapture::restart(std::uint32_t sample_rate) noexcept {
  fill_ = 0;
  frame_counter_ = 0;
  ScopeRingState& shared = ring_.extension();
  // One more increment would wrap to 0 and repeat old generation numbers, so the stream is marked
  // not valid instead.
  if (block_.generation == std::numeric_limits<std::uint64_t>::max()) {
    shared.valid.store(false, std::memory_order_release);
  } else {
    ++block_.generation;
    shared.published_generation.store(block_.generation, std::memory_order_release);
  }
  block_.sample_rate = sample_rate;
}

// Both checks come before any change, so a refused call leaves the partial block and the counters
// as they were. Empty spans at a new rate still cause a restart.
tl::expected<void, ScopeError> ScopeCapture::push(std::span<const float> left, std::span<const float> right,
                                                  std::uint32_t sample_rate) noexcept {
  if (left.size() != right.size()) return tl::unexpected(ScopeError::UnequalBlockLengths);
  if (!rate_in_range(sample_rate)) return tl::unexpected(ScopeError::SampleRateOutOfRange);
  if (sample_rate != block_.sample_rate) restart(sample_rate);

  for (std::size_t i = 0; i < left.size(); ++i) {
    if (fill_ == 0) block_.start_frame = frame_counter_;
    block_.left[fill_] = left[i];
    block_.right[fill_] = right[i];
    ++fill_;
    if (fill_ == kScopeBlockFrames) {
      // The number is taken before the push is tried, so a dropped block leaves a gap in the
      // sequence that the reader can notice.
      saturating_increment(block_counter_);
      block_.sequence = block_counter_;
      if (!ring_.try_push(block_)) saturating_increment(ring_.extension().dropped_blocks);
      fill_ = 0;
    }
    saturating_increment(frame_counter_);
  }
  return {};
}

}  // namespace tambrelo
