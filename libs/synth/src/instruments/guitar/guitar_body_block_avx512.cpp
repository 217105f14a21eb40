// The body's block step of the avx512 tier; this file is compiled for that tier.
#include "instruments/guitar/guitar_body_block_kernel.hpp"

namespace tambrelo {

void guitar_body_block_avx512(const GuitarBodyBlock& block, const float* x, float* states, float* y) noexcept {
  simd::body_block<simd::F16>(block, x, states, y);
}

}  // namespace tambrelo
