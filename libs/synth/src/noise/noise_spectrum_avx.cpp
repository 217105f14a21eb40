// The physical noise design, 4 sections per step; compiled for its
// instruction set and only called when the processor has it.

#include <immintrin.h>

#include "noise/physical_noise_design.hpp"

namespace tambrelo {

namespace {

// Loads and stores use the unaligned forms because a group may start at any section index.
struct LaneOps {
  using V = __m256d;
  static V set(double x) noexcept { return _mm256_set1_pd(x); }
  static V load(const double* p) noexcept { return _mm256_loadu_pd(p); }
  static void store(double* p, V x) noexcept { _mm256_storeu_pd(p, x); }
  static V add(V a, V b) noexcept { return _mm256_add_pd(a, b); }
  static V sub(V a, V b) noexcept { return _mm256_sub_pd(a, b); }
  static V mul(V a, V b) noexcept { return _mm256_mul_pd(a, b); }
  static V div(V a, V b) noexcept { return _mm256_div_pd(a, b); }
  static V sqrt(V a) noexcept { return _mm256_sqrt_pd(a); }
  // An ordered comparison: a NaN lane compares false, so design_lanes keeps its computed values
  // there.
  static __m256d equal(V a, V b) noexcept { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
  // blendv takes its second operand where the mask is set, hence the swapped b and a.
  static V select(__m256d m, V a, V b) noexcept { return _mm256_blendv_pd(b, a, m); }
};

}  // namespace

void design_physical_sections_avx(PhysicalNoiseSpectrum& s, double r, double q, bool range_changed,
                                  std::size_t first) noexcept {
  // With 10 sections from 0, the groups cover 0 to 7 and rest is 8, so the scalar kernel designs 8
  // and 9.
  const std::size_t rest = physical_noise::design_groups<LaneOps, 4>(s, r, q, range_changed, first);
  design_physical_sections(s, r, q, range_changed, rest);
}

}  // namespace tambrelo
