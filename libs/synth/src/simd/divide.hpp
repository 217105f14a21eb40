#pragma once
// x / d in float lanes for a divisor d fixed ahead, without a division where
// the tier has fused multiply-adds: q = x r with r the float nearest 1 / d,
// then remainder steps q - (q d - x) r, each remainder exact. One step gives
// the correctly rounded quotient for every normal quotient when d's mantissa
// is that of 100 or 12 (checked over every float x: the rounding repeats in
// each binade); a second step gives it for any d (Markstein: q within 1 ulp
// and r within half an ulp make the step's result the rounded quotient).
// Zeros keep their sign. The callers keep x finite and within +-2^96 and the
// quotient normal (or zero), where the result is x / d bit for bit.

#include "simd/lanes.hpp"

namespace tambrelo::simd {
namespace {

template <class F>
struct LaneDivisor {
  F divisor;
  F reciprocal;
  int steps = 0;  // remainder steps; 0 divides

  // `one_step` only for the mantissas checked above (100 and 12); d outside
  // 2^-20 .. 2^26 always divides.
  static TAMBRELO_LANE LaneDivisor of(float d, bool one_step) {
#if defined(__FMA__)
    const bool usual = d >= 0x1p-20f && d <= 0x1p26f;
    return {F::splat(d), F::splat(1.0f / d), usual ? (one_step ? 1 : 2) : 0};
#else
    (void)one_step;
    return {F::splat(d), F::splat(1.0f / d), 0};
#endif
  }
};

// x / d, the same float as the division (see above for where).
template <class F>
TAMBRELO_LANE F divided(F x, const LaneDivisor<F>& d) {
#if defined(__FMA__)
  if (d.steps == 0) return x / d.divisor;
  F q = x * d.reciprocal;
  q = fnma(fms(q, d.divisor, x), d.reciprocal, q);
  if (d.steps > 1) q = fnma(fms(q, d.divisor, x), d.reciprocal, q);
  return q;
#else
  return x / d.divisor;
#endif
}

}  // namespace
}  // namespace tambrelo::simd
