#pragma once
// Four enclosures in two 256-bit vectors (lower bounds, upper bounds), for the
// AVX2 bodies only. Every helper has internal linkage and the AVX2 target, so
// no AVX2 code can be shared with, or chosen for, the portable loops. The lane
// order after deinterleaving is 0, 2, 1, 3; interleaving restores it.

#include <immintrin.h>

#include <cstddef>
#include <limits>

#include "tambrelo/dsp/enclosure/enclosure.hpp"

#define TAMBRELO_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace tambrelo::dsp {
namespace {

struct Lanes {
  __m256d lo;
  __m256d hi;
};

TAMBRELO_AVX2_INLINE Lanes load4(const Enclosure* p) {
  const double* d = &p->lower;
  const __m256d v0 = _mm256_loadu_pd(d);
  const __m256d v1 = _mm256_loadu_pd(d + 4);
  return {_mm256_unpacklo_pd(v0, v1), _mm256_unpackhi_pd(v0, v1)};
}

TAMBRELO_AVX2_INLINE void store4(Enclosure* p, Lanes v) {
  double* d = &p->lower;
  _mm256_storeu_pd(d, _mm256_unpacklo_pd(v.lo, v.hi));
  _mm256_storeu_pd(d + 4, _mm256_unpackhi_pd(v.lo, v.hi));
}

TAMBRELO_AVX2_INLINE Lanes broadcast(Enclosure x) { return {_mm256_set1_pd(x.lower), _mm256_set1_pd(x.upper)}; }

TAMBRELO_AVX2_INLINE __m256d finite_mask(__m256d v) {
  const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
  return _mm256_cmp_pd(magnitude, _mm256_set1_pd(std::numeric_limits<double>::infinity()), _CMP_LT_OQ);
}

TAMBRELO_AVX2_INLINE __m256d finite_mask(Lanes v) { return _mm256_and_pd(finite_mask(v.lo), finite_mask(v.hi)); }

TAMBRELO_AVX2_INLINE __m256d ordered_mask(Lanes v) { return _mm256_cmp_pd(v.lo, v.hi, _CMP_LE_OQ); }

TAMBRELO_AVX2_INLINE bool all_lanes(__m256d mask) { return _mm256_movemask_pd(mask) == 0xF; }

TAMBRELO_AVX2_INLINE __m256d zero_mask(Lanes v) {
  const __m256d zero = _mm256_setzero_pd();
  return _mm256_and_pd(_mm256_cmp_pd(v.lo, zero, _CMP_EQ_OQ), _mm256_cmp_pd(v.hi, zero, _CMP_EQ_OQ));
}

// Takes b where the mask is set.
TAMBRELO_AVX2_INLINE Lanes select(Lanes a, Lanes b, __m256d mask) {
  return {_mm256_blendv_pd(a.lo, b.lo, mask), _mm256_blendv_pd(a.hi, b.hi, mask)};
}

TAMBRELO_AVX2_INLINE Lanes exact_zero_lanes() { return {_mm256_setzero_pd(), _mm256_setzero_pd()}; }

// +1 on the bit pattern where the value is positive, -1 elsewhere.
TAMBRELO_AVX2_INLINE __m256d step_away(__m256d v) {
  const __m256i positive = _mm256_castpd_si256(_mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_GT_OQ));
  const __m256i delta = _mm256_sub_epi64(_mm256_and_si256(positive, _mm256_set1_epi64x(2)), _mm256_set1_epi64x(1));
  return _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(v), delta));
}

TAMBRELO_AVX2_INLINE __m256d step_up(__m256d u) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  __m256d r = step_away(u);
  r = _mm256_blendv_pd(r, _mm256_set1_pd(std::numeric_limits<double>::denorm_min()),
                       _mm256_cmp_pd(u, _mm256_setzero_pd(), _CMP_EQ_OQ));
  return _mm256_blendv_pd(r, u, _mm256_cmp_pd(u, _mm256_set1_pd(inf), _CMP_EQ_OQ));
}

