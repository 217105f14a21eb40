#pragma once
// The control sequencer: up to 32 steps of three value rows, each step with
// its own duration multiplier, gate fraction and mode (normal, skip, stop),
// stepped by an internal rate clock (a compensated phase counting Hz up to
// the step length) or by an external clock, forward, in reverse or back and
// forth, once or in a loop, with reset, start, stop, select and per-step jump
// inputs. Inputs: 0 clock, 1 reset, 2 run, 3 select, 4 rate offset (Hz), 5
// start, 6 stop, 7 + k jump to step k. Taps: 0..2 the rows, 3 step, 4 gate, 5
// entered, 6 wrapped, 7 not running, 8 phase in the step, 9 ended, 10 + k step
// k's gate. Audio thread, but for construction.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/nodes/node_state.hpp"

namespace tambrelo {

inline constexpr std::size_t kMaxSequencerSteps = 32;
inline constexpr std::size_t kSequencerHeadInputs = 7;
inline constexpr std::size_t kSequencerHeadTaps = 10;
inline constexpr std::size_t kSequencerHeadControls = 14;
inline constexpr std::size_t kSequencerStepControls = 6;
inline constexpr std::size_t kSequencerResetOnNote = 6;

constexpr std::size_t sequencer_inputs(std::size_t steps) noexcept { return kSequencerHeadInputs + steps; }
constexpr std::size_t sequencer_taps(std::size_t steps) noexcept { return kSequencerHeadTaps + steps; }

struct ControlSequencerSettings {
  float rate = 4.0f;
  float threshold = 0.5f;
  float width = 0.0f;
  std::uint8_t active_steps = 1;
  std::uint8_t reset_step = 0;
  std::uint8_t direction = 0;  // 0 forward, 1 reverse, 2 ping-pong
  bool loop = true;

  static ControlSequencerSettings from_controls(std::span<const float> controls) noexcept;
};

struct SequencerStep {
  std::array<float, 3> rows{};
  float multiplier = 1.0f;
  float gate_fraction = 0.5f;
  std::uint8_t mode = 0;  // 0 normal, 1 skip, 2 stop
};

struct SequencerInput {
  float clock = 0.0f;
  float reset = 0.0f;
  bool run = false;
  float select = 0.0f;
  float rate_offset = 0.0f;
  float start = 0.0f;
  float stop = 0.0f;
  std::array<float, kMaxSequencerSteps> jump{};
};

struct SequencerOutput {
  std::array<float, 3> rows{};
  float phase_fraction = 0.0f;
  std::uint8_t step = 0;
  bool gate = false;
  bool entered = false;
  bool wrapped = false;
  bool ended = false;
  bool running = false;
};

struct ControlSequencer {
  enum StopState : std::uint8_t { kRunning = 0, kStopped = 1, kHalted = 2, kEnded = 3, kUnplayable = 4 };

  double base_length = 48000.0;
  double length = 48000.0;
  double phase = 0.0;
  double compensation = 0.0;
  float rate = 4.0f;
  float threshold = 0.5f;
  float width = 0.0f;
  std::uint8_t active_steps = 1;
  std::uint8_t reset_step = 0;
  std::uint8_t direction = 0;
  bool loop = true;
  std::uint8_t stop_state = kRunning;
  std::uint8_t latched_mode = 0;
  std::uint8_t clock_latch = 0;
  std::uint8_t reset_latch = 0;
  std::uint8_t start_latch = 0;
  std::uint8_t stop_latch = 0;
  std::array<std::uint8_t, kMaxSequencerSteps> jump_latch{};
  bool upward = true;
  std::uint8_t current = 0;
  std::uint8_t count = 1;
  bool has_step = false;
  bool running = true;
  bool entered = false;
  bool wrapped = false;
  bool ended = false;
  std::uint8_t steps = 1;  // the kind's step count
  std::array<SequencerStep, kMaxSequencerSteps> step{};
  // Fixed when the node is built: inputs 0, 1, 3, 5, 6 and 7 + k.
  bool clock_connected = false;
  bool reset_connected = false;
  bool select_connected = false;
  bool start_connected = false;
  bool stop_connected = false;
  std::array<bool, kMaxSequencerSteps> jump_connected{};

  // The settings sanitised into the state.
  void apply(const ControlSequencerSettings& settings) noexcept;
  // As built: at the reset step, moving up, running but with no step yet.
  void restart(const ControlSequencerSettings& settings) noexcept;
  SequencerOutput process(const SequencerInput& input) noexcept;
  // To the next step by direction and traversal.
  void advance(bool by_internal_clock) noexcept;
  // From the reset step.
  void start() noexcept;
  // Enters step k, passing over skip steps.
  void enter_step(std::uint8_t k, bool by_internal_clock) noexcept;
};

struct ControlSequencerNode : BoxedNodeState {
  ControlSequencer sequencer;

  ControlSequencerNode(float sample_rate, std::uint8_t steps, std::span<const float> controls,
                       std::span<const InputSlot> inputs) noexcept;
  void tick(std::span<const float> inputs, std::span<const float> controls, std::span<float> taps) noexcept;
};

}  // namespace tambrelo
