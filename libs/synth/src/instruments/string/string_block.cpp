#include "tambrelo/synth/instruments/string/string_block.hpp"

#include <optional>

#include "instruments/string/string_block_kernel.hpp"
#include "tambrelo/synth/voice/lane_tier.hpp"

namespace tambrelo {

void string_held_scalar(WaveguideRun& string, StringHeldRun& run, const GuitarBodyBlock& body) noexcept {
  string_held_pass<GuitarBodyBlockSums>(string, run, body);
}

StringHeldStep string_held_step(SimdTier tier) noexcept {
  const std::optional<StringHeldStep> step =
      for_simd_tier<StringHeldStep>(tier, string_held_sse41, string_held_avx2, string_held_avx512);
  return step ? *step : string_held_scalar;
}

}  // namespace tambrelo
