#pragma once
// exp2 and tan of float lanes, for the tier kernels (see lanes.hpp), evaluated
// in double as sin_f32 is.
//
// exp2_f32_lanes: 2^x = 2^n 2^(h/2) 2^r with n the nearest integer, h one of
// -1, 0, 1 and |r| <= 1/4, 2^r from its Taylor series to degree 8 (relative
// error below 2^-40 before rounding, with fused multiply-adds where the tier
// has them), so the float is the correctly rounded one. Where the double
// value lies within 2^-33 (relative) of a point halfway between two floats,
// and where |x| >= 126 or x is not finite, the lanes take the C library's
// exp2f instead. The library's exp2f is within 0.502 ulp (its double result
// within 1.7 x 2^-34 of the exact one), so everywhere else it rounds to the same
// float: the lanes give exactly the library's answers, and a voice's pitches
// and cutoffs come out as the scalar voice computes them.
//
// exp2_near_lanes: the same answers for arguments within 1/11 of a centre c
// whose 2^c is known in double (from exp2_doubles): 2^c 2^(x - c), x - c
// exact, the second factor from its Taylor series to degree 6 (below 2^-40).
// A pitch under vibrato stays that near the pitch without it.
//
// tan_f32_lanes: x = q pi/2 + r as in sin_f32, then sin r / cos r for even q
// and -cos r / sin r for odd q, with sin_f32's polynomials (relative error
// below 2^-33 before rounding): the correctly rounded float or its neighbour.
// Lanes beyond the reduction's range (or not finite) take the C library's tanf.
//
// exp2_float_lanes and tan_filter_lanes (below) work in floats, a little less
// exactly, for a filter's moving cutoff and its coefficients.

#include <math.h>

#include <cstddef>
#include <cstdint>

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

// Lanes of a positive normal double y that lie within 2^20 of its last-place
// units, that is within 2^-33 relative, of a point halfway between two
// floats: there the low 29 bits of the significand are near 2^28. Where the
// margin covers the library's error and ours, both round to the same float.
inline constexpr std::int64_t kLow29 = (std::int64_t{1} << 29) - 1;
inline constexpr std::int64_t kBelowHalfway = (std::int64_t{1} << 28) - (std::int64_t{1} << 20);
inline constexpr std::int64_t kAboveWindow = ~((std::int64_t{1} << 21) - 1);

TAMBRELO_LANE int near_float_halfway(D2 y) {
  const __m128i t =
      _mm_sub_epi64(_mm_and_si128(_mm_castpd_si128(y.v), _mm_set1_epi64x(kLow29)), _mm_set1_epi64x(kBelowHalfway));
  const __m128i outside = _mm_and_si128(t, _mm_set1_epi64x(kAboveWindow));
  return _mm_movemask_pd(_mm_castsi128_pd(_mm_cmpeq_epi64(outside, _mm_setzero_si128())));
}
#if defined(__AVX2__)
TAMBRELO_LANE int near_float_halfway(D4 y) {
  const __m256i t = _mm256_sub_epi64(_mm256_and_si256(_mm256_castpd_si256(y.v), _mm256_set1_epi64x(kLow29)),
                                     _mm256_set1_epi64x(kBelowHalfway));
  const __m256i outside = _mm256_and_si256(t, _mm256_set1_epi64x(kAboveWindow));
  return _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(outside, _mm256_setzero_si256())));
}
#endif
#if defined(__AVX512F__)
TAMBRELO_LANE int near_float_halfway(D8 y) {
  const __m512i t = _mm512_maskz_sub_epi64(0xFF, _mm512_and_si512(_mm512_castpd_si512(y.v), _mm512_set1_epi64(kLow29)),
                                           _mm512_set1_epi64(kBelowHalfway));
  return _mm512_testn_epi64_mask(t, _mm512_set1_epi64(kAboveWindow));
}
#endif

