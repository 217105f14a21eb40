/*
 * Runs a four-stage ladder low-pass whose feedback is solved within the frame. An update() turns
 * settings into g, k and the input gain and marks in flags which precision's settings apply. A
 * process() call scales the input and enters run(), which calls solve(), advances the integrators
 * and mixes the response taps. Both precisions share states, last solution and counters, so
 * switching between them carries on the same signal; they differ in residual arithmetic, stopping
 * test and flushing of tiny values.
 */
#include "tambrelo/filters/ladder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/base/saturating.hpp"

namespace tambrelo {
namespace {

constexpr double kLimit = 1'000'000.0;
constexpr int kLineSearchTrials = 9;
// The precise path's relative stopping threshold, 2^-46.
constexpr double kPreciseTolerance = 1.4210854715202004e-14;

template <class T>
LadderSettingsOf<T> clamp_settings(const LadderSettingsOf<T>& raw, T rate) noexcept {
  // Staying below 0.45 of the rate keeps tan(pi x cutoff / rate) at or below about 6.3, well away
  // from its pole at half the rate.
  const T h = T(0.45) * rate;
  LadderSettingsOf<T> s;
  s.cutoff_hz = sanitize(raw.cutoff_hz, T(1200), T(20), h);
  s.resonance = sanitize(raw.resonance, T(0.2), T(0), T(1.25));
  s.drive_db = sanitize(raw.drive_db, T(0), T(-24), T(36));
  s.saturation = sanitize(raw.saturation, T(1), T(0), T(1));
  s.compensation = sanitize(raw.compensation, T(0), T(0), T(1));
  return s;
}

double input_gain_for(double k, double compensation, double drive_db) noexcept {
  // With linear stages the loop's gain at zero frequency is 1 / (1 + k). At k = 0.8, full
  // compensation multiplies by 1.8 and restores unity; 20 dB of drive multiplies by a further 10.
  return (compensation * k + 1.0) * std::pow(10.0, drive_db / 20.0);
}

// tanh(a) - tanh(b) without cancellation when a and b share a sign.
double tanh_difference(double a, double b) noexcept {
  // Values of opposite sign, or a zero, add in magnitude when subtracted, so the direct form loses
  // nothing.
  if (!(a * b > 0.0)) return std::tanh(a) - std::tanh(b);
  const double m = std::min(std::fabs(a), std::fabs(b));
  const double big = std::max(std::fabs(a), std::fabs(b));
  const double em = std::exp(-2.0 * m);
  const double eb = std::exp(-2.0 * big);
  // Factoring out the smaller exponential keeps differences that tanh rounds away: for 20 and 19
  // both tanh values round to 1, yet this gives about 5.4e-17.
  const double magnitude = 2.0 * em * std::fabs(std::expm1(-2.0 * (big - m))) / ((1.0 + eb) * (1.0 + em));
  return a > b ? magnitude : -magnitude;
}

using Vec4 = std::array<double, 4>;

// Residuals and tanh values at one trial point. step() reuses both, so an accepted candidate needs
// no second evaluation.
struct Evaluation {
  Vec4 r;
  std::array<double, 5> t;  // tanh of y0, v1 .. v4
  double max_abs;
  bool converged;
};

// One frame's stage equations around the states s with input x' and saturation sat.
template <bool Precise>
struct StageSystem {
  double g, k, sat, xp;
  // Refers to the filter's own integrators, so they must not be advanced until the solve has
  // finished.
  const Vec4& s;
  double tol;  // absolute tolerance of the fast path

