// The lane sines of the avx512 tier over arrays; this file is compiled for that tier.
#include "simd/sine_arrays.hpp"
#include "tambrelo/synth/voice/lane_sine.hpp"

namespace tambrelo {

void lane_sine_avx512(const double* x, double* out, std::size_t n) noexcept {
  simd::sine_f64_array<simd::D8>(x, out, n);
}
void lane_sine_avx512(const float* x, float* out, std::size_t n) noexcept {
  simd::sine_f32_array<simd::F16>(x, out, n);
}

}  // namespace tambrelo
