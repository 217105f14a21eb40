// The FM lane kernels of the avx512 tier; this file is compiled for that tier.
#include "instruments/fm/fm_kernel.hpp"

namespace tambrelo {

namespace {
using Wide = simd::FmLanes<simd::D8, simd::F8>;
using Narrow = simd::FmLanes<simd::D4, simd::F4>;
}  // namespace

void render_fm_lanes_avx512(FmLaneBlock* blocks, std::size_t count, FmAlgorithm algorithm, bool feedback,
                            std::size_t frames) noexcept {
  simd::render_fm_blocks<4, Wide, Narrow>(blocks, count, algorithm, feedback, frames);
}

void render_fm_lanes_plain_avx512(FmLaneBlock* blocks, std::size_t count, FmAlgorithm algorithm, bool feedback,
                                  std::size_t frames) noexcept {
  simd::render_fm_blocks_plain<Wide>(blocks, count, algorithm, feedback, frames);
}

}  // namespace tambrelo