// Float lanes in doubles: two halves, or one vector as wide where the tier has
// it; and back, rounding to nearest.
template <class D, int N>
struct InDoubles {
  D part[N];
};
template <class F>
TAMBRELO_LANE auto in_doubles(F x) {
  const auto halves = split(x);
  return InDoubles<decltype(halves.low), 2>{{halves.low, halves.high}};
}
#if defined(__AVX2__)
template <>
TAMBRELO_LANE auto in_doubles(F4 x) {
  return InDoubles<D4, 1>{{widen(x, D4{})}};
}
#endif
#if defined(__AVX512F__)
template <>
TAMBRELO_LANE auto in_doubles(F8 x) {
  return InDoubles<D8, 1>{{widen(x, D8{})}};
}
#endif
template <class F, class D>
TAMBRELO_LANE F as_floats(const InDoubles<D, 2>& d) {
  return join(d.part[0], d.part[1]);
}
template <class F, class D>
TAMBRELO_LANE F as_floats(const InDoubles<D, 1>& d) {
  return narrow(d.part[0], F{});
}
// The lanes near a halfway point, as bits of the float lanes.
template <class D, int N>
TAMBRELO_LANE int near_float_halfway(const InDoubles<D, N>& d) {
  int out = 0;
  for (int i = 0; i < N; ++i) out |= near_float_halfway(d.part[i]) << (i * D::kLanes);
  return out;
}
template <class D, int N, class Fn>
TAMBRELO_LANE InDoubles<D, N> each_part(const InDoubles<D, N>& d, Fn&& f) {
  InDoubles<D, N> out;
  for (int i = 0; i < N; ++i) out.part[i] = f(d.part[i], i);
  return out;
}

// 2^x for |x| < 126 held in doubles.
template <class D>
TAMBRELO_LANE D exp2_doubles(D x) {
  const D shifted = x + D::splat(kRoundShift);
  const D n = shifted - D::splat(kRoundShift);
  const D whole = x - n;  // exact, |whole| <= 1/2
  const auto above = D::splat(0.25) < whole;
  const auto below = whole < D::splat(-0.25);
  const D r = select(above, whole - D::splat(0.5), select(below, whole + D::splat(0.5), whole));  // exact
  const D half_step =
      select(above, D::splat(1.4142135623730951), select(below, D::splat(0.7071067811865476), D::splat(1.0)));
  // Estrin's scheme: short dependency chains.
  const auto c = [](int k) { return D::splat(kExp2Taylor[k]); };
  const D r2 = r * r;
  const D r4 = r2 * r2;
  const D low = mul_add(mul_add(c(3), r, c(2)), r2, mul_add(c(1), r, c(0)));
  const D high = mul_add(mul_add(c(7), r, c(6)), r2, mul_add(c(5), r, c(4)));
  const D p = mul_add(c(8), r4 * r4, mul_add(high, r4, low));
  return (p * half_step) * pow2_of_shifted(shifted);
}

// The rounded doubles, with the library's answer in the lanes of `fallback`.
template <class F, class D, int N>
TAMBRELO_LANE F exp2_finish(F x, const InDoubles<D, N>& y, int fallback) {
  const F value = as_floats<F>(y);
  if (__builtin_expect(fallback != 0, 0)) {
    return lanes_through_library(x, value, fallback, [](float a) { return ::exp2f(a); });
  }
  return value;
}

template <class F>
TAMBRELO_LANE F exp2_f32_lanes(F x) {
  const auto y = each_part(in_doubles(x), [](auto d, int) { return exp2_doubles(d); });
  const int all = static_cast<int>((1u << F::kLanes) - 1u);
  return exp2_finish(x, y, near_float_halfway(y) | (all & ~bits(abs_of(x) < F::splat(kExp2Range))));
}

// A centre c of float lanes (|c| < 126) and 2^c in doubles, for exp2_near_lanes.
template <class F>
struct Exp2Centre {
  using Doubles = decltype(in_doubles(F{}));
  Doubles centre, power;

