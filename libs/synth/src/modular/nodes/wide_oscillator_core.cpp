/*
 * Generates sine, saw, pulse and triangle samples in double precision from a phase kept as a pair
 * of doubles. phase_minus measures the distance from a chosen point in the cycle, and the
 * waveforms use it near their edges and zeros so that small distances keep their digits. Each tick
 * reads the current phase before advancing it, so a new start phase is heard at once.
 * set_frequency supplies the increment and leak, and the triangle also carries its integrator from
 * tick to tick.
 */
#include "tambrelo/synth/modular/nodes/wide_oscillator_core.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/synth/modular/runtime/double_double.hpp"

namespace tambrelo {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The polyBLEP step of height 2 at phase difference p in [-0.5, 0.5].
double blep_step(double p, double dt) noexcept {
  if (dt <= 0.0) return 0.0;
  if (p >= 0.0 && p < dt) {
    const double t = p / dt;
    return -1.0 + (2.0 - t) * t;
  }
  if (p < 0.0 && p > -dt) {
    const double t = p / dt;
    return 1.0 + (2.0 + t) * t;
  }
  return 0.0;
}

}  // namespace

double WideOscillatorCore::phase_minus(double a) const noexcept {
  const double period = phase.period;
  // The phase is kept normalised, so phi - 0 is its own pair.
  DoubleDouble s{phase.hi, phase.lo};
  if (a != 0.0) {
    s = two_product(a, period);
    s = {-s.hi, -s.lo};
    dd_add_assign(s, {phase.hi, phase.lo});
  }
  // q is a first quotient; the fma recovers its remainder without rounding, and that together with
  // s.lo corrects it.
  const double q = s.hi / period;
  return q + (std::fma(-q, period, s.hi) + s.lo) / period;
}

void WideOscillatorCore::set_frequency(double frequency_hz) noexcept {
  const float limit = static_cast<float>(sample_rate) * 0.45f;
  TAMBRELO_INVARIANT(limit >= 0.0f, "oscillator frequency limit");
  double f = std::isfinite(frequency_hz) ? frequency_hz : 440.0;
  f = std::clamp(f, 0.0, static_cast<double>(limit));
  frequency = f;
  increment = f / sample_rate;
  // fmax takes the first term when the second is NaN.
  leak = std::fmax(1.0 / (0.15 * sample_rate), increment / 4.0);
}

double WideOscillatorCore::pulse(double width) const noexcept {
  const double below = phase_minus(width);
  double y = below < 0.0 ? 1.0 : -1.0;
  double p = phase_minus(0.0);
  if (p > 0.5) p = phase_minus(1.0);
  double q = below;
  if (q > 0.5) q -= 1.0;
  if (q < -0.5) q += 1.0;
  // Just after phase 0 the raw 1 plus a step of -1 gives 0, and just before it -1 plus 1 does too,
  // so the edge passes through zero.
  y += blep_step(p, increment);
  y -= blep_step(q, increment);
  return y;
}

double WideOscillatorCore::tick() noexcept {
  double out = 0.0;
  switch (waveform) {
    case Waveform::Sine: {
      const double u = phase_minus(0.5);
      if (std::abs(u) <= 0.25) {
        // Half a cycle further on, a sine changes sign. This and the other branch keep the angle
        // within a quarter turn.
        out = std::sin(-kTwoPi * u);
      } else {
        out = std::sin(kTwoPi * phase_minus(u < 0.0 ? 0.0 : 1.0));
      }
      break;
    }
    case Waveform::Saw: {
      double p = phase_minus(0.0);
      if (p > 0.5) p = phase_minus(1.0);
      if (p < -0.5) p = phase_minus(-1.0);
      const double dt = increment;
      if (dt > 0.0 && p >= 0.0 && p < dt) {
        const double t = p / dt;
        // This is the raw saw 2p - 1 minus blep_step, with the two ones cancelled by hand to keep
        // small values exact.
        out = std::fma(t, t, 2.0 * (p - t));
      } else if (dt > 0.0 && p < 0.0 && p > -dt) {
        const double t = p / dt;
        out = -t * t + 2.0 * p - 2.0 * t;
      } else {
        out = 2.0 * phase_minus(0.5);
      }
      break;
    }
    case Waveform::Pulse: out = pulse(pulse_width); break;
    case Waveform::Triangle: {
      const double x = std::fma(4.0 * increment, pulse(0.5), -leak * triangle);
      const double y = x - compensation;
      const double sum = triangle + y;
      compensation = (sum - triangle) - y;
      const double clamped = std::clamp(sum, -2.0, 2.0);
      // The compensation belongs to the unclamped sum, so it is dropped once the clamp has changed
      // that sum.
      if (!(clamped == sum)) compensation = 0.0;
      triangle = clamped;
      out = triangle;
      break;
    }
  }
  if (frequency != 0.0) advance_compensated_phase(phase, frequency, 1.0);
  if (out < -1.0) return -1.0;
  if (out > 1.0) return 1.0;
  return out;
}

double WideOscillatorCore::seed_triangle() noexcept {
  // Phases 0, 0.25, 0.5 and 0.75 give -1, 0, 1 and 0. Call this after set_start_phase, which
  // leaves the triangle as it was.
  triangle = phase_minus(0.5) <= 0.0 ? 4.0 * phase_minus(0.25) : -4.0 * phase_minus(0.75);
  compensation = 0.0;
  return triangle;
}

void WideOscillatorCore::set_start_phase(double p) noexcept {
  const double r = std::isfinite(p) ? std::fmod(p, 1.0) : 0.0;
  DoubleDouble at = two_product(r, phase.period);
  // fmod keeps the sign of p, so a start of -0.25 is moved up to 0.75 of a period.
  if (r < 0.0) dd_add_assign(at, {phase.period, 0.0});
  phase.hi = at.hi + 0.0;  // no -0
  phase.lo = at.lo;
}

}  // namespace tambrelo
