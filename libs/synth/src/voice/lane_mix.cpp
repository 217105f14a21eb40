#include "tambrelo/synth/voice/lane_mix.hpp"

namespace tambrelo {

void add_lanes_in_order(std::span<float> into, std::span<const float* const> outputs, std::size_t stride) noexcept {
  for (std::size_t j = 0; j < into.size(); ++j) {
    float sum = into[j];
    for (const float* block : outputs) {
      const float* lanes = block + j * stride;
      for (std::size_t l = 0; l < stride; ++l) sum += lanes[l];
    }
    into[j] = sum;
  }
}

}  // namespace tambrelo