  static TAMBRELO_LANE Exp2Centre at(F c) {
    const Doubles d = in_doubles(c);
    return {d, each_part(d, [](auto v, int) { return exp2_doubles(v); })};
  }
};

// 2^x as exp2_f32_lanes gives it, for finite x with |x - c| <= 1/11.
template <class F>
TAMBRELO_LANE F exp2_near_lanes(F x, const Exp2Centre<F>& near) {
  const auto y = each_part(in_doubles(x), [&near](auto d, int i) {
    using D = decltype(d);
    const auto c = [](int k) { return D::splat(kExp2Taylor[k]); };
    const D r = d - near.centre.part[i];  // exact: two floats near each other
    const D r2 = r * r;
    const D r4 = r2 * r2;
    const D low = mul_add(mul_add(c(3), r, c(2)), r2, mul_add(c(1), r, c(0)));
    const D high = mul_add(c(6), r2, mul_add(c(5), r, c(4)));
    return mul_add(high, r4, low) * near.power.part[i];
  });
  return exp2_finish(x, y, near_float_halfway(y));
}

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
  const D cosine =
      ((D::splat(1.0) + z * D::splat(-0.499999997251031003120)) + zz * D::splat(0.0416666233237390631894)) +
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

// a x b + c of float lanes, fused where the tier has it.
template <class F>
TAMBRELO_LANE F mul_add_f(F a, F b, F c) {
  return a * b + c;
}
#if defined(__FMA__)
template <>
TAMBRELO_LANE F4 mul_add_f(F4 a, F4 b, F4 c) {
  return {_mm_fmadd_ps(a.v, b.v, c.v)};
}
template <>
TAMBRELO_LANE F8 mul_add_f(F8 a, F8 b, F8 c) {
  return {_mm256_fmadd_ps(a.v, b.v, c.v)};
}
#endif
#if defined(__AVX512F__)
template <>
TAMBRELO_LANE F16 mul_add_f(F16 a, F16 b, F16 c) {
  return {_mm512_fmadd_ps(a.v, b.v, c.v)};
}
#endif

// ln(2)^k / k! rounded to float, k = 0..7.
inline constexpr float kExp2TaylorFloat[8] = {
    1.0f,
    0.693147182464599609375f,
    0.2402265071868896484375f,
    5.550410971045494079589844e-2f,
    9.618129022419452667236328e-3f,
    1.333355903625488281250000e-3f,
    1.540353038581088185310364e-4f,
    1.525273335573729127645493e-5f,
};
inline constexpr float kFloatRoundShift = 12582912.0f;  // 1.5 x 2^23: adding it rounds to an integer

// 2^q for the integer q held in shifted = q + 1.5 x 2^23, |q| <= 125: q + 127
// into the exponent field.
TAMBRELO_LANE F4 pow2_of_shifted_float(F4 shifted) {
  const __m128i q = _mm_sub_epi32(_mm_castps_si128(shifted.v), _mm_set1_epi32(0x4B400000 - 127));
  return {_mm_castsi128_ps(_mm_slli_epi32(q, 23))};
}
#if defined(__AVX2__)
TAMBRELO_LANE F8 pow2_of_shifted_float(F8 shifted) {
  const __m256i q = _mm256_sub_epi32(_mm256_castps_si256(shifted.v), _mm256_set1_epi32(0x4B400000 - 127));
  return {_mm256_castsi256_ps(_mm256_slli_epi32(q, 23))};
}
#endif
#if defined(__AVX512F__)
TAMBRELO_LANE F16 pow2_of_shifted_float(F16 shifted) {
  const __m512i q = _mm512_maskz_sub_epi32(0xFFFF, _mm512_castps_si512(shifted.v), _mm512_set1_epi32(0x4B400000 - 127));
  return {_mm512_castsi512_ps(_mm512_maskz_slli_epi32(0xFFFF, q, 23))};
}
#endif

