// The guitar lane kernel of the sse41 tier; this file is compiled for that tier.
#include "instruments/guitar/guitar_kernel.hpp"

namespace tambrelo {

void render_guitar_lanes_sse41(GuitarLaneBlock* blocks, std::size_t count, const GuitarLaneSettings& settings,
                               std::size_t frames) noexcept {
  simd::render_guitar_lanes<simd::F4>(blocks, count, settings, frames);
}

}  // namespace tambrelo
