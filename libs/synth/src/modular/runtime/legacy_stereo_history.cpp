/*
 * Reduces 1, 2 or 4 stereo sub-samples to one output frame with gain applied. While both channels
 * are bit-identical one decimator serves them both; the first frame that differs splits them, and
 * they stay split until a reset or a copied checkpoint links them again.
 */
#include "tambrelo/synth/modular/runtime/legacy_stereo_history.hpp"

#include <algorithm>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/same_bits.hpp"

namespace tambrelo {

namespace {

// Indices above 2 act as 2: index 5 gives 1 << 2 = 4 sub-samples.
std::uint8_t decimator_mode(std::uint8_t index) noexcept { return std::min<std::uint8_t>(index, 2); }

}  // namespace

LegacyStereoHistory::LegacyStereoHistory(std::uint8_t oversampling_index)
    : left_(decimator_mode(oversampling_index), kDecimatorTaps),
      right_(decimator_mode(oversampling_index), kDecimatorTaps),
      sub_samples_(std::size_t{1} << decimator_mode(oversampling_index)) {}

StereoFrame LegacyStereoHistory::decimate(std::span<const float> left, std::span<const float> right,
                                          float gain) noexcept {
  const std::size_t n = sub_samples_;
  TAMBRELO_INVARIANT(left.size() >= n && right.size() >= n, "index out of bounds");
  // 1. One sub-sample passes straight through.
  if (n == 1) return {left[0] * gain, right[0] * gain};
  // 2. Linked: one decimator while the channels agree bit for bit.
  if (linked_) {
    TAMBRELO_INVARIANT(n <= 4, "index out of bounds");
    bool same = true;
    // Comparing bits tells 0.0 from -0.0 and lets identical NaNs match, which == would not.
    for (std::size_t i = 0; i < n; ++i) same = same && same_bits(left[i], right[i]);
    if (same) {
      const float y = gain * left_.process(left.first(n));
      return {y, y};
    }
    // The right decimator has not run while linked, so it must take over the left's history before
    // either processes this frame.
    right_.copy_state_from(left_);
    linked_ = false;
  }
  // 3.
  return {gain * left_.process(left.first(n)), gain * right_.process(right.first(n))};
}

void LegacyStereoHistory::copy_checkpoint(const LegacyStereoHistory& from) noexcept {
  if (!left_.copy_state_from(from.left_) || !right_.copy_state_from(from.right_) || sub_samples_ != from.sub_samples_) {
    stop_program("same program and resources bind return law");
  }
  // The flag must travel with the states: linked mode ignores the right decimator's history.
  linked_ = from.linked_;
}

void LegacyStereoHistory::reset() noexcept {
  left_.reset();
  right_.reset();
  linked_ = true;
}

}  // namespace tambrelo
