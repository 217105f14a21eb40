/*
 * Advances up to four Taylor series side by side through degrees 2 to 24, with a lower and an
 * upper vector for the enclosures. accumulate_degrees_avx2 loads the two running terms,
 * multiplies, negates and adds them degree by degree through the Pair helpers, then writes the
 * last two terms back. Rounding outward is done by stepping bit patterns after ordinary
 * arithmetic, so the helpers must treat zeros, infinities and NaN in the scalar order to give the
 * same bits.
 */
#include <immintrin.h>

#include <cstdint>
#include <limits>

#include "periodic_taylor_lanes.hpp"
#include "tambrelo/base/invariant.hpp"

namespace tambrelo::reconstruction::periodic_taylor_detail {
namespace {

struct Pair {
  __m256d lower;
  __m256d upper;
};

// No vector constant at namespace scope: its initialiser would run on processors without AVX.
#define kZero _mm256_setzero_pd()

// One representable step up, as the scalar step: zero becomes the smallest
// subnormal, +infinity stays.
__m256d step_up(__m256d x) noexcept {
  // Bits of a double order by magnitude, so adding one raises a positive value and subtracting one
  // raises a negative one: 1.0 becomes 1 + 2^-52, −1.0 becomes −(1 − 2^-53).
  const __m256i bits = _mm256_castpd_si256(x);
  const __m256d positive = _mm256_cmp_pd(x, kZero, _CMP_GT_OQ);
  const __m256i one = _mm256_set1_epi64x(1);
  const __m256i stepped = _mm256_castpd_si256(_mm256_blendv_pd(
      _mm256_castsi256_pd(_mm256_sub_epi64(bits, one)), _mm256_castsi256_pd(_mm256_add_epi64(bits, one)), positive));
  // Either signed zero minus one bit would be a NaN pattern, so those lanes are replaced here.
  const __m256d nonzero =
      _mm256_blendv_pd(_mm256_castsi256_pd(stepped), _mm256_set1_pd(std::numeric_limits<double>::denorm_min()),
                       _mm256_cmp_pd(x, kZero, _CMP_EQ_OQ));
  return _mm256_blendv_pd(nonzero, x,
                          _mm256_cmp_pd(x, _mm256_set1_pd(std::numeric_limits<double>::infinity()), _CMP_EQ_OQ));
}

// The step down is the mirror image: −step_up(−x), bit for bit the scalar one.
__m256d step_down(__m256d x) noexcept {
  const __m256d sign = _mm256_set1_pd(-0.0);
  return _mm256_xor_pd(step_up(_mm256_xor_pd(x, sign)), sign);
}

__m256d exact_zero(const Pair& a) noexcept {
  return _mm256_and_pd(_mm256_cmp_pd(a.lower, kZero, _CMP_EQ_OQ), _mm256_cmp_pd(a.upper, kZero, _CMP_EQ_OQ));
}

// Enclosure::mul_exact_zero(a, [r_lo, r_hi]).
Pair mul_exact_zero(const Pair& a, dsp::Enclosure r) noexcept {
  // Returning early gives [0, 0] even in lanes where a is infinite and the products would be NaN.
  if (r.is_exact_zero()) return {kZero, kZero};
  const __m256d rl = _mm256_set1_pd(r.lower);
  const __m256d rh = _mm256_set1_pd(r.upper);
  // Signs may be mixed, so any corner can be the extreme: [-1, 2] × [3, 4] gives −3, −4, 6, 8,
  // hence [-4, 8] before the outward step.
  const __m256d p1 = _mm256_mul_pd(a.lower, rl);
  const __m256d p2 = _mm256_mul_pd(a.lower, rh);
  const __m256d p3 = _mm256_mul_pd(a.upper, rl);
  const __m256d p4 = _mm256_mul_pd(a.upper, rh);
  // The vector minimum and maximum can drop a NaN operand, so NaN lanes are recorded first and
  // become the whole line.
  const __m256d nan =
      _mm256_or_pd(_mm256_or_pd(_mm256_cmp_pd(p1, p1, _CMP_UNORD_Q), _mm256_cmp_pd(p2, p2, _CMP_UNORD_Q)),
                   _mm256_or_pd(_mm256_cmp_pd(p3, p3, _CMP_UNORD_Q), _mm256_cmp_pd(p4, p4, _CMP_UNORD_Q)));
  // min(a, b) = a < b ? a : b and max likewise, in the scalar order.
  const __m256d lo = _mm256_min_pd(_mm256_min_pd(p1, p2), _mm256_min_pd(p3, p4));
  const __m256d hi = _mm256_max_pd(_mm256_max_pd(p1, p2), _mm256_max_pd(p3, p4));
  const __m256d inf = _mm256_set1_pd(std::numeric_limits<double>::infinity());
  Pair out{_mm256_blendv_pd(step_down(lo), _mm256_sub_pd(kZero, inf), nan), _mm256_blendv_pd(step_up(hi), inf, nan)};
  // Applied last, so an exactly zero a overrides the whole line that 0 × ∞ produced.
  const __m256d zero = exact_zero(a);
  return {_mm256_blendv_pd(out.lower, kZero, zero), _mm256_blendv_pd(out.upper, kZero, zero)};
}

// Enclosure::neg, with its stop.
Pair neg(const Pair& a) noexcept {
  const __m256d inf = _mm256_set1_pd(std::numeric_limits<double>::infinity());
  // Ordered comparisons fail on NaN, and all four lanes must pass, lanes holding zero terms
  // included.
  const __m256d ok = _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(a.lower, _mm256_sub_pd(kZero, inf), _CMP_GT_OQ),
                                                 _mm256_cmp_pd(a.upper, inf, _CMP_LT_OQ)),
                                   _mm256_cmp_pd(a.lower, a.upper, _CMP_LE_OQ));
  TAMBRELO_INVARIANT(_mm256_movemask_pd(ok) == 0xF, "negation of a non-finite or inverted enclosure");
  const __m256d sign = _mm256_set1_pd(-0.0);
  // The ends swap as they change sign: [2, 3] becomes [-3, -2].
  return {_mm256_xor_pd(a.upper, sign), _mm256_xor_pd(a.lower, sign)};
}

