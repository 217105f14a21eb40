// The subtractive lane kernel of the avx512 tier; this file is compiled for that tier.
#include "instruments/subtractive/subtractive_kernel.hpp"

namespace tambrelo {

void render_subtractive_lanes_avx512(SubtractiveLaneBlock* blocks, std::size_t count,
                                     const SubtractiveLaneSettings& settings, std::size_t frames) noexcept {
  simd::render_subtractive_blocks<simd::F16, simd::F8, simd::F4>(blocks, count, settings, frames);
}

}  // namespace tambrelo
