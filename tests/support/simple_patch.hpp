#pragma once
// The simple patch: a saw and a pulse 5 cents above it at the voice pitch,
// mixed, through a low-pass filter into the output node on both channels,
// under the voice's amplitude envelope, in binary32 or binary64. The tests
// hear it and the benchmarks time it.

#include <cstdint>

#include "support/program_builder.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"

namespace tambrelo::test {

inline constexpr float kSimplePatchCutoffHz = 2000.0f;
inline constexpr float kSimplePatchResonance = 0.3f;
inline constexpr float kSimplePatchDetuneCents = 5.0f;
// Each oscillator's share in the mixer.
inline constexpr float kSimplePatchMix = 0.5f;

// Attack 5 ms, decay 150 ms, sustain 0.7, release 250 ms; `rate_class` 0, 1
// or 2 runs 1, 2 or 4 substeps per frame.
ModularProgram simple_patch_program(std::uint8_t rate_class = 0,
                                    ControlPrecision precision = ControlPrecision::Binary32);
// The same patch before it is built, for variants (other values, macros, a
// mono mode) that keep its nodes.
ProgramBuilder simple_patch_builder(std::uint8_t rate_class = 0,
                                    ControlPrecision precision = ControlPrecision::Binary32);

}  // namespace tambrelo::test
