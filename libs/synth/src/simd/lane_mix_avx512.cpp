// The lane mix of the avx512 tier; this file is compiled for that tier.
#include "simd/lane_mix_kernel.hpp"

namespace tambrelo {

void add_lanes_in_order_avx512(std::span<float> into, std::span<const LaneOutput> outputs) noexcept {
  simd::add_lanes_in_tiles<simd::F16>(into, outputs);
}

}  // namespace tambrelo
