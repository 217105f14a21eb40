#pragma once
// The 32-to-1 decimator of a reconstructed oscillator: four half-band stages
// and a 129-tap low-pass at the 2-times rate, checked for finiteness after
// every stage. Audio thread; no allocation.

#include <array>
#include <cstdint>
#include <span>

#include <tl/expected.hpp>

#include "tambrelo/synth/phase_reconstruction/decimator_kernels.hpp"
#include "tambrelo/synth/phase_reconstruction/halfband_stage.hpp"
#include "tambrelo/synth/phase_reconstruction/phase_return_failure.hpp"

namespace tambrelo::reconstruction {

struct DecimatorState {
  std::array<HalfbandStage, 4> stages{};
  // The 2-times-rate values, stored twice (positions p and p + 256).
  std::array<double, 512> final_ring{};
  std::uint64_t final_index = 0;  // position of the newest value, 0..255
};
static_assert(sizeof(DecimatorState) == 9256);

// The symmetric low-pass on 129 values, oldest first.
double lowpass129_dot(SimdTier tier, const std::array<double, 65>& taps, std::span<const double, 129> window) noexcept;

// One output sample from 32 values in time order. A failure names the check;
// stages already run stay advanced (callers work on a copy), except that a bad
// input changes nothing.
tl::expected<double, PhaseReturnFailure> decimate32(DecimatorState& state, const DecimatorKernels& kernels,
                                                    std::span<const double, 32> values) noexcept;

// The window of the low-pass after the final ring's index moved.
std::span<const double, 129> final_window(const DecimatorState& state) noexcept;

}  // namespace tambrelo::reconstruction
