// The FM lane kernel of the sse41 tier; this file is compiled for that tier.
#include "instruments/fm/fm_kernel.hpp"

namespace tambrelo {

void render_fm_lanes_sse41(FmLaneBlock* blocks, std::size_t count, FmAlgorithm algorithm, bool feedback,
                           std::size_t frames) noexcept {
  simd::render_fm_blocks<simd::FmLanes<simd::D2, simd::F4>>(blocks, count, algorithm, feedback, frames);
}

}  // namespace tambrelo
