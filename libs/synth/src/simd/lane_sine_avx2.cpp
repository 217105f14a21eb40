// The lane sines of the avx2 tier over arrays; this file is compiled for that tier.
#include "simd/sine_arrays.hpp"
#include "tambrelo/synth/voice/lane_sine.hpp"

namespace tambrelo {

void lane_sine_avx2(const double* x, double* out, std::size_t n) noexcept { simd::sine_f64_array<simd::D4>(x, out, n); }
void lane_sine_avx2(const float* x, float* out, std::size_t n) noexcept { simd::sine_f32_array<simd::F8>(x, out, n); }

}  // namespace tambrelo
