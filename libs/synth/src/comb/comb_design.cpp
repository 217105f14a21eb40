/*
 * Turns a comb's musical parameters into the numbers its feedback loop runs on: a whole delay, an
 * interpolation weight and a loop gain. The parameters are first brought into range by
 * sanitized(), then compute() solves the loop at the design frequency, where its total phase lag
 * has to close on itself. In the decay modes the loop is solved at a decaying pole rather than on
 * the unit circle, so the gain follows from the decay time.
 */
#include "tambrelo/synth/comb/comb_design.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/sanitize.hpp"

namespace tambrelo {

namespace {

constexpr double kLn1000 = 6.907755278982137;

}  // namespace

CombParameters CombParameters::sanitized(const CombLayout& layout) const noexcept {
  const double low = layout.minimum_frequency_hz;
  const double high = layout.sample_rate / 8.0;
  // The frequency range is empty when the layout's minimum exceeds an eighth of the sample rate.
  TAMBRELO_INVARIANT(high >= low, "comb frequency range");
  return {sanitize(frequency_hz, 440.0, low, high),
          sanitize(feedback, 0.8, -kCombFeedbackLimit, kCombFeedbackLimit),
          sanitize(damping, 0.25, 0.0, 0.95),
          sanitize(decay_ms, 1000.0, 50.0, 60000.0),
          sanitize(excitation_gain, 1.0, 0.0, 4.0),
          sanitize(output_gain, 1.0, -4.0, 4.0),
          sanitize(mix, 1.0, 0.0, 1.0)};
}

// Expects sanitized parameters: the frequency divides the delay through omega, so it must be above
// zero. The requested frequency is only recorded; p.frequency_hz sets the tuning.
CombDesign CombDesign::compute(const CombLayout& layout, CombMode mode, const CombParameters& p,
                               double requested_hz) noexcept {
  CombDesign d;
  d.sample_rate = layout.sample_rate;
  d.requested_hz = std::isfinite(requested_hz) ? requested_hz : 440.0;
  d.design_hz = p.frequency_hz;
  d.damping = p.damping;
  d.decay_ms = p.decay_ms;
  const double rate = layout.sample_rate;
  const double damping = p.damping;
  // 1. and 2.
  const double omega = 2.0 * std::numbers::pi * p.frequency_hz / rate;
  double a = 0.0;
  double sign = 1.0;
  if (mode == CombMode::Feedback) {
    sign = p.feedback < 0.0 ? -1.0 : 1.0;
  } else {
    // Decay per sample that leaves a thousandth after decay_ms: 1000 ms at 48000 Hz gives 6.9078 /
    // 48000, about 0.000144.
    a = kLn1000 / (p.decay_ms * rate * 0.001);
    sign = mode == CombMode::DecayNegative ? -1.0 : 1.0;
  }
  // 3. The damping filter's phase at the decaying pole.
  const double m = std::exp(a);
  const double phi = std::atan2(m * damping * std::sin(omega), 1.0 - m * damping * std::cos(omega));
  // 4. A negative loop turns half a cycle: odd harmonics, the fundamental at f.
  const double target = sign > 0.0 ? 2.0 * std::numbers::pi : std::numbers::pi;
  // With no damping, 440 Hz at 48000 Hz needs 109.09 samples, or 54.55 in a negative loop.
  const double delay = (target - phi) / omega;
  // 5. The integer delay and the interpolation weight whose phase at omega is
  // the fractional delay.
  const double whole = std::max(std::floor(delay), 0.0);
  d.delay = static_cast<std::uint64_t>(whole);
  const double theta = std::clamp((delay - whole) * omega, 0.0, omega);
  const double s = std::sin(theta);
  // At theta 0 the weight is 0, and at theta equal to omega it is 1, a full extra sample.
  d.weight = std::clamp(s / (s + m * std::sin(omega - theta)), 0.0, 1.0);
  // 6. and 7.
  if (mode == CombMode::Feedback) {
    d.raw_feedback = p.feedback;
  } else {
    const double eta = d.weight;
    const double interpolator = std::hypot((1.0 - eta) + m * eta * std::cos(omega), -m * eta * std::sin(omega));
    const double filter =
        (1.0 - damping) / std::hypot(1.0 - m * damping * std::cos(omega), m * damping * std::sin(omega));
    // Makes the loop gain at the pole exactly one in magnitude; the undamped 440 Hz, 1000 ms case
    // gives about 0.985.
    d.raw_feedback = sign / (filter * interpolator * std::exp(whole * a));
    d.feedback_limited = std::fabs(d.raw_feedback) > kCombFeedbackLimit;
  }
  d.feedback = std::clamp(d.raw_feedback, -kCombFeedbackLimit, kCombFeedbackLimit);
  d.decay_factor = std::exp(-a);
  return d;
}

}  // namespace tambrelo
