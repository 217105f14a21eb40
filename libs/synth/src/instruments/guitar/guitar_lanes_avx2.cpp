// The guitar lane kernel of the avx2 tier; this file is compiled for that tier.
#include "instruments/guitar/guitar_kernel.hpp"

namespace tambrelo {

void render_guitar_lanes_avx2(GuitarLaneBlock* blocks, std::size_t count, const GuitarLaneSettings& settings,
                              std::size_t frames) noexcept {
  simd::render_guitar_lanes<simd::F8>(blocks, count, settings, frames);
}

}  // namespace tambrelo
