#pragma once
// sin_in_floats: the sine of float lanes evaluated in float itself, as wide
// as the float vector (twice the lanes of sin_f32_lanes, which goes through
// doubles, and no conversions). With fused multiply-add: x = q pi + r with pi
// in three parts, then one odd minimax polynomial on [-pi/2, pi/2] with r^3
// carried to a single rounding, the sign from q's parity. Without it: x =
// q pi/2 + r (pi/2 in parts whose products are exact for small q), then the
// classic sine and cosine kernels on [-pi/4, pi/4]. Within 1e-7 of the exact
// sine; within 2 ulp of float (1.5 measured over every float) for |x| up to
// 2 pi, the additive model's arguments, and with fused multiply-add up to
// 1000. Lanes beyond 1000 in magnitude, or not finite, get the C library's
// answer. Include from tier kernel files.

#include <math.h>

#include <cstdint>

#include "simd/lane_group.hpp"
#include "simd/lanes.hpp"

namespace tambrelo::simd {
namespace {

// ---- the integer and fused steps on float lanes ---------------------------------

// For q + 1.5 x 2^23 holding an integer q in its low mantissa bits: the lanes
// where q is odd, and q's bit 0 or bit 1 moved to the sign bit.
TAMBRELO_LANE M4 odd_lanes(F4 shifted) {
  const __m128i one = _mm_set1_epi32(1);
  return {_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(shifted.v), one), one))};
}
TAMBRELO_LANE F4 bit1_as_sign(F4 shifted) {
  return {_mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(_mm_castps_si128(shifted.v), _mm_set1_epi32(2)), 30))};
}
TAMBRELO_LANE F4 bit0_as_sign(F4 shifted) {
  return {_mm_castsi128_ps(_mm_slli_epi32(_mm_castps_si128(shifted.v), 31))};
}
TAMBRELO_LANE F4 flip_sign(F4 a, F4 sign) { return {_mm_xor_ps(a.v, sign.v)}; }
// Lanes whose magnitude is not at most `limit` (NaN included).
TAMBRELO_LANE M4 beyond(F4 a, F4 limit) { return {_mm_cmpnle_ps(abs_of(a).v, limit.v)}; }
#if defined(__AVX2__)
TAMBRELO_LANE M8 odd_lanes(F8 shifted) {
  const __m256i one = _mm256_set1_epi32(1);
  return {_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(_mm256_castps_si256(shifted.v), one), one))};
}
TAMBRELO_LANE F8 bit1_as_sign(F8 shifted) {
  return {_mm256_castsi256_ps(
      _mm256_slli_epi32(_mm256_and_si256(_mm256_castps_si256(shifted.v), _mm256_set1_epi32(2)), 30))};
}
TAMBRELO_LANE F8 bit0_as_sign(F8 shifted) {
  return {_mm256_castsi256_ps(_mm256_slli_epi32(_mm256_castps_si256(shifted.v), 31))};
}
TAMBRELO_LANE F8 flip_sign(F8 a, F8 sign) { return {_mm256_xor_ps(a.v, sign.v)}; }
TAMBRELO_LANE M8 beyond(F8 a, F8 limit) { return {_mm256_cmp_ps(abs_of(a).v, limit.v, _CMP_NLE_UQ)}; }
#endif
#if defined(__AVX512F__)
TAMBRELO_LANE M16 odd_lanes(F16 shifted) {
  return {_mm512_test_epi32_mask(_mm512_castps_si512(shifted.v), _mm512_set1_epi32(1))};
}
TAMBRELO_LANE F16 bit1_as_sign(F16 shifted) {
  const __m512i two = _mm512_set1_epi32(2);
  return {
      _mm512_castsi512_ps(_mm512_maskz_slli_epi32(0xFFFF, _mm512_and_si512(_mm512_castps_si512(shifted.v), two), 30))};
}
TAMBRELO_LANE F16 bit0_as_sign(F16 shifted) {
  return {_mm512_castsi512_ps(_mm512_maskz_slli_epi32(0xFFFF, _mm512_castps_si512(shifted.v), 31))};
}
TAMBRELO_LANE F16 flip_sign(F16 a, F16 sign) {
  return {_mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(a.v), _mm512_castps_si512(sign.v)))};
}
TAMBRELO_LANE M16 beyond(F16 a, F16 limit) { return {_mm512_cmp_ps_mask(abs_of(a).v, limit.v, _CMP_NLE_UQ)}; }
#endif

