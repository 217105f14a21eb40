/*
 * Adds the lane samples of several output blocks into one buffer, through a SIMD kernel when the
 * tier yields one and through the scalar loop otherwise.
 */
#include "tambrelo/synth/voice/lane_mix.hpp"

#include <optional>

#include "tambrelo/synth/voice/lane_tier.hpp"

namespace tambrelo {

void add_lanes_in_order_scalar(std::span<float> into, std::span<const LaneOutput> outputs,
                               std::size_t first_frame) noexcept {
  for (std::size_t j = first_frame; j < into.size(); ++j) {
    // The sum starts from what the buffer already holds, then takes blocks and lanes in order.
    // Float addition is not associative, so reordering either loop can change the result.
    float sum = into[j];
    for (const LaneOutput& block : outputs) {
      const float* lanes = block.frames + j * kLaneRow;
      for (std::size_t l = 0; l < block.lanes; ++l) sum += lanes[l];
    }
    into[j] = sum;
  }
}

void add_lanes_in_order(SimdTier tier, std::span<float> into, std::span<const LaneOutput> outputs) noexcept {
  using Mix = void (*)(std::span<float>, std::span<const LaneOutput>) noexcept;
  const std::optional<Mix> mix =
      for_simd_tier<Mix>(tier, add_lanes_in_order_sse41, add_lanes_in_order_avx2, add_lanes_in_order_avx512);
  if (mix) {
    (*mix)(into, outputs);
  } else {
    add_lanes_in_order_scalar(into, outputs);
  }
}

}  // namespace tambrelo
