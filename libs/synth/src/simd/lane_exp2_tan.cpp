/*
 * Runs exp2, tan and division over arrays with the kernel built for the SIMD tier the caller
 * names. Each entry point hands its three per-tier functions to for_simd_tier and calls the one
 * chosen on the spans' raw data. The result tells the caller whether a kernel ran: on false
 * nothing has been written to out, so the values must come from elsewhere.
 */
#include "tambrelo/synth/voice/lane_exp2_tan.hpp"

#include <algorithm>
#include <optional>

#include "tambrelo/synth/voice/lane_tier.hpp"

namespace tambrelo {
namespace {

using ArrayFunction = void (*)(const float*, float*, std::size_t) noexcept;

// The shorter span sets the count, so 10 arguments with room for 8 results give a count of 8.
bool apply(std::optional<ArrayFunction> f, std::span<const float> x, std::span<float> out) noexcept {
  if (!f) return false;
  (*f)(x.data(), out.data(), std::min(x.size(), out.size()));
  return true;
}

}  // namespace

bool lane_exp2(SimdTier tier, std::span<const float> x, std::span<float> out) noexcept {
  return apply(for_simd_tier<ArrayFunction>(tier, lane_exp2_sse41, lane_exp2_avx2, lane_exp2_avx512), x, out);
}
bool lane_exp2_float(SimdTier tier, std::span<const float> x, std::span<float> out) noexcept {
  return apply(for_simd_tier<ArrayFunction>(tier, lane_exp2_float_sse41, lane_exp2_float_avx2, lane_exp2_float_avx512),
               x, out);
}
bool lane_exp2_near(SimdTier tier, std::span<const float> x, std::span<const float> centre,
                    std::span<float> out) noexcept {
  using NearFunction = void (*)(const float*, const float*, float*, std::size_t) noexcept;
  const auto f = for_simd_tier<NearFunction>(tier, lane_exp2_near_sse41, lane_exp2_near_avx2, lane_exp2_near_avx512);
  // This signature has a second input, so the check made in apply is repeated here.
  if (!f) return false;
  (*f)(x.data(), centre.data(), out.data(), std::min({x.size(), centre.size(), out.size()}));
  return true;
}
// Nothing checks one_step against the divisor: pass true only for a mantissa of 100 or 12, such as
// 50 or 24.
bool lane_divide(SimdTier tier, std::span<const float> x, float divisor, bool one_step, std::span<float> out) noexcept {
  using DivideFunction = void (*)(const float*, float, bool, float*, std::size_t) noexcept;
  const auto f = for_simd_tier<DivideFunction>(tier, lane_divide_sse41, lane_divide_avx2, lane_divide_avx512);
  if (!f) return false;
  (*f)(x.data(), divisor, one_step, out.data(), std::min(x.size(), out.size()));
  return true;
}
bool lane_tan(SimdTier tier, std::span<const float> x, std::span<float> out) noexcept {
  return apply(for_simd_tier<ArrayFunction>(tier, lane_tan_sse41, lane_tan_avx2, lane_tan_avx512), x, out);
}
bool lane_tan_filter(SimdTier tier, std::span<const float> x, std::span<float> out) noexcept {
  return apply(for_simd_tier<ArrayFunction>(tier, lane_tan_filter_sse41, lane_tan_filter_avx2, lane_tan_filter_avx512),
               x, out);
}

}  // namespace tambrelo
