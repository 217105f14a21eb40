#include "tambrelo/synth/instruments/piano/even_steps.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace tambrelo {

std::size_t even_steps(double position, double step, std::size_t n, double& increment) noexcept {
  if (!(position >= 1.0 && position < 0x1p52 && step > 0.0 && step < 0x1p52) || n == 0) return 0;
  // The position lies in [2^e, 2^(e+1)), whose doubles are whole numbers of
  // 2^(e-52); the powers of two come straight from its exponent field.
  const std::uint64_t biased = std::bit_cast<std::uint64_t>(position) >> 52;
  const double top = std::bit_cast<double>((biased + 1) << 52);
  const double unit = std::bit_cast<double>((biased - 52) << 52);
  const double units = step * std::bit_cast<double>((2098 - biased) << 52);  // step / unit, exact
  const double whole = units >= 0x1p52 ? units : static_cast<double>(static_cast<std::int64_t>(units));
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

std::size_t steps_below(double position, double increment, std::size_t m, double limit) noexcept {
  if (increment == 0.0) return m;
  const auto below = [&](std::size_t k) { return position + static_cast<double>(k) * increment < limit; };
  const double estimate = std::max((limit - position) / increment, 0.0);
  std::size_t count = estimate >= static_cast<double>(m) ? m : static_cast<std::size_t>(estimate) + 1;
  while (count < m && below(count)) ++count;
  while (count > 1 && !below(count - 1)) --count;
  return count;
}

}  // namespace tambrelo
