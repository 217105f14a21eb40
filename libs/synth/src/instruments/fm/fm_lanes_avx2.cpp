// The FM lane kernels of the avx2 tier; this file is compiled for that tier.
#include "instruments/fm/fm_kernel.hpp"

namespace tambrelo {

namespace {
using Wide = simd::FmLanes<simd::D4, simd::F4>;
using Narrow = simd::FmLanes<simd::D2, simd::F4>;
}  // namespace

void render_fm_lanes_avx2(FmLaneBlock* blocks, std::size_t count, FmAlgorithm algorithm, bool feedback,
                          std::size_t frames) noexcept {
  simd::render_fm_blocks<3, Wide, Narrow>(blocks, count, algorithm, feedback, frames);
}

void render_fm_lanes_plain_avx2(FmLaneBlock* blocks, std::size_t count, FmAlgorithm algorithm, bool feedback,
                                std::size_t frames) noexcept {
  simd::render_fm_blocks_plain<Wide>(blocks, count, algorithm, feedback, frames);
}

}  // namespace tambrelo
