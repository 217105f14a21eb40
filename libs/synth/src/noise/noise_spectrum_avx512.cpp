// The physical noise design, 8 sections per step; compiled for its
// instruction set and only called when the processor has it.

#include <immintrin.h>

#include "noise/physical_noise_design.hpp"

namespace tambrelo {

namespace {

struct LaneOps {
  using V = __m512d;
  static V set(double x) noexcept { return _mm512_set1_pd(x); }
  static V load(const double* p) noexcept { return _mm512_loadu_pd(p); }
  static void store(double* p, V x) noexcept { _mm512_storeu_pd(p, x); }
  static V add(V a, V b) noexcept { return _mm512_add_pd(a, b); }
  static V sub(V a, V b) noexcept { return _mm512_sub_pd(a, b); }
  static V mul(V a, V b) noexcept { return _mm512_mul_pd(a, b); }
  static V div(V a, V b) noexcept { return _mm512_div_pd(a, b); }
  static V sqrt(V a) noexcept {
    return _mm512_maskz_sqrt_pd(0xFF, a);
  }  // the plain form trips a false uninitialised warning
  static __mmask8 equal(V a, V b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
  static V select(__mmask8 m, V a, V b) noexcept { return _mm512_mask_blend_pd(m, b, a); }
};

}  // namespace

void design_physical_sections_avx512(PhysicalNoiseSpectrum& s, double r, double q, bool range_changed,
                                     std::size_t first) noexcept {
  const std::size_t rest = physical_noise::design_groups<LaneOps, 8>(s, r, q, range_changed, first);
  design_physical_sections(s, r, q, range_changed, rest);
}

}  // namespace tambrelo