  Evaluation evaluate(const Vec4& v) const noexcept {
    Evaluation e;
    // u[0] is the first stage's input after feedback; stage n then drives from u[n] to u[n + 1].
    // Its residual is v - s - g x (f(input) - f(v)), where f mixes tanh and identity by sat.
    const std::array<double, 5> u = {xp - k * v[3], v[0], v[1], v[2], v[3]};
    // Linear stages need no tanh (the closed-form solve records its residuals).
    for (std::size_t n = 0; n < 5; ++n) e.t[n] = sat != 0.0 ? std::tanh(u[n]) : 0.0;
    double worst = 0.0;
    double worst_ratio = 0.0;
    bool finite = true;
    bool any_nan = false;
    for (std::size_t n = 0; n < 4; ++n) {
      const double a = u[n];
      const double b = u[n + 1];
      double r;
      if constexpr (Precise) {
        const double td = sat != 0.0 ? tanh_difference(a, b) : 0.0;
        const double diff = std::fma(sat, td, (1.0 - sat) * (a - b));
        r = std::fma(-g, diff, b - s[n]);
        const double fa = sat * e.t[n] + (1.0 - sat) * a;
        const double fb = sat * e.t[n + 1] + (1.0 - sat) * b;
        // The sum of the magnitudes entering the residual. Dividing by it makes the precise test
        // relative, so quiet and loud signals are solved to the same number of digits.
        const double scale = g * (std::fabs(fa) + std::fabs(fb)) + std::fabs(b) + std::fabs(s[n]);
        if (!std::isfinite(r) || !std::isfinite(scale)) {
          finite = false;
        } else if (scale == 0.0) {
          if (r != 0.0) finite = false;
        } else {
          worst_ratio = std::max(worst_ratio, std::fabs(r) / scale);
        }
      } else {
        const double fa = sat * e.t[n] + (1.0 - sat) * a;
        const double fb = sat * e.t[n + 1] + (1.0 - sat) * b;
        r = (b - s[n]) - g * (fa - fb);
      }
      e.r[n] = r;
      const double abs_r = std::fabs(r);
      worst = abs_r > worst ? abs_r : worst;
      any_nan = any_nan || r != r;
    }
    // A NaN residual makes the largest one NaN, so that no test passes on it.
    e.max_abs = any_nan ? std::numeric_limits<double>::quiet_NaN() : worst;
    if constexpr (Precise) {
      e.converged = finite && worst_ratio <= kPreciseTolerance;
    } else {
      e.converged = worst <= tol;
    }
    return e;
  }

  double slope(double u, double t) const noexcept {
    if constexpr (Precise) {
      // Same derivative as 1 - tanh squared, written so that it does not cancel to 0 where tanh
      // rounds to 1. The absolute value keeps the exponential at or below 1.
      const double e = std::exp(-2.0 * std::fabs(u));
      return sat * (4.0 * e / ((1.0 + e) * (1.0 + e))) + (1.0 - sat);
    } else {
      return sat * (1.0 - t * t) + (1.0 - sat);
    }
  }