// exp2_float_lanes: 2^x in floats, for a value whose last bits matter little
// (a moving cutoff, which only steers the filter's coefficients): 2^n 2^r with
// n the nearest integer and 2^r from its Taylor series to degree 7 by Horner's
// rule, within 0.9 ulp with fused multiply-adds and 1.2 ulp without. Where
// any lane has |x| >= 125 (or is not finite) the lanes take exp2_f32_lanes.
template <class F>
TAMBRELO_LANE F exp2_float_lanes(F x) {
  if (__builtin_expect(bits(abs_of(x) < F::splat(125.0f)) != (1 << F::kLanes) - 1, 0)) return exp2_f32_lanes(x);
  const F shifted = x + F::splat(kFloatRoundShift);
  const F r = x - (shifted - F::splat(kFloatRoundShift));  // exact, |r| <= 1/2
  F p = F::splat(kExp2TaylorFloat[7]);
  for (int k = 6; k >= 0; --k) p = mul_add_f(p, r, F::splat(kExp2TaylorFloat[k]));
  return p * pow2_of_shifted_float(shifted);
}

// tan of the filter's arguments, pi x cutoff / rate in 0 .. 1.5, in floats:
// an odd polynomial of degree 13 on 0 .. pi/4 and 1 / tan(pi/2 - x) above,
// within 2.5 ulp. Where any lane lies outside (or is not finite) the lanes
// take tan_f32_lanes, unless the caller knows that none does (kChecked false).
template <bool kChecked = true, class F>
TAMBRELO_LANE F tan_filter_lanes(F x) {
  if (kChecked) {
    const auto inside = (F::splat(0.0f) <= x) & (x <= F::splat(1.5f));
    if (__builtin_expect(bits(inside) != (1 << F::kLanes) - 1, 0)) return tan_f32_lanes(x);
  }
  const auto odd_polynomial = [](F w) {
    const F z = w * w;
    F p = mul_add_f(F::splat(9.38540185543e-3f), z, F::splat(3.11992232697e-3f));
    p = mul_add_f(p, z, F::splat(2.44301354525e-2f));
    p = mul_add_f(p, z, F::splat(5.34112807005e-2f));
    p = mul_add_f(p, z, F::splat(1.33387994085e-1f));
    p = mul_add_f(p, z, F::splat(3.33331568548e-1f));
    return mul_add_f(w * z, p, w);
  };
  const auto upper = F::splat(0.785398185253143310546875f) < x;
  // Cutoffs above a quarter of the rate are rare: the second form only for them.
  if (__builtin_expect(!any(upper), 1)) return odd_polynomial(x);
  // pi/2 - x: the first difference is exact.
  const F w = select(upper, (F::splat(1.57079637050628662109375f) - x) + F::splat(-4.37113900018624283e-8f), x);
  const F t = odd_polynomial(w);
  return select(upper, F::splat(1.0f) / t, t);
}

// exp2_near_lanes over arrays of arguments and their centres, a vector at a
// time with a padded last vector.
template <class F>
void exp2_near_array(const float* x, const float* centre, float* out, std::size_t n) {
  for (std::size_t i = 0; i < n; i += F::kLanes) {
    alignas(64) float in[F::kLanes] = {};
    alignas(64) float at[F::kLanes] = {};
    alignas(64) float result[F::kLanes];
    const std::size_t count = n - i < F::kLanes ? n - i : F::kLanes;
    for (std::size_t k = 0; k < count; ++k) {
      in[k] = x[i + k];
      at[k] = centre[i + k];
    }
    exp2_near_lanes(F::load(in), Exp2Centre<F>::at(F::load(at))).store(result);
    for (std::size_t k = 0; k < count; ++k) out[i + k] = result[k];
  }
}

}  // namespace
}  // namespace tambrelo::simd
