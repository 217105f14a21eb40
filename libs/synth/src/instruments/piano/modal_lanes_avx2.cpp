// The modal piano lane kernel of the avx2 tier; this file is compiled for that tier.
#include "instruments/piano/modal_kernel.hpp"

namespace tambrelo {

void render_modal_lanes_avx2(ModalLaneBlock* blocks, std::size_t count, std::size_t frames) noexcept {
  simd::render_modal_blocks<simd::F8, simd::F4>(blocks, count, frames);
}

}  // namespace tambrelo
