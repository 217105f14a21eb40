#include "tambrelo/synth/instruments/string/string_block.hpp"

#include <optional>

#include "instruments/string/string_block_kernel.hpp"
#include "tambrelo/synth/voice/lane_tier.hpp"

namespace tambrelo {

void string_held_scalar(WaveguideRun& string, StringHeldRun& run, const GuitarBodyBlock& body) noexcept {
  string_held_pass<GuitarBodyBlockSums>(string, run, body);
}

// The avx-512 tier takes the avx2 run: while 512-bit operations are in flight
// the processor closes one of the ports that the string's scalar chains need,
// and the run is bound by those ports, not by the body's vectors.
StringHeldStep string_held_step(SimdTier tier) noexcept {
  const std::optional<StringHeldStep> step =
      for_simd_tier<StringHeldStep>(tier, string_held_sse41, string_held_avx2, string_held_avx2);
  return step ? *step : string_held_scalar;
}

void string_held_output_sse2(const float* out, std::size_t n, float g, float pl, float pr, float* left,
                             float* right) noexcept {
  string_held_output<FloatLanes4>(out, n, g, pl, pr, left, right);
}

StringHeldOutputStep string_held_output_step(SimdTier tier) noexcept {
  const std::optional<StringHeldOutputStep> step = for_simd_tier<StringHeldOutputStep>(
      tier, string_held_output_sse2, string_held_output_avx2, string_held_output_avx2);
  return step ? *step : string_held_output_sse2;
}

}  // namespace tambrelo
