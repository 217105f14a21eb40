/*
 * Refills a tuning cache with a semitone offset's bits and frequency factor; 12 gives 2.0.
 */
#include "tambrelo/synth/modular/tuning.hpp"

#include <cmath>

namespace tambrelo {

void Tuning::refresh(TuningCache& cache, float s) noexcept {
  cache.semitone_bits = std::bit_cast<std::uint32_t>(s);
  cache.factor = std::exp2(s / 12.0f);
}

}  // namespace tambrelo
