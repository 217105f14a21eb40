// The members keep one order of operations (no fused multiply-add) so that a
// voice renders the same bits on every processor.
#include "tambrelo/synth/phase_reconstruction/sine_kernels.hpp"

#include <immintrin.h>

// GCC 12's AVX-512 intrinsics read a self-initialised "undefined" vector.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <cmath>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo::reconstruction {

// Evaluates the sine of 32 phases given in cycles, with one cubic per 1/1024 of a cycle. A phase
// of −0.25 has the fraction 0.75, so f = 768, index = 768 and t = 0. Non-finite phases give 0, and
// the vector versions must agree with that.
Phases32 sine_table_eval32(const SineTable& table, const Phases32& phases) noexcept {
  Phases32 out{};
  for (std::size_t i = 0; i < 32; ++i) {
    const double x = phases[i];
    if (!std::isfinite(x)) {
      out[i] = 0.0;
      continue;
    }
    double f = (x - std::floor(x)) * 1024.0;
    // A tiny negative phase rounds its fraction up to 1.
    if (!(f >= 0.0 && f < 1024.0)) f = 0.0;
    const auto index = static_cast<std::size_t>(f);
    TAMBRELO_INVARIANT(index < kSineTableEntries, "sine table index in bounds");
    const double t = f - static_cast<double>(index);
    const auto& c = table.entries[index];
    // The nesting and the separate multiply and add are repeated in both vector kernels;
    // regrouping one of them could change its last bits.
    out[i] = ((c[3] * t + c[2]) * t + c[1]) * t + c[0];
  }
  return out;
}

