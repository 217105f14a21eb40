#pragma once
// The delay line that aligns one track (or old tail) to the engine's plan
// latency. An integer line returns the frame written `capacity` frames ago; a
// fractional line reads 64 frames starting `integer_delay` frames back through
// windowed-sinc taps. Built on the engine-building thread; processed on the
// audio thread, one frame at a time, never resized.

#include <cstdint>
#include <utility>
#include <vector>

#include "tambrelo/base/stereo_frame.hpp"
#include "tambrelo/dsp/fractional_delay.hpp"

namespace tambrelo {

std::vector<StereoFrame> zeroed_stereo_frames(std::uint64_t count);

class LatencyDelay {
 public:
  // Invariant: a fractional line has capacity = integer_delay + 64; an integer
  // line's capacity is its whole delay.
  LatencyDelay(bool fractional, float fraction, std::uint64_t capacity, std::uint64_t integer_delay);

  // audio thread: pushes one frame and returns the delayed frame.
  std::pair<float, float> process(float left, float right) noexcept;

  // True while some frame in the ring is not zero (NaN counts as not zero); a
  // silent source skips the line once it is false.
  bool holds_sound() const noexcept { return nonzero_frames_ != 0; }

  std::uint64_t capacity() const noexcept { return capacity_; }
  std::uint64_t integer_delay() const noexcept { return integer_delay_; }
  bool fractional() const noexcept { return fractional_; }
  const FractionalDelayTaps& taps() const noexcept { return taps_; }
  std::uint64_t nonzero_frames() const noexcept { return nonzero_frames_; }
  std::uint64_t write_index() const noexcept { return write_; }

 private:
  std::vector<StereoFrame> ring_;
  std::uint64_t capacity_;
  std::uint64_t write_ = 0;
  std::uint64_t nonzero_frames_ = 0;
  std::uint64_t integer_delay_;
  bool fractional_;
  FractionalDelayTaps taps_{};
};

}  // namespace tambrelo
