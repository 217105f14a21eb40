// The additive lane kernel of the avx512 tier; this file is compiled for that tier.
#include "instruments/additive/additive_kernel.hpp"

namespace tambrelo {

void render_additive_lanes_avx512(AdditiveLaneBlock* blocks, std::size_t count, std::size_t frames) noexcept {
  simd::render_additive_blocks<2, simd::F16, simd::F8, simd::F4>(blocks, count, frames);
}

}  // namespace tambrelo
