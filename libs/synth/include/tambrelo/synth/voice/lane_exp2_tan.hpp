#pragma once
// The exp2, tan and division the subtractive lane kernels of each SIMD tier
// evaluate, applied to arrays of floats, so that their accuracy can be
// checked on its own. All return false and write nothing for the scalar tier,
// whose voices call the C library and divide.

#include <cstddef>
#include <span>

#include "tambrelo/base/cpu_features.hpp"

namespace tambrelo {

// out[i] = exp2(x[i]) or tan(x[i]) for min(x.size(), out.size()) entries.
bool lane_exp2(SimdTier tier, std::span<const float> x, std::span<float> out) noexcept;
bool lane_tan(SimdTier tier, std::span<const float> x, std::span<float> out) noexcept;
// out[i] = exp2(x[i]) through the form in floats (the moving cutoff's).
bool lane_exp2_float(SimdTier tier, std::span<const float> x, std::span<float> out) noexcept;
// out[i] = tan(x[i]) through the filter's form for 0 .. 1.5.
bool lane_tan_filter(SimdTier tier, std::span<const float> x, std::span<float> out) noexcept;
// out[i] = exp2(x[i]) through the form for arguments within 1/11 of centre[i]
// (a pitch under vibrato near the pitch without it), for the shortest span.
bool lane_exp2_near(SimdTier tier, std::span<const float> x, std::span<const float> centre,
                    std::span<float> out) noexcept;
// out[i] = x[i] / divisor through the division by a divisor fixed ahead,
// with one remainder step (`one_step`, for 100 and 12) or two.
bool lane_divide(SimdTier tier, std::span<const float> x, float divisor, bool one_step, std::span<float> out) noexcept;

// Per tier, in their own files.
void lane_exp2_sse41(const float* x, float* out, std::size_t n) noexcept;
void lane_exp2_avx2(const float* x, float* out, std::size_t n) noexcept;
void lane_exp2_avx512(const float* x, float* out, std::size_t n) noexcept;
void lane_exp2_float_sse41(const float* x, float* out, std::size_t n) noexcept;
void lane_exp2_float_avx2(const float* x, float* out, std::size_t n) noexcept;
void lane_exp2_float_avx512(const float* x, float* out, std::size_t n) noexcept;
void lane_exp2_near_sse41(const float* x, const float* centre, float* out, std::size_t n) noexcept;
void lane_exp2_near_avx2(const float* x, const float* centre, float* out, std::size_t n) noexcept;
void lane_exp2_near_avx512(const float* x, const float* centre, float* out, std::size_t n) noexcept;
void lane_tan_sse41(const float* x, float* out, std::size_t n) noexcept;
void lane_tan_avx2(const float* x, float* out, std::size_t n) noexcept;
void lane_tan_avx512(const float* x, float* out, std::size_t n) noexcept;
void lane_tan_filter_sse41(const float* x, float* out, std::size_t n) noexcept;
void lane_tan_filter_avx2(const float* x, float* out, std::size_t n) noexcept;
void lane_tan_filter_avx512(const float* x, float* out, std::size_t n) noexcept;
void lane_divide_sse41(const float* x, float divisor, bool one_step, float* out, std::size_t n) noexcept;
void lane_divide_avx2(const float* x, float divisor, bool one_step, float* out, std::size_t n) noexcept;
void lane_divide_avx512(const float* x, float divisor, bool one_step, float* out, std::size_t n) noexcept;

}  // namespace tambrelo
