// The sampler lane kernel of the sse41 tier; this file is compiled for that tier.
#include "instruments/sampler/sampler_kernel.hpp"

namespace tambrelo {

void render_sampler_lanes_sse41(SamplerLaneBlock* blocks, std::size_t count, const SamplerLaneSettings& settings,
                                std::size_t frames) noexcept {
  for (std::size_t b = 0; b < count; ++b) simd::render_sampler_block<simd::F4>(blocks[b], settings, frames);
}

}  // namespace tambrelo
