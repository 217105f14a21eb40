#include "tambrelo/dsp/rotor/turn_trigonometry.hpp"

#include <cmath>

#include "../enclosure/magnitude.hpp"
#include "tambrelo/base/invariant.hpp"

namespace tambrelo::dsp {
namespace {

using enclosure_detail::divided_by;
using enclosure_detail::magnitude;
using enclosure_detail::step_up;

constexpr double quarter_sin[4] = {0.0, 1.0, 0.0, -1.0};
constexpr double quarter_cos[4] = {1.0, 0.0, -1.0, 0.0};

bool finite_and_ordered(Enclosure e) noexcept {
  return std::isfinite(e.lower) && std::isfinite(e.upper) && e.lower <= e.upper;
}

// [l - r, u + r] stepped outward; the entire line when it comes out inverted or NaN.
Enclosure widened(Enclosure e, double r) noexcept {
  const double l = e.lower - r;
  const double u = e.upper + r;
  if (!(l <= u)) {
    return Enclosure::entire();
  }
  return round_outward(l, u);
}

}  // namespace

SinCos sin_cos_series(Enclosure theta) noexcept {
  // Magnitude enclosure of θ, then θ² from its three products.
  double lo = theta.lower;
  double hi = theta.upper;
  if (!(theta.lower >= 0.0)) {
    if (theta.upper <= 0.0) {
      lo = -theta.upper;
      hi = -theta.lower;
    } else {
      lo = 0.0;
      hi = -theta.lower > theta.upper ? -theta.lower : theta.upper;
    }
  }
  const double ll = lo * lo;
  const double lu = lo * hi;
  const double uu = hi * hi;
  Enclosure square = Enclosure::entire();
  if (ll == ll && lu == lu && uu == uu) {
    const double smallest = ll < lu ? (ll < uu ? ll : uu) : (lu < uu ? lu : uu);
    const double largest = ll > lu ? (ll > uu ? ll : uu) : (lu > uu ? lu : uu);
    square = round_outward(smallest, largest);
  }
  square = Enclosure::clamp_to(square, 0.0, 1.0);

  // Fifteen rounds; each term is negated after its subtraction, so the next
  // subtraction adds.
  Enclosure sin_term = theta;
  Enclosure sin_sum = theta;
  Enclosure cos_term{1.0, 1.0};
  Enclosure cos_sum{1.0, 1.0};
  for (int i = 3; i <= 31; i += 2) {
    const double k = static_cast<double>(i);
    sin_term = divided_by(Enclosure::mul(sin_term, square), k * (k - 1.0));
    cos_term = divided_by(Enclosure::mul(cos_term, square), (k - 1.0) * (k - 2.0));
    TAMBRELO_INVARIANT(finite_and_ordered(sin_term) && finite_and_ordered(cos_term),
                       "turn series term is not finite");
    sin_sum = Enclosure::sub(sin_sum, sin_term);
    cos_sum = Enclosure::sub(cos_sum, cos_term);
    sin_term = Enclosure::neg(sin_term);
    cos_term = Enclosure::neg(cos_term);
  }

  // The first omitted terms, θ^33/33! and θ^32/32!, bound the alternating tails.
  const double sin_rest = magnitude(divided_by(Enclosure::mul(sin_term, square), 1056.0));
  const double cos_rest = magnitude(divided_by(Enclosure::mul(cos_term, square), 992.0));
  return {Enclosure::clamp_to(widened(sin_sum, sin_rest), -1.0, 1.0),
          Enclosure::clamp_to(widened(cos_sum, cos_rest), -1.0, 1.0)};
}

SinCos rotate_quarter_turns(SinCos values, std::int64_t q) noexcept {
  switch (q & 3) {
    case 1: return {values.cos, Enclosure::neg(values.sin)};
    case 2: return {Enclosure::neg(values.sin), Enclosure::neg(values.cos)};
    case 3: return {Enclosure::neg(values.cos), values.sin};
    default: return values;
  }
}

std::optional<SinCos> turn_sin_cos(double lo, double hi) noexcept {
  if (!std::isfinite(lo) || !std::isfinite(hi)) {
    return std::nullopt;
  }
  constexpr Enclosure two_pi = two_pi_enclosure();

  // The values at lo: exact at quarter turns, else the series on the residual.
  const double f = lo - std::trunc(lo);
  const double nearest = std::round(4.0 * f);
  const auto q = static_cast<std::int64_t>(nearest);
  SinCos at_lo;
  if (f == nearest * 0.25) {
    const std::int64_t n = q & 3;
    at_lo = {Enclosure::point(quarter_sin[n]), Enclosure::point(quarter_cos[n])};
  } else {
    const double residual = f - nearest * 0.25;
    const Enclosure theta = Enclosure::mul(round_outward(residual, residual), two_pi);
    at_lo = rotate_quarter_turns(sin_cos_series(theta), q);
  }
  if (hi == lo) {
    return at_lo;
  }

  // Widen around the values at lo by 2π times the width.
  const double width = step_up(hi - lo);
  if (!std::isfinite(width) || width >= 0.25) {
    return SinCos{{-1.0, 1.0}, {-1.0, 1.0}};
  }
  const double p1 = two_pi.lower * width;
  const double p2 = two_pi.upper * width;
  const double c = step_up(p1 > p2 ? p1 : p2);
  if (!std::isfinite(c) || c < 0.0) {
    return std::nullopt;
  }
  const Enclosure spread{-c, c};
  return SinCos{Enclosure::clamp_to(Enclosure::add(at_lo.sin, spread), -1.0, 1.0),
                Enclosure::clamp_to(Enclosure::add(at_lo.cos, spread), -1.0, 1.0)};
}

}  // namespace tambrelo::dsp
