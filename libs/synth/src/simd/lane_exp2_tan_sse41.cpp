// The lane exp2, tan and division of the sse41 tier over arrays; this file is compiled for that tier.
#include "simd/divide.hpp"
#include "simd/exp2_tan.hpp"
#include "simd/sine_arrays.hpp"
#include "tambrelo/synth/voice/lane_exp2_tan.hpp"

namespace tambrelo {

void lane_exp2_sse41(const float* x, float* out, std::size_t n) noexcept {
  simd::sine_array<simd::F4>(x, out, n, [](simd::F4 v) { return simd::exp2_f32_lanes(v); });
}
void lane_exp2_float_sse41(const float* x, float* out, std::size_t n) noexcept {
  // One lane with |x| >= 125 sends its whole vector of four through exp2_f32_lanes, so a result's
  // last bits can depend on its neighbours.
  simd::sine_array<simd::F4>(x, out, n, [](simd::F4 v) { return simd::exp2_float_lanes(v); });
}
void lane_exp2_near_sse41(const float* x, const float* centre, float* out, std::size_t n) noexcept {
  // Each x must lie within 1/11 of the centre at the same index; the kernel does not test this.
  simd::exp2_near_array<simd::F4>(x, centre, out, n);
}
void lane_tan_sse41(const float* x, float* out, std::size_t n) noexcept {
  simd::sine_array<simd::F4>(x, out, n, [](simd::F4 v) { return simd::tan_f32_lanes(v); });
}

void lane_tan_filter_sse41(const float* x, float* out, std::size_t n) noexcept {
  // The range check stays on here, since kChecked keeps its default.
  simd::sine_array<simd::F4>(x, out, n, [](simd::F4 v) { return simd::tan_filter_lanes(v); });
}
void lane_divide_sse41(const float* x, float divisor, bool one_step, float* out, std::size_t n) noexcept {
  // Built once for the whole array; without __FMA__ its steps are 0, whatever one_step says, and
  // each vector is divided.
  const auto d = simd::LaneDivisor<simd::F4>::of(divisor, one_step);
  simd::sine_array<simd::F4>(x, out, n, [&d](simd::F4 v) { return simd::divided(v, d); });
}

}  // namespace tambrelo
