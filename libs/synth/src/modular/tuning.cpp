#include "tambrelo/synth/modular/tuning.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

float Tuning::frequency_hz(TuningCache& cache, std::span<const float> inputs,
                           std::span<const float> controls) noexcept {
  TAMBRELO_INVARIANT(inputs.size() >= 3 && controls.size() >= 3, "index out of bounds");
  // 1.
  const float s = std::clamp((controls[2] / 100.0f + controls[1]) + inputs[1], -192.0f, 192.0f);
  // 2.
  const auto bits = std::bit_cast<std::uint32_t>(s);
  if (bits != cache.semitone_bits) {
    cache.semitone_bits = bits;
    cache.factor = std::exp2(s / 12.0f);
  }
  // 3.
  return inputs[2] + (inputs[0] * controls[0]) * cache.factor;
}

}  // namespace tambrelo