TAMBRELO_AVX2_INLINE __m256d step_down(__m256d l) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const __m256d sign = _mm256_set1_pd(-0.0);
  __m256d r = _mm256_xor_pd(step_away(_mm256_xor_pd(l, sign)), sign);
  r = _mm256_blendv_pd(r, _mm256_set1_pd(-std::numeric_limits<double>::denorm_min()),
                       _mm256_cmp_pd(l, _mm256_setzero_pd(), _CMP_EQ_OQ));
  return _mm256_blendv_pd(r, l, _mm256_cmp_pd(l, _mm256_set1_pd(-inf), _CMP_EQ_OQ));
}

TAMBRELO_AVX2_INLINE Lanes round_outward4(__m256d l, __m256d u) { return {step_down(l), step_up(u)}; }

// The outward product of finite lanes, before any exact-zero selection.
TAMBRELO_AVX2_INLINE Lanes product4(Lanes e, Lanes x) {
  const __m256d p1 = _mm256_mul_pd(e.lo, x.lo);
  const __m256d p2 = _mm256_mul_pd(e.lo, x.hi);
  const __m256d p3 = _mm256_mul_pd(e.hi, x.lo);
  const __m256d p4 = _mm256_mul_pd(e.hi, x.hi);
  const __m256d l = _mm256_min_pd(_mm256_min_pd(p1, p2), _mm256_min_pd(p3, p4));
  const __m256d u = _mm256_max_pd(_mm256_max_pd(p1, p2), _mm256_max_pd(p3, p4));
  return round_outward4(l, u);
}

// The outward product of finite lanes by a finite scalar.
TAMBRELO_AVX2_INLINE Lanes scaled4(Lanes t, __m256d s) {
  const __m256d p1 = _mm256_mul_pd(t.lo, s);
  const __m256d p2 = _mm256_mul_pd(t.hi, s);
  return round_outward4(_mm256_min_pd(p1, p2), _mm256_max_pd(p1, p2));
}

// The sum with pass-through, like `Enclosure::add_exact_zero`(first, second).
// Lanes whose round-to-nearest pair comes out unordered are marked in
// `unordered`: the scalar code answers the entire line there, so the group
// must be recomputed even if the stepped pair happens to be ordered.
TAMBRELO_AVX2_INLINE Lanes pass_through_sum4(Lanes first, Lanes second, __m256d& unordered) {
  const __m256d l = _mm256_add_pd(first.lo, second.lo);
  const __m256d u = _mm256_add_pd(first.hi, second.hi);
  const __m256d first_zero = zero_mask(first);
  const __m256d second_zero = zero_mask(second);
  const __m256d summed = _mm256_andnot_pd(_mm256_or_pd(first_zero, second_zero), _mm256_cmp_pd(u, l, _CMP_NGE_UQ));
  unordered = _mm256_or_pd(unordered, summed);
  Lanes r = round_outward4(l, u);
  r = select(r, first, second_zero);
  return select(r, second, first_zero);
}

// A result group may be stored when every bound is finite and ordered and no
// sum came out unordered.
TAMBRELO_AVX2_INLINE bool committable(Lanes r, __m256d unordered) {
  return all_lanes(_mm256_andnot_pd(unordered, _mm256_and_pd(finite_mask(r), ordered_mask(r))));
}

// The walk all AVX2 bodies share: `group(i)` computes and stores the four
// elements from i, or answers false to have `portable(i, 4)` compute them
// again; the fewer than four that remain go to `portable` as well.
template <class Group, class Portable>
TAMBRELO_AVX2_INLINE void walk_groups(std::size_t n, Group&& group, Portable&& portable) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    if (!group(i)) {
      portable(i, std::size_t{4});
    }
  }
  if (i < n) {
    portable(i, n - i);
  }
}

// Scalar tests for the whole-call screen, kept here so the AVX2 files call no
// inline function that a portable file also emits.
TAMBRELO_AVX2_INLINE bool finite_scalar(double v) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  return v > -inf && v < inf;
}

TAMBRELO_AVX2_INLINE bool usable_scalar(Enclosure x) {
  return finite_scalar(x.lower) && finite_scalar(x.upper) && !(x.lower == 0.0 && x.upper == 0.0);
}

}  // namespace
}  // namespace tambrelo::dsp
