#pragma once
// The legacy output stage of an oversampled modular voice: one decimator per
// channel reduces a frame's 1, 2 or 4 sub-samples to one output sample. While
// both channels carry bitwise the same sub-samples only the left decimator
// runs and feeds both outputs; at the first frame that differs the right one
// takes over a copy of the left one's state, and from then on both run.
// Built on the owner thread; decimate and the checkpoint copy run on the
// audio thread without allocating.

#include <cstddef>
#include <cstdint>
#include <span>

#include "tambrelo/base/stereo_frame.hpp"
#include "tambrelo/effects/oversampler.hpp"

namespace tambrelo {

class LegacyStereoHistory {
 public:
  // Index 0, 1, 2: 1, 2 or 4 sub-samples per frame. Linked.
  explicit LegacyStereoHistory(std::uint8_t oversampling_index);

  // The frame's sub-samples per channel (at least the count), reduced and
  // scaled by the gain.
  StereoFrame decimate(std::span<const float> left, std::span<const float> right, float gain) noexcept;
  // From an equally built twin: both decimators, the count and the link.
  void copy_checkpoint(const LegacyStereoHistory& from) noexcept;
  void reset() noexcept;

  std::size_t sub_samples() const noexcept { return sub_samples_; }
  bool linked() const noexcept { return linked_; }
  const Oversampler& left() const noexcept { return left_; }
  const Oversampler& right() const noexcept { return right_; }

 private:
  Oversampler left_;
  Oversampler right_;
  std::size_t sub_samples_;
  bool linked_ = true;
};

}  // namespace tambrelo