  // The Newton step: J delta = -r, with delta4 expressed through itself.
  Vec4 step(const Vec4& v, const Evaluation& e) const noexcept {
    const double y0 = xp - k * v[3];
    // How strongly the fourth output, fed back through k, acts on the first residual. This is the
    // one Jacobian entry outside the diagonal and the one below it.
    const double c = k * g * slope(y0, e.t[0]);
    Vec4 d, big_d;
    for (std::size_t n = 0; n < 4; ++n) {
      d[n] = g * slope(v[n], e.t[n + 1]);
      big_d[n] = 1.0 + d[n];
    }
    // delta_n = p_n + q_n x delta4
    const double p1 = -e.r[0] / big_d[0], q1 = -c / big_d[0];
    const double p2 = (d[0] * p1 - e.r[1]) / big_d[1], q2 = d[0] * q1 / big_d[1];
    const double p3 = (d[1] * p2 - e.r[2]) / big_d[2], q3 = d[1] * q2 / big_d[2];
    const double p4 = (d[2] * p3 - e.r[3]) / big_d[3], q4 = d[2] * q3 / big_d[3];
    // With g and k not negative, q1 is at most 0 and the later factors keep its sign, so the
    // divisor is at least 1.
    const double delta4 = p4 / (1.0 - q4);
    return {p1 + q1 * delta4, p2 + q2 * delta4, p3 + q3 * delta4, delta4};
  }
};

struct Solution {
  Vec4 v;
  double residual;
  bool converged;
  std::uint8_t iterations;
};

template <bool Precise>
Solution solve(const Ladder& l, double xp, double sat) noexcept {
  double max_s = 0.0;
  for (double si : l.s) max_s = std::max(max_s, std::fabs(si));
  // The fast tolerance grows with the largest state, and the added 1 keeps it at 1e-10 in silence.
  // A largest state of 3 gives 4e-10.
  const StageSystem<Precise> sys{l.g, l.k, sat, xp, l.s, (max_s + 1.0) * 1e-10};

  if (sat == 0.0) {
    // Each linear stage is v = G x input + s / (1 + g) with G = g / (1 + g), so the whole chain is
    // a straight line in its input and the loop can be solved directly.
    const double big_g = l.g / (1.0 + l.g);
    Vec4 t;
    for (std::size_t n = 0; n < 4; ++n) t[n] = l.s[n] / (1.0 + l.g);
    const double s4 = ((t[0] * big_g + t[1]) * big_g + t[2]) * big_g + t[3];
    const double g4 = big_g * big_g * big_g * big_g;
    Vec4 v;
    // Example with g = 1, k = 4, zero states and input 1: G^4 is 1/16, the stage input is 1 / 1.25
    // = 0.8, and the outputs are 0.4, 0.2, 0.1 and 0.05. Check: 1 - 4 x 0.05 = 0.8.
    v[0] = big_g * (xp - l.k * s4) / (1.0 + l.k * g4) + t[0];
    v[1] = big_g * v[0] + t[1];
    v[2] = big_g * v[1] + t[2];
    v[3] = big_g * v[2] + t[3];
    const Evaluation e = sys.evaluate(v);
    return {v, e.max_abs, e.converged, 0};
  }

  // Neighbouring frames have close solutions, so the previous one is a good first guess.
  Vec4 v = l.y;
  Evaluation e = sys.evaluate(v);
  std::uint8_t iterations = 0;
  while (!e.converged && iterations < kLadderIterationLimit) {
    const Vec4 delta = sys.step(v, e);
    double lambda = 1.0;
    for (int trial = 0; trial < kLineSearchTrials; ++trial) {
      Vec4 candidate;
      for (std::size_t n = 0; n < 4; ++n) candidate[n] = v[n] + lambda * delta[n];
      const Evaluation ce = sys.evaluate(candidate);
      // A step must shrink the largest residual or it is halved. The ninth trial, at 1/256 of the
      // step, is taken regardless, so the search ends with a new point.
      if (ce.max_abs < e.max_abs || trial == kLineSearchTrials - 1) {
        v = candidate;
        e = ce;
        break;
      }
      lambda *= 0.5;
    }
    ++iterations;
  }
  return {v, e.max_abs, e.converged, iterations};
}

// Keeps a bad value from staying in the recursion: non-finite becomes 0 and the rest is clamped.
// Flushing below 1e-30 stops a decaying tail from lingering in ever smaller numbers.
double stored(double value, bool flush) noexcept {
  if (!std::isfinite(value)) return 0.0;
  const double c = std::clamp(value, -kLimit, kLimit);
  return flush && std::fabs(c) < 1e-30 ? 0.0 : c;
}

template <bool Precise>
LadderTapsOf<double> run(Ladder& l, double xp, double sat) noexcept {
  const Solution sol = solve<Precise>(l, xp, sat);
  l.last_iterations = sol.iterations;
  l.last_residual = sol.residual;
  if (!sol.converged) saturating_increment(l.non_convergence_count);

  for (std::size_t n = 0; n < 4; ++n) {
    const double v = sol.v[n];
    // The trapezoidal integrator's update: the output lies midway between the old and new state.
    const double next = 2.0 * v - l.s[n];
    if (!std::isfinite(v) || std::fabs(v) > kLimit || !std::isfinite(next) || std::fabs(next) > kLimit) {
      // Counted per stage, so one frame can add up to four.
      saturating_increment(l.fault_count);
    }
    l.y[n] = stored(v, !Precise);
    l.s[n] = stored(next, !Precise);
  }

  // Taken from the stored output, so the taps stay consistent with any clamping just applied.
  const double u = xp - l.k * l.y[3];
  const auto& y = l.y;
  LadderTapsOf<double> taps{};
  taps[0] = {y[0], y[1], y[2], y[3]};
  // Binomial weights, as in (1 - L)^n for a one-pole low-pass L. A steady signal through linear
  // stages makes all y equal u, and each sum is then 0.
  taps[1] = {u - y[0], u - 2.0 * y[0] + y[1], u - 3.0 * y[0] + 3.0 * y[1] - y[2],
             u - 4.0 * y[0] + 6.0 * y[1] - 4.0 * y[2] + y[3]};
  // The factors 2 and 4 give unity gain at the cutoff relative to u with linear stages, where L x
  // (1 - L) is 1/2.
  taps[2][0] = 2.0 * (y[0] - y[1]);
  taps[2][1] = 4.0 * (y[1] - 2.0 * y[2] + y[3]);
  return taps;
}

template <class T>
T response(const LadderTapsOf<T>& rows, std::uint8_t row, T slope_db) noexcept {
  const T slope = sanitize(slope_db, T(24), T(6), T(24));
  // 6 dB maps to place 0 and 24 to place 3; 15 gives 1.5, an even blend of places 1 and 2.
  const T p = slope / T(6) - T(1);
  const T fi = std::floor(p);
  const auto i = static_cast<std::size_t>(fi);
  const auto& r = rows[std::min<std::size_t>(row, rows.size() - 1)];
  // At place 3 the neighbour index is held at 3 and the weight is 0, so nothing past the row is
  // read.
  return r[i] + (r[std::min<std::size_t>(i, 2) + 1] - r[i]) * (p - fi);
}

}  // namespace

Ladder::Ladder(float rate) noexcept {
  const float r = std::clamp(finite_or(rate, 48000.0f), 8000.0f, 1536000.0f);
  sample_rate = r;
  settings.cutoff_hz = std::min(0.45f * r, 1200.0f);
  settings.resonance = 0.2f;
  settings.drive_db = 0.0f;
  settings.saturation = 1.0f;
  settings.compensation = 0.0f;
  precise_settings = {settings.cutoff_hz, settings.resonance, settings.drive_db, settings.saturation,
                      settings.compensation};
  // Computed here because update() skips unchanged settings: passing the defaults to a new filter
  // would otherwise leave g and k at 0.
  g = std::tan(std::numbers::pi * static_cast<double>(settings.cutoff_hz) / sample_rate);
  k = 4.0 * static_cast<double>(settings.resonance);
  input_gain = 1.0;
}

void Ladder::update(const LadderSettings& raw) noexcept {
  const LadderSettings c = clamp_settings(raw, static_cast<float>(sample_rate));
  // After a precise update g and k belong to the other settings, so matching the stored binary32
  // ones proves nothing and both are recomputed.
  if (flags != 0 || c.cutoff_hz != settings.cutoff_hz) {
    g = std::tan(std::numbers::pi * static_cast<double>(c.cutoff_hz) / sample_rate);
  }
  if (flags != 0 || c.resonance != settings.resonance || c.drive_db != settings.drive_db ||
      c.compensation != settings.compensation) {
    k = 4.0 * static_cast<double>(c.resonance);
    input_gain = input_gain_for(k, c.compensation, c.drive_db);
  }
  flags = 0;
  settings = c;
}

LadderTaps Ladder::process(float x) noexcept {
  const double xp = static_cast<double>(sanitize_sample(x, 1'000'000.0f)) * input_gain;
  // Either path may run after either update, so saturation comes from whichever settings were
  // applied last.
  const float sat = flags == 0 ? settings.saturation : static_cast<float>(precise_settings.saturation);
  const LadderTapsOf<double> wide = run<false>(*this, xp, static_cast<double>(sat));
  LadderTaps taps{};
  for (std::size_t row = 0; row < 3; ++row) {
    const std::size_t written = row == 2 ? 2 : 4;
    for (std::size_t i = 0; i < written; ++i) {
      taps[row][i] = static_cast<float>(sanitize_sample(wide[row][i], kLimit));
    }
  }
  return taps;
}

void PreciseLadder::update(Ladder& l, const PreciseLadderSettings& raw) noexcept {
  const PreciseLadderSettings c = clamp_settings(raw, l.sample_rate);
  // A reference to the stored settings, so they may be overwritten only after the comparisons
  // below.
  const PreciseLadderSettings& old = l.precise_settings;
  if (l.flags == 0 || c.cutoff_hz != old.cutoff_hz) {
    l.g = std::tan(std::numbers::pi * c.cutoff_hz / l.sample_rate);
  }
  if (l.flags == 0 || c.resonance != old.resonance || c.drive_db != old.drive_db ||
      c.compensation != old.compensation) {
    l.k = 4.0 * c.resonance;
    l.input_gain = input_gain_for(l.k, c.compensation, c.drive_db);
  }
  l.flags = 1;
  l.precise_settings = c;
}

PreciseLadderTaps PreciseLadder::process(Ladder& l, double x) noexcept {
  const double xp = sanitize_sample(x, kLimit) * l.input_gain;
  const double sat = l.flags == 1 ? l.precise_settings.saturation : static_cast<double>(l.settings.saturation);
  PreciseLadderTaps taps = run<true>(l, xp, sat);
  for (auto& row : taps) {
    for (double& v : row) v = sanitize_sample(v, kLimit);
  }
  return taps;
}

float ladder_response(const LadderTaps& rows, std::uint8_t row, float slope_db) noexcept {
  return response(rows, row, slope_db);
}

double ladder_response_f64(const PreciseLadderTaps& rows, std::uint8_t row, double slope_db) noexcept {
  return response(rows, row, slope_db);
}

}  // namespace tambrelo
