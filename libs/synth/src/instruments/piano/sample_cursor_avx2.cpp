// The staged reads of the sample cursor for the avx2 tier; this file is
// compiled for that tier. Lane by lane the operations of the four-at-a-time
// loop of SampleCursor::read_staged_run, four reads to a vector.
#include <immintrin.h>

#include "tambrelo/synth/instruments/piano/sample_cursor.hpp"

namespace tambrelo {

std::size_t staged_reads_avx2(const TailFrame* frames, double base, double inner, double step, std::size_t n,
                              float* left, float* right, double& position, std::uint64_t& last,
                              bool& last_between) noexcept {
  const __m256d bases = _mm256_set1_pd(base);
  const __m256d snap = _mm256_set1_pd(kPianoFrameSnap);
  // Each read's fraction for both channels of its frame; then the reads'
  // left samples before their right ones.
  const __m256i twice = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i channels = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const auto pair = [frames](std::int32_t a, std::int32_t b) {
    const __m128 first = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&frames[a].left));
    return _mm_loadh_pi(first, reinterpret_cast<const __m64*>(&frames[b].left));
  };
  double p = position;
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const double p0 = p;
    const double p1 = p0 + step;
    const double p2 = p1 + step;
    const double p3 = p2 + step;
    if (!(p0 >= base && p3 - base < inner)) break;
    const __m256d rel = _mm256_sub_pd(_mm256_setr_pd(p0, p1, p2, p3), bases);
    const __m128i floors = _mm256_cvttpd_epi32(rel);
    const __m256d frac = _mm256_sub_pd(rel, _mm256_cvtepi32_pd(floors));
    const __m256d between = _mm256_cmp_pd(frac, snap, _CMP_GT_OS);
    const __m256 fractions = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(frac)), twice);
    alignas(16) std::int32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), floors);
    const __m256 lo = _mm256_set_m128(pair(at[2], at[3]), pair(at[0], at[1]));
    const __m256 hi = _mm256_set_m128(pair(at[2] + 1, at[3] + 1), pair(at[0] + 1, at[1] + 1));
    const __m256 mixed = _mm256_add_ps(lo, _mm256_mul_ps(_mm256_sub_ps(hi, lo), fractions));
    const __m256 out = _mm256_permutevar8x32_ps(_mm256_blendv_ps(lo, mixed, _mm256_castpd_ps(between)), channels);
    _mm_storeu_ps(left + k, _mm256_castps256_ps128(out));
    _mm_storeu_ps(right + k, _mm256_extractf128_ps(out, 1));
    last = static_cast<std::uint64_t>(at[3]);
    last_between = (_mm256_movemask_pd(between) >> 3) != 0;
    p = p3 + step;
  }
  position = p;
  return k;
}

}  // namespace tambrelo
