#pragma once
// A sample position stepped by repeated double additions, p += step, without
// the chain of additions: while every sum stays in p's binade, each one adds
// the same whole number of p's units (a tie to even aside), so the k-th
// position is p + k * increment, exactly the double the additions reach.

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tambrelo {

// How many of up to n additions of step to position in a row each add
// `increment`: for every k up to the count, the position after k additions is
// position + k * increment (no rounding in it). 0 when that cannot be shown:
// a position below 1 or from 2^52 on, a step that is not positive or is
// 2^52 or more, a tie, or a first sum beyond the binade.
inline std::size_t even_steps(double position, double step, std::size_t n, double& increment) noexcept {
  if (!(position >= 1.0 && position < 0x1p52 && step > 0.0 && step < 0x1p52) || n == 0) return 0;
  int exponent = 0;
  (void)std::frexp(position, &exponent);  // position in [2^(exponent-1), 2^exponent)
  const double top = std::ldexp(1.0, exponent);
  const double unit = std::ldexp(1.0, exponent - 53);
  const double units = step / unit;  // exact: a power of two
  const double whole = std::floor(units);
  const double part = units - whole;
  if (part == 0.5) return 0;
  increment = (part > 0.5 ? whole + 1.0 : whole) * unit;
  // Whether the addition after k of them still sums below the binade's top;
  // below it, top less the position is exact.
  const auto stays = [&](std::size_t k) { return step < top - (position + static_cast<double>(k) * increment); };
  if (!stays(0)) return 0;
  if (increment == 0.0) return n;
  // An estimate of the last addition that stays, then made exact.
  const double estimate = std::max((top - position - step) / increment, 0.0);
  std::size_t count = estimate >= static_cast<double>(n) ? n : static_cast<std::size_t>(estimate) + 1;
  while (count < n && stays(count)) ++count;
  while (count > 1 && !stays(count - 1)) --count;
  return count;
}

// How many of the first m positions position + k * increment (each exact, as
// even_steps gives them) lie below limit, given that the first one does.
inline std::size_t steps_below(double position, double increment, std::size_t m, double limit) noexcept {
  if (increment == 0.0) return m;
  const auto below = [&](std::size_t k) { return position + static_cast<double>(k) * increment < limit; };
  const double estimate = std::max((limit - position) / increment, 0.0);
  std::size_t count = estimate >= static_cast<double>(m) ? m : static_cast<std::size_t>(estimate) + 1;
  while (count < m && below(count)) ++count;
  while (count > 1 && !below(count - 1)) --count;
  return count;
}

}  // namespace tambrelo
