#pragma once
// sin_in_floats: the sine of float lanes evaluated in float itself, as wide
// as the float vector (twice the lanes of sin_f32_lanes, which goes through
// doubles, and no conversions). x = q pi/2 + r with pi/2 in three parts
// (exact products for the small q of the additive model's arguments, 0 to
// 2 pi), then the classic float minimax kernels on [-pi/4, pi/4], the cosine
// with 1 - r^2/2 carried exactly. Within 2 ulp of float (1.45 measured on
// the model's arguments), and within 1e-7 of the exact sine; lanes beyond
// 1000 in magnitude, or not finite, get the C library's answer. Include
// from tier kernel files.

#include <math.h>

#include <cstdint>

#include "simd/lane_group.hpp"
#include "simd/lanes.hpp"

namespace tambrelo::simd {
namespace {

// ---- the integer and fused steps on float lanes ---------------------------------

// For q + 1.5 x 2^23 holding an integer q in its low mantissa bits: the lanes
// where q is odd, and q's bit 1 moved to the sign bit.
TAMBRELO_LANE M4 odd_lanes(F4 shifted) {
  const __m128i one = _mm_set1_epi32(1);
  return {_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(shifted.v), one), one))};
}
TAMBRELO_LANE F4 bit1_as_sign(F4 shifted) {
  return {_mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(_mm_castps_si128(shifted.v), _mm_set1_epi32(2)), 30))};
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
TAMBRELO_LANE F16 flip_sign(F16 a, F16 sign) {
  return {_mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(a.v), _mm512_castps_si512(sign.v)))};
}
TAMBRELO_LANE M16 beyond(F16 a, F16 limit) { return {_mm512_cmp_ps_mask(abs_of(a).v, limit.v, _CMP_NLE_UQ)}; }
#endif

inline constexpr float kFloatInvPio2 = 0.636619772f;
inline constexpr float kFloatRoundShift = 12582912.0f;  // 1.5 x 2^23: adding it rounds to an integer
inline constexpr float kFloatSineLimit = 1.0e3f;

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
  const F shifted = x * F::splat(kFloatInvPio2) + F::splat(kFloatRoundShift);
  const F q = shifted - F::splat(kFloatRoundShift);
#if defined(__FMA__)
  // pi/2 as float, then the next float of the rest, then the next.
  F r = fnma(q, F::splat(1.57079637e+00f), x);
  r = fnma(q, F::splat(-4.37113883e-08f), r);
  r = fnma(q, F::splat(-1.71512451e-15f), r);
  const F z = r * r;
  const F sine = fma(
      z * r, fma(z, fma(z, F::splat(-1.9515295891e-4f), F::splat(8.3321608736e-3f)), F::splat(-1.6666654611e-1f)), r);
  const F c = fma(z, fma(z, F::splat(2.443315711809948e-5f), F::splat(-1.388731625493765e-3f)),
                  F::splat(4.166664568298827e-2f));
  const F hz = F::splat(0.5f) * z;
  const F one_minus = F::splat(1.0f) - hz;
  const F cosine = one_minus + fma(z * z, c, (F::splat(1.0f) - one_minus) - hz);
#else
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
#endif
  return flip_sign(select(odd_lanes(shifted), cosine, sine), bit1_as_sign(shifted));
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
