#pragma once
// The sequential switch: a clock steps through the active stages forward, in
// reverse or back and forth, a reset edge returns to the reset stage and a
// connected select input picks the stage; the output passes the current
// stage's input through its signed gain. Inputs: 0 clock, 1 reset, 2 run, 3
// select, 4 + k stage k. Taps: 0 output, 1 stage, 2 changed, 3 wrapped, 4 + k
// stage k's gate. Audio thread, but for construction.

#include <cstddef>
#include <cstdint>
#include <span>

#include "tambrelo/synth/modular/modular_program.hpp"

namespace tambrelo {

inline constexpr std::size_t kMaxSwitchStages = 16;
inline constexpr std::size_t kSwitchHeadInputs = 4;
inline constexpr std::size_t kSwitchHeadTaps = 4;
inline constexpr std::size_t kSwitchHeadControls = 8;
inline constexpr std::size_t kSwitchResetOnNote = 5;

constexpr std::size_t switch_inputs(std::size_t stages) noexcept { return kSwitchHeadInputs + stages; }
constexpr std::size_t switch_taps(std::size_t stages) noexcept { return kSwitchHeadTaps + stages; }

// Controls 0..4 as the switch reads them.
struct SequentialSwitchControls {
  std::uint8_t active_stages = 1;
  std::uint8_t reset_stage = 0;
  std::uint8_t direction = 0;  // 0 forward, 1 reverse, 2 ping-pong
  float threshold = 0.5f;
  float width = 0.0f;

  static SequentialSwitchControls from_binary32(std::span<const float> controls) noexcept;
  static SequentialSwitchControls from_binary64(std::span<const double> controls) noexcept;
};

// One evaluation's inputs, in either width.
template <class T>
struct SwitchInput {
  T clock = T(0);
  T reset = T(0);
  bool run = true;
  T select = T(0);
};

struct SwitchStep {
  std::uint8_t stage = 0;
  bool changed = false;
  bool wrapped = false;
  bool running = false;
};

struct SequentialSwitch {
  bool upward = true;  // ping-pong
  std::uint8_t stage = 0;
  std::uint8_t count = 1;  // effective stage count
  float threshold = 0.5f;
  float width = 0.0f;
  std::uint8_t active_stages = 1;
  std::uint8_t reset_stage = 0;
  std::uint8_t direction = 0;
  std::uint8_t clock_latch = 0;
  std::uint8_t reset_latch = 0;
  bool clock_connected = false;
  bool reset_connected = false;
  bool select_connected = false;

  // At stage 0, the connections of inputs 0, 1 and 3 from the input list.
  static SequentialSwitch make(const SequentialSwitchControls& controls, std::span<const InputSlot> inputs) noexcept;
  // The controls sanitised into the state: threshold, width, stage count,
  // reset stage and direction.
  void apply(const SequentialSwitchControls& controls) noexcept;
  // The note-start and voice reset: controls again, the reset stage, moving
  // up, latches low.
  void restart(const SequentialSwitchControls& controls) noexcept;

  SwitchStep step(const SwitchInput<float>& input) noexcept;
  SwitchStep step_wide(const SwitchInput<double>& input) noexcept;

 private:
  template <class T>
  SwitchStep run_step(const SwitchInput<T>& input) noexcept;
};

struct SequentialSwitchNode {
  // Binary32 inputs, controls and taps.
  static void tick(SequentialSwitch& s, std::span<const float> inputs, std::span<const float> controls,
                   std::span<float> taps) noexcept;
  // The binary64 signal law, with controls of either width.
  static void tick_wide(SequentialSwitch& s, std::span<const double> inputs, std::span<const double> controls,
                        std::span<double> taps) noexcept;
  static void tick_wide(SequentialSwitch& s, std::span<const double> inputs, std::span<const float> controls,
                        std::span<double> taps) noexcept;
};

}  // namespace tambrelo
