#include "tambrelo/synth/instruments/string/string_block.hpp"

#include <optional>

#include "instruments/string/string_block_kernel.hpp"
#include "tambrelo/synth/voice/lane_tier.hpp"

namespace tambrelo {

void string_block_scalar(WaveguideRun& string, StringBlock& block, const GuitarBodyBlock& body) noexcept {
  string_block_pass<GuitarBodyBlockSums>(string, block, body);
}

StringBlockStep string_block_step(SimdTier tier) noexcept {
  const std::optional<StringBlockStep> step =
      for_simd_tier<StringBlockStep>(tier, string_block_sse41, string_block_avx2, string_block_avx512);
  return step ? *step : string_block_scalar;
}

}  // namespace tambrelo
