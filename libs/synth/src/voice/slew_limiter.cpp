/*
 * Moves a value toward a target sample by sample with separate rise and fall rates, by a fixed
 * amount in Linear mode or by a share of the remaining distance in Exponential mode. Settings are
 * sanitized and turned into coefficients, one of which tick picks by direction and hands to step.
 * The linear path carries its rounding error from call to call in compensation_, so jumps, resets
 * and mode switches clear it.
 */
#include "tambrelo/synth/voice/slew_limiter.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/sanitize.hpp"

namespace tambrelo {

SlewSettings SlewSettings::sanitized(SlewMode mode) const noexcept {
  const float value = sanitize(reset_value, 0.0f, -1e6f, 1e6f);
  if (mode == SlewMode::Linear) {
    return {sanitize(rise, 24.0f, 0.0f, 1e9f), sanitize(fall, 36.0f, 0.0f, 1e9f), value};
  }
  return {sanitize(rise, 120.0f, 0.01f, 60000.0f), sanitize(fall, 250.0f, 0.01f, 60000.0f), value};
}

SlewLimiter::SlewLimiter(float sample_rate, SlewMode mode, SlewSettings settings) noexcept
    : sample_rate_(std::isfinite(sample_rate) ? std::clamp(static_cast<double>(sample_rate), 1.0, 1536000.0) : 48000.0),
      mode_(mode) {
  adopt(settings);
  value_ = reset_value_;
}

void SlewLimiter::adopt(SlewSettings settings) noexcept {
  const SlewSettings s = settings.sanitized(mode_);
  rise_setting_ = rise_ = s.rise;
  fall_setting_ = fall_ = s.fall;
  reset_value_ = s.reset_value;
  rise_coefficient_ = coefficient_for(s.rise);
  fall_coefficient_ = coefficient_for(s.fall);
}

double SlewLimiter::coefficient_for(float setting) const noexcept {
  // A setting of 24 at 48000 Hz moves 0.0005 per sample.
  if (mode_ == SlewMode::Linear) return static_cast<double>(setting) / sample_rate_;  // units per sample
  // The setting is a time constant in milliseconds: 120 at 48000 Hz is 5760 samples, a share of
  // about 0.000174. expm1 keeps the precision that 1 - exp(x) loses for so small a result.
  return -std::expm1(-1000.0 / (static_cast<double>(setting) * sample_rate_));
}

void SlewLimiter::set_times(SlewSettings settings) noexcept {
  const SlewSettings s = settings.sanitized(mode_);
  // Compares with the setting the coefficient was made from, so unchanged times skip the
  // exponential. The current value and its compensation carry on.
  if (s.rise != rise_setting_) {
    rise_coefficient_ = coefficient_for(s.rise);
    rise_setting_ = s.rise;
  }
  if (s.fall != fall_setting_) {
    fall_coefficient_ = coefficient_for(s.fall);
    fall_setting_ = s.fall;
  }
  rise_ = s.rise;
  fall_ = s.fall;
  reset_value_ = s.reset_value;
}

void SlewLimiter::configure(SlewMode mode, SlewSettings settings) noexcept {
  if (mode == mode_) {
    set_times(settings);
    return;
  }
  // The mode must change before adopt, which reads it for both the limits and the coefficient
  // formula. The output value is kept, so the switch causes no jump.
  mode_ = mode;
  adopt(settings);
  compensation_ = 0.0;
}

double SlewLimiter::step(double a, double target) noexcept {
  const double v = value_;
  if (target == v) return target;
  const double lo = std::min(v, target);
  const double hi = std::max(v, target);
  if (mode_ == SlewMode::Exponential) return std::clamp(v + a * (target - v), lo, hi);
  if (a == 0.0) return v;
  // Lands exactly on the target when one step would reach or pass it.
  if (a >= std::abs(target - v)) {
    compensation_ = 0.0;
    return target;
  }
  // Compensated summation: the error of the last addition is taken off this step, so tiny steps on
  // a large value do not drift.
  const double s = std::copysign(a, target - v) - compensation_;
  const double g = v + s;
  compensation_ = (g - v) - s;
  const double result = std::clamp(g, lo, hi);
  if (result == target || result != g) compensation_ = 0.0;
  return result;
}

SlewStep SlewLimiter::tick(const SlewInput& input) noexcept {
  const double before = value_;
  // Reset gate: the rising edge sets the value; a gate held high lets it move.
  if (input.gate) {
    // On the rising edge the target, jump and hold inputs are ignored for this tick.
    if (!reset_latch_) {
      reset_latch_ = true;
      compensation_ = 0.0;
      value_ = reset_value_;
      return {value_, value_ - before};
    }
  } else {
    reset_latch_ = false;
  }
  const double target = sanitize(input.target, 0.0, -1e6, 1e6);
  if (input.jump) {
    compensation_ = 0.0;
    value_ = target;
  } else if (!input.hold) {
    value_ = step(before <= target ? rise_coefficient_ : fall_coefficient_, target);
  }
  return {value_, value_ - before};
}

}  // namespace tambrelo
