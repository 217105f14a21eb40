#include "tambrelo/synth/modular/runtime/double_double.hpp"

#include <bit>
#include <limits>

#include "tambrelo/base/saturating.hpp"

namespace tambrelo {

namespace {

constexpr double kQuantumScale = 0x1p562;     // scaled domain -> multiples of 2^-1074
constexpr double kSubnormalBound = 0x1p-510;  // at or below: the result may be subnormal
constexpr double kUnscale = 0x1p-512;

// q + (a - q x b) / g, the remainder formed in double-double (a, b and q
// normalised).
DoubleDouble corrected(DoubleDouble q, const DoubleDouble& a, const DoubleDouble& b, double g) noexcept {
  DoubleDouble remainder = a;
  dd_detail::add_normalised(remainder, dd_detail::mul_normalised(dd_detail::mul_normalised(q, b), {-1.0, 0.0}));
  q.add_double(remainder.hi / g);
  q.add_double(remainder.lo / g);
  return q;
}

// The neighbour of a toward +infinity (up) or -infinity, and half the gap to
// it. Past the largest finite value the neighbour is infinity and the gap is
// that of the last binade.
struct Neighbour {
  double value;
  double half_gap;
};

Neighbour neighbour(double a, bool up) noexcept {
  const double toward = up ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
  const double next = std::nextafter(a, toward);
  if (std::isinf(next)) return {next, std::abs(a - std::nextafter(a, 0.0)) * 0.5};
  return {next, std::abs(next - a) * 0.5};
}

}  // namespace

DoubleDouble dd_div(DoubleDouble a, DoubleDouble b) noexcept {
  a = renormalized(a);
  b = renormalized(b);
  // 1. The plain quotient.
  const double x = a.lo == 0.0 ? a.hi : a.hi + a.lo;
  const double g = b.lo == 0.0 ? b.hi : b.hi + b.lo;
  DoubleDouble q{x / g, 0.0};
  // 2., 3. Two corrections by the exact remainder.
  q = corrected(q, a, b, g);
  q = corrected(q, a, b, g);
  // 4.
  return renormalized(q);
}

double dd_round_nearest(DoubleDouble x, TieMode mode) noexcept {
  x = renormalized(x);
  // 1. The nearest integer of the leading part.
  const double f = x.hi * kQuantumScale;
  double h = std::nearbyint(f);
  // 2. What is left, with the low part, exactly.
  DoubleDouble rest = two_sum(f, -h);
  dd_add_assign(rest, {x.lo * kQuantumScale, 0.0});
  const double m = rest.hi;
  const double m_lo = rest.lo;
  // 3. Beyond half a quantum.
  if (m > 0.5 || (m == 0.5 && m_lo > 0.0)) h += 1.0;
  if (m < -0.5 || (m == -0.5 && m_lo < 0.0)) h -= 1.0;
  // 4. Exact ties.
  if (m_lo == 0.0 && (m == 0.5 || m == -0.5)) {
    const bool up = m == 0.5;
    if (mode == 0) {
      if (std::fmod(std::abs(h), 2.0) == 1.0) h += up ? 1.0 : -1.0;
    } else if (mode > 0 && up) {
      h += 1.0;
    } else if (mode < 0 && !up) {
      h -= 1.0;
    }
  }
  // 5., 6. Sign and magnitude bits.
  const bool negative = h < 0.0 || (h == 0.0 && std::signbit(x.hi));
  const std::uint64_t sign = negative ? 0x8000000000000000ull : 0;
  return std::bit_cast<double>(sign | saturating_cast<std::uint64_t>(std::abs(h)));
}

// Beyond the bound, or not a number: scaled back directly (a NaN or an
// infinity passes through).
bool beyond_subnormal_bound(double x) noexcept { return !(std::abs(x) <= kSubnormalBound); }

double dd_to_binary64(DoubleDouble x) noexcept {
  if (x.lo != 0.0) {
    const double s = x.hi + x.lo;
    if (beyond_subnormal_bound(s)) return s * kUnscale;
    x = two_sum(x.hi, x.lo);
  } else if (beyond_subnormal_bound(x.hi)) {
    return x.hi * kUnscale;
  }
  return dd_round_nearest(x, 0);
}

double dd_to_binary64_mode(DoubleDouble x, TieMode mode) noexcept {
  if (mode == 0) return dd_to_binary64(x);
  x = renormalized(x);
  if (!beyond_subnormal_bound(x.hi)) return dd_round_nearest(x, mode);
  // A normalised pair rounds to its leading part but on an exact tie.
  if (std::isfinite(x.hi) && x.lo != 0.0) {
    const bool up = mode > 0;
    if ((x.lo > 0.0) == up) {
      const Neighbour n = neighbour(x.hi, up);
      if (std::abs(x.lo) == n.half_gap) return n.value * kUnscale;
    }
  }
  return x.hi * kUnscale;
}

}  // namespace tambrelo
