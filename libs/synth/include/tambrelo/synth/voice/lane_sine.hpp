#pragma once
// The sines the lane kernels of each SIMD tier evaluate, applied to arrays, so
// that their accuracy can be checked on its own: the double sine of the FM
// kernel and the float sine of the additive kernel. Both return false and
// write nothing for the scalar tier, whose voices call the C library.

#include <cstddef>
#include <span>

#include "tambrelo/base/cpu_features.hpp"

namespace tambrelo {

// out[i] = sin(x[i]) for min(x.size(), out.size()) entries.
bool lane_sine(SimdTier tier, std::span<const double> x, std::span<double> out) noexcept;
bool lane_sine(SimdTier tier, std::span<const float> x, std::span<float> out) noexcept;

// Per tier, in their own files.
void lane_sine_sse41(const double* x, double* out, std::size_t n) noexcept;
void lane_sine_avx2(const double* x, double* out, std::size_t n) noexcept;
void lane_sine_avx512(const double* x, double* out, std::size_t n) noexcept;
void lane_sine_sse41(const float* x, float* out, std::size_t n) noexcept;
void lane_sine_avx2(const float* x, float* out, std::size_t n) noexcept;
void lane_sine_avx512(const float* x, float* out, std::size_t n) noexcept;

}  // namespace tambrelo
