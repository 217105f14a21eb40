#pragma once
// exp2 and tan of float lanes, for the tier kernels (see lanes.hpp), evaluated
// in double as sin_f32 is.
//
// exp2_f32_lanes: 2^x = 2^n 2^(h/2) 2^r with n the nearest integer, h one of
// -1, 0, 1 and |r| <= 1/4, 2^r from its Taylor series to degree 8 (relative
// error below 2^-40 before rounding, with fused multiply-adds where the tier
// has them), so the float is the correctly rounded one. Where the double
// value lies within 2^-32 (relative) of a point halfway between two floats,
// and where |x| >= 126 or x is not finite, the lanes take the C library's
// exp2f instead. The library's exp2f is within 0.502 ulp (its double result
// within 1.7 x 2^-34 of the exact one), so everywhere else it rounds to the same
// float: the lanes give exactly the library's answers, and a voice's pitches
// and cutoffs come out as the scalar voice computes them.
//
// tan_f32_lanes: x = q pi/2 + r as in sin_f32, then sin r / cos r for even q
// and -cos r / sin r for odd q, with sin_f32's polynomials (relative error
// below 2^-33 before rounding): the correctly rounded float or its neighbour.
// Lanes beyond the reduction's range (or not finite) take the C library's tanf.

#include <math.h>

#include "simd/lanes.hpp"
#include "simd/sine.hpp"

namespace tambrelo::simd {
namespace {

// ln(2)^k / k!, k = 0..8.
inline constexpr double kExp2Taylor[9] = {
    1.0,
    0.6931471805599453,
    0.24022650695910072,
    0.05550410866482158,
    0.009618129107628477,
    0.0013333558146428443,
    0.0001540353039338161,
    1.5252733804059841e-05,
    1.321548679014431e-06,
};
inline constexpr double kMidpointMargin = 0x1p-32;
inline constexpr float kExp2Range = 126.0f;

// a x b + c, fused where the tier has it: the exp2 result is rounded to the
// library's float either way.
template <class D>
TAMBRELO_LANE D mul_add(D a, D b, D c) {
#if defined(__FMA__)
  return fma(a, b, c);
#else
  return a * b + c;
#endif
}

// 2^x for |x| < 126 held in doubles, and the same nudged up and down by the
// margin: where the two nudged values round to different floats, the exact
// value may lie on either side of a halfway point.
template <class D>
struct Exp2Doubles {
  D value, above, below;
};

template <class D>
TAMBRELO_LANE Exp2Doubles<D> exp2_doubles(D x) {
  const D shifted = x + D::splat(kRoundShift);
  const D n = shifted - D::splat(kRoundShift);
  const D whole = x - n;  // exact, |whole| <= 1/2
  const auto above = D::splat(0.25) < whole;
  const auto below = whole < D::splat(-0.25);
  const D r = select(above, whole - D::splat(0.5), select(below, whole + D::splat(0.5), whole));  // exact
  const D half_step = select(above, D::splat(1.4142135623730951), select(below, D::splat(0.7071067811865476), D::splat(1.0)));
  // Estrin's scheme: short dependency chains.
  const auto c = [](int k) { return D::splat(kExp2Taylor[k]); };
  const D r2 = r * r;
  const D r4 = r2 * r2;
  const D low = mul_add(mul_add(c(3), r, c(2)), r2, mul_add(c(1), r, c(0)));
  const D high = mul_add(mul_add(c(7), r, c(6)), r2, mul_add(c(5), r, c(4)));
  const D p = mul_add(c(8), r4 * r4, mul_add(high, r4, low));
  const D y = (p * half_step) * pow2_of_shifted(shifted);
  return {y, y * D::splat(1.0 + kMidpointMargin), y * D::splat(1.0 - kMidpointMargin)};
}

template <class F>
TAMBRELO_LANE F exp2_finish(F x, F value, F above, F below) {
  const int all = static_cast<int>((1u << F::kLanes) - 1u);
  const int fallback = bits(above != below) | (all & ~bits(abs_of(x) < F::splat(kExp2Range)));
  if (__builtin_expect(fallback != 0, 0)) {
    return lanes_through_library(x, value, fallback, [](float a) { return ::exp2f(a); });
  }
  return value;
}

// Through two halves of doubles, or one vector as wide where the tier has it.
template <class F>
TAMBRELO_LANE F exp2_f32_lanes(F x) {
  const auto halves = split(x);
  const auto low = exp2_doubles(halves.low);
  const auto high = exp2_doubles(halves.high);
  return exp2_finish(x, join(low.value, high.value), join(low.above, high.above), join(low.below, high.below));
}
#if defined(__AVX2__)
template <>
TAMBRELO_LANE F4 exp2_f32_lanes(F4 x) {
  const auto d = exp2_doubles(widen(x, D4{}));
  return exp2_finish(x, narrow(d.value, F4{}), narrow(d.above, F4{}), narrow(d.below, F4{}));
}
#endif
#if defined(__AVX512F__)
template <>
TAMBRELO_LANE F8 exp2_f32_lanes(F8 x) {
  const auto d = exp2_doubles(widen(x, D8{}));
  return exp2_finish(x, narrow(d.value, F8{}), narrow(d.above, F8{}), narrow(d.below, F8{}));
}
#endif

// tan of lanes that hold floats, to be rounded to float. Plain operations in
// every tier: the result is rounded to float anyway.
template <class D>
TAMBRELO_LANE D tan_f32(D x) {
  const D shifted = x * D::splat(kInvPio2) + D::splat(kRoundShift);
  const D q = shifted - D::splat(kRoundShift);
  const D r = (x - q * D::splat(kPio2_1)) - q * D::splat(kPio2_1t);
  const D z = r * r;
  const D zz = z * z;
  const D s = z * r;
  const D sine = (r + s * (D::splat(-0.166666666416265235595) + z * D::splat(0.0083333293858894631756))) +
                 s * zz * (D::splat(-0.000198393348360966317347) + z * D::splat(0.0000027183114939898219064));
  const D cosine = ((D::splat(1.0) + z * D::splat(-0.499999997251031003120)) +
                    zz * D::splat(0.0416666233237390631894)) +
                   (zz * z) * (D::splat(-0.00138867637746099294692) + z * D::splat(0.0000243904487962774090654));
  // The sums above turn tan(-0) into +0.
  const D result =
      select(x == D::splat(0.0), x, select(odd_lanes(shifted), (D::splat(0.0) - cosine) / sine, sine / cosine));
  const int far = bits(beyond(x, D::splat(kReductionLimit)));
  if (__builtin_expect(far != 0, 0)) {
    return lanes_through_library(x, result, far,
                                 [](double a) { return static_cast<double>(::tanf(static_cast<float>(a))); });
  }
  return result;
}

template <class F>
TAMBRELO_LANE F tan_f32_lanes(F x) {
  const auto halves = split(x);
  return join(tan_f32(halves.low), tan_f32(halves.high));
}
#if defined(__AVX2__)
template <>
TAMBRELO_LANE F4 tan_f32_lanes(F4 x) {
  return narrow(tan_f32(widen(x, D4{})), F4{});
}
#endif
#if defined(__AVX512F__)
template <>
TAMBRELO_LANE F8 tan_f32_lanes(F8 x) {
  return narrow(tan_f32(widen(x, D8{})), F8{});
}
#endif

}  // namespace
}  // namespace tambrelo::simd
