/*
 * Moves a value towards a target by a fixed fraction of the remaining distance per frame, once in
 * double and once in float. The coefficient comes from a time and a sample rate, and skip advances
 * by many frames at once in closed form.
 */
#include "tambrelo/effects/smoother.hpp"

#include <algorithm>
#include <cmath>

namespace tambrelo {

double Smoother::coefficient_for(double time_ms, double sample_rate) noexcept {
  if (!std::isfinite(time_ms) || !std::isfinite(sample_rate)) return 1.0;
  const double n = std::max(sample_rate, 1.0) * std::max(time_ms, 0.0) * 0.001;
  // n is the time in frames: 10 ms at 48 kHz gives 480 and a coefficient near 0.00208. expm1 keeps
  // the digits that 1 - exp would lose for large n.
  if (std::isfinite(n) && n > 0x1p-52) return -std::expm1(-1.0 / n);
  return 1.0;
}

Smoother::Smoother(double value, double time_ms, double sample_rate) noexcept
    : current_(std::isfinite(value) ? value : 0.0),
      target_(current_),
      coefficient_(coefficient_for(time_ms, sample_rate)) {}

double Smoother::skip(std::uint64_t frames) noexcept {
  if (frames == 0 || current_ == target_) return current_;
  if (coefficient_ == 1.0) {
    current_ = target_;
    return current_;
  }
  // d = (1 - c)^n - 1
  const double d = std::expm1(static_cast<double>(frames) * std::log1p(-coefficient_));
  if (d == -1.0) {
    current_ = target_;
    return current_;
  }
  const double diff = target_ - current_;
  if (std::isfinite(diff)) {
    current_ = current_ - diff * d;
  } else {
    // The difference of two huge values of opposite sign can overflow, so the same result is
    // formed as a weighted sum.
    current_ = current_ * (d + 1.0) - target_ * d;
  }
  return current_;
}

float GainSmoother::coefficient_15ms(float sample_rate) noexcept { return coefficient_for(0.015f, sample_rate); }

float GainSmoother::coefficient_for(float seconds, float sample_rate) noexcept {
  const float n = std::max(sample_rate, 1.0f) * seconds;
  // A non-finite rate jumps, as Smoother does: 1 - exp(-1/inf) would be 0 and
  // the gain would never move.
  if (!(n > 0x1p-23f) || !std::isfinite(n)) return 1.0f;
  return 1.0f - std::exp(-1.0f / n);
}

GainSmoother::GainSmoother(float gain, float sample_rate) noexcept
    : current_(gain), target_(gain), coefficient_(coefficient_15ms(sample_rate)) {}

float GainSmoother::skip(std::uint64_t frames) noexcept {
  // Returning here keeps the exact bits, which target + (current - target) might round.
  if (frames == 0) return current_;
  const float n = static_cast<float>(std::min<std::uint64_t>(frames, 2147483647u));
  current_ = target_ + (current_ - target_) * std::pow(1.0f - coefficient_, n);
  return current_;
}

}  // namespace tambrelo
