// The additive lane kernel of the avx2 tier; this file is compiled for that tier.
#include "instruments/additive/additive_kernel.hpp"
#include "simd/sine_arrays.hpp"

namespace tambrelo {

void render_additive_lanes_avx2(AdditiveLaneBlock* blocks, std::size_t count, std::size_t frames) noexcept {
  simd::render_additive_blocks<2, simd::F8, simd::F4>(blocks, count, frames);
}

void additive_lane_sine_avx2(const float* x, float* out, std::size_t n) noexcept {
  simd::sine_array<simd::F8>(x, out, n, [](simd::F8 v) { return simd::sin_in_floats(v); });
}

}  // namespace tambrelo
