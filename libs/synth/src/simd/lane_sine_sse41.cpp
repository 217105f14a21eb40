// The lane sines of the sse41 tier over arrays; this file is compiled for that tier.
#include "simd/sine_arrays.hpp"
#include "tambrelo/synth/voice/lane_sine.hpp"

namespace tambrelo {

void lane_sine_sse41(const double* x, double* out, std::size_t n) noexcept {
  simd::sine_f64_array<simd::D2>(x, out, n);
}
void lane_sine_sse41(const float* x, float* out, std::size_t n) noexcept { simd::sine_f32_array<simd::F4>(x, out, n); }

}  // namespace tambrelo
