#pragma once
// Four targets of a dense run at once, for the files compiled with AVX2: the
// same arithmetic as the one-target rule, with max(min, sum) and min(max, ·)
// in that operand order so that a NaN sum passes as it does there.

#include <immintrin.h>

#include "modular/nodes/overlay_offsets.hpp"

namespace tambrelo::overlay_detail {
namespace {

// Targets k..k+3 of the run.
[[gnu::always_inline]] inline void apply_four(const RunView& run, std::size_t k,
                                              std::span<const double> offsets) noexcept {
  const __m128 controls = _mm_loadu_ps(run.controls + k);
  _mm_storeu_ps(run.bases + k, controls);
  const __m256d base = _mm256_cvtps_pd(controls);
  const __m256d offset =
      _mm256_set_pd(checked_at(offsets, run.expressions[k + 3]), checked_at(offsets, run.expressions[k + 2]),
                    checked_at(offsets, run.expressions[k + 1]), checked_at(offsets, run.expressions[k]));
  // min0 max0 min1 max1 | min2 max2 min3 max3
  const __m256 pairs = _mm256_loadu_ps(reinterpret_cast<const float*>(run.bounds + k));
  const auto gathered = [](__m256 v) {
    return _mm256_cvtps_pd(_mm256_castps256_ps128(_mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), 0x08))));
  };
  const __m256d lo = gathered(_mm256_shuffle_ps(pairs, pairs, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m256d hi = gathered(_mm256_shuffle_ps(pairs, pairs, _MM_SHUFFLE(3, 1, 3, 1)));
  const __m256d clamped = _mm256_min_pd(hi, _mm256_max_pd(lo, _mm256_add_pd(base, offset)));
  const __m256d zero = _mm256_cmp_pd(offset, _mm256_setzero_pd(), _CMP_EQ_OQ);
  _mm_storeu_ps(run.controls + k, _mm256_cvtpd_ps(_mm256_blendv_pd(clamped, base, zero)));
}

}  // namespace
}  // namespace tambrelo::overlay_detail
