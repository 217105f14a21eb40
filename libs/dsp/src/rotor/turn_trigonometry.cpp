#include "tambrelo/dsp/rotor/turn_trigonometry.hpp"

#include <emmintrin.h>

#include <cmath>
#include <limits>

#include "../enclosure/magnitude.hpp"
#include "tambrelo/base/invariant.hpp"

namespace tambrelo::dsp {
namespace {

using enclosure_detail::divided_by;
using enclosure_detail::magnitude;
using enclosure_detail::step_up;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double quarter_sin[4] = {0.0, 1.0, 0.0, -1.0};
constexpr double quarter_cos[4] = {1.0, 0.0, -1.0, 0.0};

bool finite_and_ordered(Enclosure e) noexcept {
  return std::isfinite(e.lower) && std::isfinite(e.upper) && e.lower <= e.upper;
}

// The series rounds keep an enclosure as one register: lane 0 the lower
// bound, lane 1 the upper. Every lane operation gives the bits of the scalar
// operation it stands for.
__m128d load(Enclosure e) noexcept { return _mm_set_pd(e.upper, e.lower); }
Enclosure store(__m128d v) noexcept { return {_mm_cvtsd_f64(v), _mm_cvtsd_f64(_mm_unpackhi_pd(v, v))}; }

// round_outward on both lanes: lane 0 one step down, lane 1 one step up.
__m128d step_outward(__m128d v) noexcept {
  const __m128i bits = _mm_castpd_si128(v);
  const __m128i positive = _mm_castpd_si128(_mm_cmpgt_pd(v, _mm_setzero_pd()));
  // +1 on the bit pattern moves lane 0 down and lane 1 up unless the value is
  // positive, where the moves change sign.
  const __m128i away = _mm_set_epi64x(-1, 1);
  const __m128i stepped = _mm_add_epi64(bits, _mm_sub_epi64(_mm_xor_si128(away, positive), positive));
  const __m128i zero = _mm_castpd_si128(_mm_cmpeq_pd(v, _mm_setzero_pd()));
  const __m128i smallest = _mm_set_epi64x(1, static_cast<std::int64_t>(0x8000000000000001));
  const __m128i keep = _mm_castpd_si128(_mm_cmpeq_pd(v, _mm_set_pd(inf, -inf)));
  __m128i out = _mm_or_si128(_mm_and_si128(zero, smallest), _mm_andnot_si128(zero, stepped));
  out = _mm_or_si128(_mm_and_si128(keep, bits), _mm_andnot_si128(keep, out));
  return _mm_castsi128_pd(out);
}

// [-u, -l], exact.
__m128d negated(__m128d v) noexcept { return _mm_xor_pd(_mm_shuffle_pd(v, v, 1), _mm_set1_pd(-0.0)); }

// Enclosure::mul(t, q) for an ordered t and 0 <= q.lower <= q.upper <= 1:
// t.lower·q never exceeds t.upper·q, so the lower bound is the smaller
// product of t.lower and the upper the larger of t.upper; minpd and maxpd
// choose as the scalar comparisons do, NaN included.
__m128d times_unit_interval(__m128d t, __m128d q_lower, __m128d q_upper) noexcept {
  const __m128d a = _mm_mul_pd(t, q_lower);
  const __m128d b = _mm_mul_pd(t, q_upper);
  return step_outward(_mm_move_sd(_mm_max_pd(a, b), _mm_min_pd(a, b)));
}

// Enclosure::add on lanes: the entire line when the sum comes out inverted or NaN.
__m128d checked_sum(__m128d a, __m128d b) noexcept {
  const __m128d sum = _mm_add_pd(a, b);
  if (_mm_comige_sd(_mm_unpackhi_pd(sum, sum), sum) == 0) {
    return _mm_set_pd(inf, -inf);
  }
  return step_outward(sum);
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
  // subtraction adds. The first round takes the general product (θ may come
  // inverted); a term that is not finite stays so through the later rounds
  // (|Q| <= 1), so one check after them serves for all.
  Enclosure sin_term = divided_by(Enclosure::mul(theta, square), 6.0);
  Enclosure cos_term = divided_by(Enclosure::mul({1.0, 1.0}, square), 2.0);
  const Enclosure sin_first = Enclosure::sub(theta, sin_term);
  const Enclosure cos_first = Enclosure::sub({1.0, 1.0}, cos_term);
  __m128d sin_next = negated(load(sin_term));
  __m128d cos_next = negated(load(cos_term));
  __m128d sin_sum = load(sin_first);
  __m128d cos_sum = load(cos_first);
  const __m128d q_lower = _mm_set1_pd(square.lower);
  const __m128d q_upper = _mm_set1_pd(square.upper);
  for (int i = 5; i <= 31; i += 2) {
    const double k = static_cast<double>(i);
    // T·Q / i(i-1) and K·Q / (i-1)(i-2), positive divisors keeping the order.
    const __m128d t =
        step_outward(_mm_div_pd(times_unit_interval(sin_next, q_lower, q_upper), _mm_set1_pd(k * (k - 1.0))));
    const __m128d c =
        step_outward(_mm_div_pd(times_unit_interval(cos_next, q_lower, q_upper), _mm_set1_pd((k - 1.0) * (k - 2.0))));
    // S - T is S plus the exactly negated T.
    sin_next = negated(t);
    cos_next = negated(c);
    sin_sum = checked_sum(sin_sum, sin_next);
    cos_sum = checked_sum(cos_sum, cos_next);
  }
  sin_term = store(sin_next);
  cos_term = store(cos_next);
  TAMBRELO_INVARIANT(finite_and_ordered(sin_term) && finite_and_ordered(cos_term), "turn series term is not finite");
  const Enclosure sin_total = store(sin_sum);
  const Enclosure cos_total = store(cos_sum);

  // The first omitted terms, θ^33/33! and θ^32/32!, bound the alternating tails.
  const double sin_rest = magnitude(divided_by(Enclosure::mul(sin_term, square), 1056.0));
  const double cos_rest = magnitude(divided_by(Enclosure::mul(cos_term, square), 992.0));
  return {Enclosure::clamp_to(widened(sin_total, sin_rest), -1.0, 1.0),
          Enclosure::clamp_to(widened(cos_total, cos_rest), -1.0, 1.0)};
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