// Enclosure::add_exact_zero(a, b).
Pair add_exact_zero(const Pair& a, const Pair& b) noexcept {
  const __m256d l = _mm256_add_pd(a.lower, b.lower);
  const __m256d u = _mm256_add_pd(a.upper, b.upper);
  const __m256d inf = _mm256_set1_pd(std::numeric_limits<double>::infinity());
  const __m256d bad = _mm256_cmp_pd(u, l, _CMP_NGE_UQ);  // !(u >= l)
  Pair sum{_mm256_blendv_pd(step_down(l), _mm256_sub_pd(kZero, inf), bad), _mm256_blendv_pd(step_up(u), inf, bad)};
  // An exact zero operand returns the other one without an outward step; otherwise each idle
  // degree would widen the series.
  const __m256d b_zero = exact_zero(b);
  sum = {_mm256_blendv_pd(sum.lower, a.lower, b_zero), _mm256_blendv_pd(sum.upper, a.upper, b_zero)};
  const __m256d a_zero = exact_zero(a);
  return {_mm256_blendv_pd(sum.lower, b.lower, a_zero), _mm256_blendv_pd(sum.upper, b.upper, a_zero)};
}

Pair load(const Lanes& l) noexcept { return {_mm256_load_pd(l.lower.data()), _mm256_load_pd(l.upper.data())}; }
void store(Lanes& l, const Pair& p) noexcept {
  _mm256_store_pd(l.lower.data(), p.lower);
  _mm256_store_pd(l.upper.data(), p.upper);
}

#undef kZero

}  // namespace

void accumulate_degrees_avx2(const std::array<dsp::Enclosure, 24>& row, TaylorLanes& lanes) noexcept {
  Pair t[2] = {load(lanes.terms[0]), load(lanes.terms[1])};
  // Slot k % 2 still holds degree k − 2 when it is overwritten: k = 2 reads row[1], k = 24 reads
  // row[23], and the slots end with degrees 24 and 23.
  for (std::size_t k = 2; k < 25; ++k) {
    Pair& term = t[k % 2];
    term = neg(mul_exact_zero(term, row[k - 1]));
    store(lanes.series[k], add_exact_zero(load(lanes.series[k]), term));
  }
  store(lanes.terms[0], t[0]);
  store(lanes.terms[1], t[1]);
}

}  // namespace tambrelo::reconstruction::periodic_taylor_detail
