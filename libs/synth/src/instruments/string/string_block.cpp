#include "tambrelo/synth/instruments/string/string_block.hpp"

#include <algorithm>
#include <optional>

#include "instruments/string/string_block_kernel.hpp"
#include "tambrelo/synth/voice/lane_tier.hpp"

namespace tambrelo {

namespace {

// One row of StringHeldBody from a row of each of `block`'s two tables: the
// states 0..9 from `states`, the outputs 0..15 from `outputs`.
void lay_out_row(const float* states, const float* outputs, float* row) noexcept {
  constexpr std::size_t kStates = 8, kLower = 2;
  std::fill(row, row + StringHeldBody::kLanes, 0.0f);
  std::copy(states, states + kStates, row);
  std::copy(states + kStates, states + kGuitarBodyStates, row + 8);
  std::copy(outputs + kGuitarBodyStates, outputs + GuitarBodyBlock::kFrames, row + 8 + 2);
  std::copy(outputs + kLower, outputs + kGuitarBodyStates, row + 16);
  std::copy(outputs, outputs + kLower, row + 24);
}

}  // namespace

void lay_out_held_body(const GuitarBodyBlock& block, StringHeldBody& lanes) noexcept {
  for (std::size_t i = 0; i < GuitarBodyBlock::kFrames; ++i) {
    lay_out_row(block.state_from_input[i], block.output_from_input[i], lanes.from_input[i]);
  }
  for (std::size_t c = 0; c < kGuitarBodyStates; ++c) {
    lay_out_row(block.state_from_state[c], block.output_from_state[c], lanes.from_state[c]);
  }
}

void string_held_scalar(WaveguideRun& string, StringHeldRun& run, const GuitarBodyBlock& body,
                        const StringHeldBody& /*lanes*/) noexcept {
  string_held_pass<GuitarBodyBlockSums>(string, run, body);
}

// The avx-512 tier takes the avx2 run's 256-bit vectors: while 512-bit
// operations are in flight the processor closes one of the ports that the
// string's scalar chains need, and the run is bound by those ports, not by the
// body's vectors. Where the processor has the avx-512 forms of the 256-bit
// operations the run takes them for their 32 registers (no value spilled).
StringHeldStep string_held_step(SimdTier tier) noexcept {
  if (tier == SimdTier::Avx512 && cpu_features().avx512vl) return string_held_avx512;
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
