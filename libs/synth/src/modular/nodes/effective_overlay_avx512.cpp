/*
 * Applies dense offsets eight targets at a time, then in one four-target step if enough remain.
 * Each step saves the controls to the bases, adds the offsets in binary64, clamps to the bounds
 * and writes the result back as binary32.
 */
#include "modular/nodes/overlay_lanes_avx2.hpp"

namespace tambrelo {

namespace {

// Targets k..k+7 of the run, as the four-target step does (the zero-masked
// forms keep GCC from warning about the intrinsics' undefined pass-through).
void apply_eight(const overlay_detail::RunView& run, std::size_t k, std::span<const double> offsets) noexcept {
  const __m256 controls = _mm256_loadu_ps(run.controls + k);
  _mm256_storeu_ps(run.bases + k, controls);
  const __m512d base = _mm512_maskz_cvtps_pd(0xFF, controls);
  const auto offset_at = [&](std::size_t i) { return checked_at(offsets, run.expressions[k + i]); };
  const __m512d offset = _mm512_set_pd(offset_at(7), offset_at(6), offset_at(5), offset_at(4), offset_at(3),
                                       offset_at(2), offset_at(1), offset_at(0));
  // Bounds lie in memory as low, high pairs; the even and odd index lists split eight pairs into
  // eight lows and eight highs.
  const __m512 pairs = _mm512_loadu_ps(reinterpret_cast<const float*>(run.bounds + k));
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 0, 0, 0, 0, 0, 0, 0, 0);
  const auto widened_low_half = [](__m512 v) {
    return _mm512_maskz_cvtps_pd(0xFF, _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xFF, _mm512_castps_pd(v), 0)));
  };
  const __m512d lo = widened_low_half(_mm512_maskz_permutexvar_ps(0xFFFF, even, pairs));
  const __m512d hi = widened_low_half(_mm512_maskz_permutexvar_ps(0xFFFF, odd, pairs));
  const __m512d clamped =
      _mm512_maskz_min_pd(0xFF, hi, _mm512_maskz_max_pd(0xFF, lo, _mm512_maskz_add_pd(0xFF, base, offset)));
  // A zero offset keeps the base unclamped: base 1.2 with bounds 0 to 1 stays 1.2, while an offset
  // of 0.1 gives 1.0.
  const __mmask8 zero = _mm512_cmp_pd_mask(offset, _mm512_setzero_pd(), _CMP_EQ_OQ);
  _mm256_storeu_ps(run.controls + k, _mm512_maskz_cvtpd_ps(0xFF, _mm512_mask_blend_pd(zero, clamped, base)));
}

}  // namespace

void apply_dense_offsets_avx512(std::span<float> bases, std::span<const ModulationBound> bounds,
                                const ModulationPlan& plan, std::span<float> controls,
                                std::span<const double> offsets) noexcept {
  overlay_detail::apply_dense(bases, bounds, plan, controls, offsets, [&](const overlay_detail::RunView& run) {
    std::size_t k = 0;
    for (; k + 8 <= run.length; k += 8) apply_eight(run, k, offsets);
    // At most seven targets remain here, so one step is enough: a run of 15 takes 8, then 4, and
    // returns 12.
    if (k + 4 <= run.length) {
      overlay_detail::apply_four(run, k, offsets);
      k += 4;
    }
    return k;
  });
}

}  // namespace tambrelo
