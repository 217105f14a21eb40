// The FM lane kernel of the avx512 tier; this file is compiled for that tier.
#include "instruments/fm/fm_kernel.hpp"

namespace tambrelo {

void render_fm_lanes_avx512(FmLaneBlock* blocks, std::size_t count, FmAlgorithm algorithm, bool feedback,
                            std::size_t frames) noexcept {
  simd::render_fm_blocks<simd::D8, simd::F8>(blocks, count, algorithm, feedback, frames);
}

}  // namespace tambrelo
