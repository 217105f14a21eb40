/*
 * Delays a stereo stream through a ring buffer, by whole frames or by a fraction using
 * interpolation taps. Each call replaces the oldest frame, computes the output and moves the write
 * position on. A count of nonzero frames held in the ring is kept up to date along the way.
 */
#include "tambrelo/synth/latency/latency_delay.hpp"

namespace tambrelo {

std::vector<StereoFrame> zeroed_stereo_frames(std::uint64_t count) {
  return std::vector<StereoFrame>(static_cast<std::size_t>(count));
}

LatencyDelay::LatencyDelay(bool fractional, float fraction, std::uint64_t capacity, std::uint64_t integer_delay)
    : ring_(zeroed_stereo_frames(capacity)),
      capacity_(capacity),
      integer_delay_(integer_delay),
      fractional_(fractional) {
  if (fractional_) taps_ = fractional_delay_taps(fraction);
}

namespace {
bool nonzero(const StereoFrame& f) noexcept { return f.left != 0.0f || f.right != 0.0f; }
}  // namespace

std::pair<float, float> LatencyDelay::process(float left, float right) noexcept {
  // Read before the slot is overwritten: in whole-frame mode this frame, pushed capacity_ calls
  // ago, is the output.
  const StereoFrame old = ring_[write_];
  const StereoFrame now{left, right};
  ring_[write_] = now;
  // Adding before subtracting keeps the unsigned count from passing below zero.
  nonzero_frames_ = nonzero_frames_ + (nonzero(now) ? 1u : 0u) - (nonzero(old) ? 1u : 0u);

  std::pair<float, float> out{old.left, old.right};
  if (fractional_) {
    // ring[j] is the frame pushed integer_delay frames ago; the taps run back
    // from there.
    const std::uint64_t c = capacity_;
    // Adding c avoids unsigned wrap: capacity 100, write position 5 and delay 10 give slot 95.
    const std::uint64_t j = (c + write_ - integer_delay_) % c;
    double acc_left = 0.0;
    double acc_right = 0.0;
    std::uint64_t index = j;
    // Taps are taken in pairs, so their number must be even.
    for (std::size_t k = 0; k < kFractionalDelayTaps; k += 2) {
      const StereoFrame& a = ring_[index];
      index = index == 0 ? c - 1 : index - 1;
      const StereoFrame& b = ring_[index];
      index = index == 0 ? c - 1 : index - 1;
      const double t0 = taps_[k];
      const double t1 = taps_[k + 1];
      acc_left += t0 * static_cast<double>(a.left) + t1 * static_cast<double>(b.left);
      acc_right += t0 * static_cast<double>(a.right) + t1 * static_cast<double>(b.right);
    }
    out = {static_cast<float>(acc_left), static_cast<float>(acc_right)};
  }

  write_ = write_ + 1 == capacity_ ? 0 : write_ + 1;
  return out;
}

}  // namespace tambrelo
