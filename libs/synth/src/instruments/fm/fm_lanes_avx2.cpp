// The FM lane kernel of the avx2 tier; this file is compiled for that tier.
#include "instruments/fm/fm_kernel.hpp"

namespace tambrelo {

void render_fm_lanes_avx2(FmLaneBlock* blocks, std::size_t count, FmAlgorithm algorithm, bool feedback,
                          std::size_t frames) noexcept {
  using Wide = simd::FmLanes<simd::D4, simd::F4>;
  using Narrow = simd::FmLanes<simd::D2, simd::F4>;
  simd::render_fm_blocks<Wide, Narrow>(blocks, count, algorithm, feedback, frames);
}

}  // namespace tambrelo