namespace {

// Four table rows as the coefficient vectors c0..c3 of their four lanes.
__attribute__((target("avx"), always_inline)) inline void transpose_rows(const double* r0, const double* r1,
                                                                         const double* r2, const double* r3,
                                                                         __m256d c[4]) noexcept {
  const __m256d a = _mm256_loadu_pd(r0);
  const __m256d b = _mm256_loadu_pd(r1);
  const __m256d e = _mm256_loadu_pd(r2);
  const __m256d d = _mm256_loadu_pd(r3);
  const __m256d t0 = _mm256_unpacklo_pd(a, b);  // a0 b0 a2 b2
  const __m256d t1 = _mm256_unpackhi_pd(a, b);  // a1 b1 a3 b3
  const __m256d t2 = _mm256_unpacklo_pd(e, d);
  const __m256d t3 = _mm256_unpackhi_pd(e, d);
  // 0x20 joins the low halves and 0x31 the high halves, so c[0] becomes a0 b0 e0 d0 and c[2]
  // becomes a2 b2 e2 d2, with lanes in the order of the rows passed in.
  c[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
  c[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
  c[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
  c[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

}  // namespace

// Follows sine_table_eval32 four phases at a time, with masks in place of its branches. The
// processor must support AVX.
__attribute__((target("avx"))) Phases32 sine_table_eval32_avx(const SineTable& table, const Phases32& phases) noexcept {
  Phases32 out{};
  const __m256d zero = _mm256_setzero_pd();
  const __m256d scale = _mm256_set1_pd(1024.0);
  const __m256d top = _mm256_set1_pd(1024.0);
  // The kernel steps through the table as one flat run of doubles, four per entry, so entry i
  // starts at rows + 4 × i.
  const double* rows = table.entries[0].data();
  for (std::size_t g = 0; g < 32; g += 4) {
    __m256d x = _mm256_loadu_pd(phases.data() + g);
    // x − x is 0 only for a finite x.
    x = _mm256_and_pd(x, _mm256_cmp_pd(_mm256_sub_pd(x, x), zero, _CMP_EQ_OQ));
    __m256d f = _mm256_mul_pd(_mm256_sub_pd(x, _mm256_floor_pd(x)), scale);
    // Lanes outside 0 … 1024 become 0, as in the scalar path. A phase of −1e-20 has floor −1 and a
    // fraction rounded to 1, so f would be 1024 and its index one past the last entry.
    f = _mm256_and_pd(f, _mm256_and_pd(_mm256_cmp_pd(f, zero, _CMP_GE_OQ), _mm256_cmp_pd(f, top, _CMP_LT_OQ)));
    // Truncation equals floor here because f is no longer negative. A lane cleared for a
    // non-finite phase reads entry 0 at t = 0, whose constant is sin 0, so it yields the same 0 as
    // the scalar path.
    const __m128i index = _mm256_cvttpd_epi32(f);
    const __m256d t = _mm256_sub_pd(f, _mm256_cvtepi32_pd(index));
    alignas(16) std::int32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
    __m256d c[4];
    transpose_rows(rows + 4 * at[0], rows + 4 * at[1], rows + 4 * at[2], rows + 4 * at[3], c);
    __m256d y = _mm256_add_pd(_mm256_mul_pd(c[3], t), c[2]);
    y = _mm256_add_pd(_mm256_mul_pd(y, t), c[1]);
    y = _mm256_add_pd(_mm256_mul_pd(y, t), c[0]);
    _mm256_storeu_pd(out.data() + g, y);
  }
  return out;
}

// Does the same with eight lanes, using mask registers for the finite and range tests. The
// processor must support AVX-512F.
__attribute__((target("avx512f"))) Phases32 sine_table_eval32_avx512(const SineTable& table,
                                                                     const Phases32& phases) noexcept {
  Phases32 out{};
  const __m512d zero = _mm512_setzero_pd();
  const __m512d scale = _mm512_set1_pd(1024.0);
  const __m512d top = _mm512_set1_pd(1024.0);
  const double* rows = table.entries[0].data();
  for (std::size_t g = 0; g < 32; g += 8) {
    __m512d x = _mm512_loadu_pd(phases.data() + g);
    const __mmask8 finite = _mm512_cmp_pd_mask(_mm512_sub_pd(x, x), zero, _CMP_EQ_OQ);
    x = _mm512_maskz_mov_pd(finite, x);
    // With no scale bits set, this rounds to a whole number toward minus infinity, which is floor.
    const __m512d floor = _mm512_mask_roundscale_pd(x, 0xFF, x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    __m512d f = _mm512_mul_pd(_mm512_sub_pd(x, floor), scale);
    const __mmask8 inside = _mm512_cmp_pd_mask(f, zero, _CMP_GE_OQ) & _mm512_cmp_pd_mask(f, top, _CMP_LT_OQ);
    f = _mm512_maskz_mov_pd(inside, f);
    const __m256i index = _mm512_cvttpd_epi32(f);
    const __m512d t = _mm512_sub_pd(f, _mm512_cvtepi32_pd(index));
    alignas(32) std::int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
    __m256d lo[4];
    __m256d hi[4];
    transpose_rows(rows + 4 * at[0], rows + 4 * at[1], rows + 4 * at[2], rows + 4 * at[3], lo);
    transpose_rows(rows + 4 * at[4], rows + 4 * at[5], rows + 4 * at[6], rows + 4 * at[7], hi);
    __m512d c[4];
    // Rows 0 … 3 fill the lower half and rows 4 … 7 the upper, so each coefficient lane lines up
    // with its t and its output position.
    for (int k = 0; k < 4; ++k) c[k] = _mm512_insertf64x4(_mm512_castpd256_pd512(lo[k]), hi[k], 1);
    __m512d y = _mm512_add_pd(_mm512_mul_pd(c[3], t), c[2]);
    y = _mm512_add_pd(_mm512_mul_pd(y, t), c[1]);
    y = _mm512_add_pd(_mm512_mul_pd(y, t), c[0]);
    _mm512_storeu_pd(out.data() + g, y);
  }
  return out;
}

// Every tier other than Portable and Avx takes the AVX-512 path, so table.tier must suit the
// processor that runs the call; SineTable::build sets it from table_features.
Phases32 sine_table_eval32_tiered(const SineTable& table, const Phases32& phases) noexcept {
  switch (table.tier) {
    case SimdTier::Portable: return sine_table_eval32(table, phases);
    case SimdTier::Avx: return sine_table_eval32_avx(table, phases);
    default: return sine_table_eval32_avx512(table, phases);
  }
}

}  // namespace tambrelo::reconstruction
