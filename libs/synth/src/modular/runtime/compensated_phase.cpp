#include "tambrelo/synth/modular/runtime/compensated_phase.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/modular/runtime/double_double.hpp"

namespace tambrelo {

namespace {

constexpr double kBelowOne = 0x1.fffffffffffffp-1;  // 0x3FEFFFFFFFFFFFFF

// clamp(x, 0, limit) for a limit the caller guarantees (a negative or NaN
// time is a broken invariant).
double clamped_time(double x, double limit) noexcept {
  TAMBRELO_INVARIANT(limit >= 0.0, "phase advance time is not negative");
  return std::clamp(x, 0.0, limit);
}

bool is_zero_pair(double hi, double lo) noexcept { return hi == 0.0 && lo == 0.0; }

}  // namespace

double normalized_phase(double hi, double lo, double period) noexcept {
  const double q = hi / period;
  const double p = q + (std::fma(-q, period, hi) + lo) / period;
  if (p >= 1.0) return kBelowOne;
  if (!(p > 0.0)) return 0.0;
  return p;
}

PhaseAdvance advance_compensated_phase(CompensatedPhase& phase, double rate, double time) noexcept {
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