inline constexpr float kFloatInvPi = 0.318309886f;
inline constexpr float kFloatInvPio2 = 0.636619772f;
inline constexpr float kFloatRoundShift = 12582912.0f;  // 1.5 x 2^23: adding it rounds to an integer
inline constexpr float kFloatSineLimit = 1.0e3f;

// sin r = r + r^3 (c3 + c5 r^2 + c7 r^4 + c9 r^6) on [-pi/2, pi/2]: a
// minimax fit of the relative error (1.0e-8 with float coefficients), each
// coefficient rounded to float in turn and the later ones fitted again.
inline constexpr float kSineC3 = -1.6666666e-01f;
inline constexpr float kSineC5 = 8.333191e-03f;
inline constexpr float kSineC7 = -1.9817355e-04f;
inline constexpr float kSineC9 = 2.620811e-06f;

// ---- the sine ---------------------------------------------------------------

// The C library's answer in the lanes beyond the limit (by any lane count).
template <class F>
__attribute__((noinline)) F far_through_library(F x, F fast) {
  alignas(64) float in[F::kLanes];
  alignas(64) float out[F::kLanes];
  x.store(in);
  fast.store(out);
  for (int i = 0; i < F::kLanes; ++i) {
    if (!(::fabsf(in[i]) <= kFloatSineLimit)) out[i] = ::sinf(in[i]);
  }
  return F::load(out);
}

// sin_in_floats without its checks, for lanes known to be finite, at most
// 1000 in magnitude and not -0: there it gives the same bits.
template <class F>
TAMBRELO_LANE F sin_in_floats_unchecked(F x) {
#if defined(__FMA__)
  const F shifted = fma(x, F::splat(kFloatInvPi), F::splat(kFloatRoundShift));
  const F q = shifted - F::splat(kFloatRoundShift);
  // pi as float, then the next float of the rest, then the next: the first
  // step is exact.
  F r = fnma(q, F::splat(3.14159274e+00f), x);
  r = fnma(q, F::splat(-8.74227766e-08f), r);
  r = fnma(q, F::splat(-3.43024902e-15f), r);
  // r^3 from r^2 and its rounding error: near r = pi/2 the errors of a rounded
  // r^2 and r^3 alone would cost most of an ulp of the result.
  const F z = r * r;
  const F r3 = fma(r, z, r * fms(r, r, z));
  const F p = fma(fma(fma(z, F::splat(kSineC9), F::splat(kSineC7)), z, F::splat(kSineC5)), z, F::splat(kSineC3));
  return flip_sign(fma(r3, p, r), bit0_as_sign(shifted));
#else
  const F shifted = x * F::splat(kFloatInvPio2) + F::splat(kFloatRoundShift);
  const F q = shifted - F::splat(kFloatRoundShift);
  // pi/2 in parts short enough that q times each is exact for small q.
  F r = x - q * F::splat(1.5703125f);
  r = r - q * F::splat(4.837512969970703125e-4f);
  r = r - q * F::splat(7.54978995489188216e-8f);
  const F z = r * r;
  const F sine =
      r + (z * r) * ((F::splat(-1.9515295891e-4f) * z + F::splat(8.3321608736e-3f)) * z + F::splat(-1.6666654611e-1f));
  const F c =
      (F::splat(2.443315711809948e-5f) * z + F::splat(-1.388731625493765e-3f)) * z + F::splat(4.166664568298827e-2f);
  const F hz = F::splat(0.5f) * z;
  const F one_minus = F::splat(1.0f) - hz;
  const F cosine = one_minus + ((z * z) * c + ((F::splat(1.0f) - one_minus) - hz));
  return flip_sign(select(odd_lanes(shifted), cosine, sine), bit1_as_sign(shifted));
#endif
}

template <class F>
TAMBRELO_LANE F sin_in_floats(F x) {
  // The sums turn sin(-0) into +0.
  const F result = select(x == F::splat(0.0f), x, sin_in_floats_unchecked(x));
  if (__builtin_expect(any(beyond(x, F::splat(kFloatSineLimit))), 0)) return far_through_library(x, result);
  return result;
}

}  // namespace
}  // namespace tambrelo::simd
