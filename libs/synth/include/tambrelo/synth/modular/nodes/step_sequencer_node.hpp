#pragma once
// The step sequencer: up to 32 pitch offsets stepped by its own clock (a
// compensated phase counting Hz up to the sample rate) or by rising edges of
// input 0, with a gate of adjustable length. Input 1 runs it. Taps: 0 the
// current step's pitch offset, 1 the gate. Audio thread.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tambrelo {

inline constexpr std::size_t kStepSequencerInputs = 2;
inline constexpr std::size_t kStepSequencerTaps = 2;
inline constexpr std::size_t kStepSequencerHeadControls = 3;  // clock, steps, gate fraction

struct StepSequencerValue {
  float pitch_offset = 0.0f;
  float gate = 0.0f;
};

struct StepSequencerNode {
  double phase = 0.0;
  double compensation = 0.0;
  std::uint64_t step = 0;
  std::uint8_t clock_latch = 0;
  std::uint8_t started = 0;  // an external edge has played step 0

  // One sample; `external_clock`: the node's clock source is input 0.
  StepSequencerValue tick(std::span<const float> inputs, std::span<const float> controls, bool external_clock,
                          float sample_rate) noexcept;
  // Every note start and the voice reset: as built.
  void restart() noexcept { *this = StepSequencerNode{}; }
};

}  // namespace tambrelo
