#pragma once
// The exact phase advance of the binary64 runtime: a phase held in
// double-double, counted in units whose full cycle is a period (the sample
// rate for the oscillator cores, so that a frequency that divides the rate
// returns exactly to phase 0), advanced by rate x time and wrapped at the
// period in either direction, with the time before the wrap. Audio thread.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/modular/runtime/double_double.hpp"

namespace tambrelo {

// A double-double phase in [0, period).
struct CompensatedPhase {
  double hi = 0.0;
  double lo = 0.0;
  double period = 1.0;
};

struct PhaseAdvance {
  bool wrapped = false;
  double time_before_wrap = 0.0;  // in the caller's unit of time
  std::int8_t direction = 0;      // 1 forward wrap, -1 backward wrap; meaningful when wrapped
  double old_phase = 0.0;         // normalised, in [0, 1)
  double new_phase = 0.0;
};

namespace compensated_phase_detail {

inline constexpr double kBelowOne = 0x1.fffffffffffffp-1;  // 0x3FEFFFFFFFFFFFFF

// clamp(x, 0, limit) for a limit the caller guarantees (a negative or NaN
// time is a broken invariant).
inline double clamped_time(double x, double limit) noexcept {
  TAMBRELO_INVARIANT(limit >= 0.0, "phase advance time is not negative");
  return std::clamp(x, 0.0, limit);
}

inline bool is_zero_pair(double hi, double lo) noexcept { return hi == 0.0 && lo == 0.0; }

}  // namespace compensated_phase_detail

// (hi + lo) / period with one correction step, forced into [0, 1): a value of
// 1 or more becomes the largest binary64 below 1, a value of 0 or less (or
// NaN) becomes 0.
inline double normalized_phase(double hi, double lo, double period) noexcept {
  using compensated_phase_detail::kBelowOne;
  const double q = hi / period;
  const double p = q + (std::fma(-q, period, hi) + lo) / period;
  if (p >= 1.0) return kBelowOne;
  if (!(p > 0.0)) return 0.0;
  return p;
}

// The phase advances by rate x time (a negative time stops the program when a
// forward wrap needs it). Inline, so a caller that reads only the phase pays
// nothing for the report.
inline PhaseAdvance advance_compensated_phase(CompensatedPhase& phase, double rate, double time) noexcept {
  using compensated_phase_detail::clamped_time;
  using compensated_phase_detail::is_zero_pair;
  const double period = phase.period;
  const double hi = phase.hi;
  const double lo = phase.lo;
  // 1. The new phase (v, w) = phase + rate x time, exactly.
  DoubleDouble next{hi, lo};
  dd_add_assign(next, two_product(rate, time));
  PhaseAdvance out;
  out.time_before_wrap = time;
  if (rate > 0.0 && (next.hi > period || (next.hi == period && next.lo >= 0.0))) {
    // 2. Forward wrap: the time to reach the period, once corrected.
    DoubleDouble left = two_sum(period, -hi);
    left.add_double(-lo);
    const double q = left.hi / rate;
    out.time_before_wrap = clamped_time(q + (std::fma(-q, rate, left.hi) + left.lo) / rate, time);
    dd_add_assign(next, {-period, 0.0});
    out.wrapped = true;
    out.direction = 1;
  } else if (rate < 0.0 && (next.hi < 0.0 || (next.hi == 0.0 && next.lo <= 0.0)) && !is_zero_pair(hi, lo)) {
    // 3. Backward wrap: the time to reach 0.
    const double q = hi / -rate;
    out.time_before_wrap = clamped_time(q - (std::fma(q, rate, hi) + lo) / rate, time);
    if (!is_zero_pair(next.hi, next.lo)) dd_add_assign(next, {period, 0.0});
    out.wrapped = true;
    out.direction = -1;
  } else if (next.hi < 0.0 || (next.hi == 0.0 && next.lo < 0.0)) {
    // 4. No wrap reported; a phase below 0 still moves up a period.
    dd_add_assign(next, {period, 0.0});
  }
  // 5.
  out.old_phase = normalized_phase(hi, lo, period);
  out.new_phase = normalized_phase(next.hi, next.lo, period);
  phase.hi = next.hi;
  phase.lo = next.lo;
  return out;
}

}  // namespace tambrelo
