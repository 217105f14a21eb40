#pragma once
// The binary64 control-rate value states: a sample and hold, a
// sample-and-hold bank, a sequential switch or a unit delay under the
// binary64 signal law, run only by the binary64 dispatch. The small variants
// live in the node row; the bank's block is the node's box, which this state
// points into. Audio thread, but for construction.

#include <cstdint>
#include <memory>
#include <span>

#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/nodes/sequential_switch_node.hpp"

namespace tambrelo {

struct BoxedNodeState;
struct NodeControls;
struct WideHoldBankBlock;

struct WideValueState {
  enum class Variant : std::uint8_t { SampleHold = 0, SampleHoldBank = 1, SequentialSwitch = 2, UnitDelay = 3 };

  Variant variant = Variant::UnitDelay;
  std::uint8_t latch = 0;             // sample and hold: the trigger was high
  double value = 0.0;                 // sample and hold: the held value; unit delay: the delayed one
  SequentialSwitch switch_state{};    // sequential switch
  WideHoldBankBlock* bank = nullptr;  // the bank's block, owned by the node's box

  // The state of `kind` with its connection flags from the input list; the
  // bank's block is made into `box`. Another kind stops the program.
  static WideValueState make(const NodeKind& kind, std::span<const float> controls, std::span<const InputSlot> inputs,
                             std::unique_ptr<BoxedNodeState>& box);

  // One sample with binary64 or binary32 controls.
  void tick_wide(std::span<const double> inputs, std::span<const double> controls, std::span<double> taps) noexcept;
  void tick(std::span<const double> inputs, std::span<const float> controls, std::span<double> taps) noexcept;
  // The voice reset, whatever the reset controls say.
  void reset_on_note(std::span<const float> controls) noexcept;
  void reset_on_note_wide(std::span<const double> controls) noexcept;
  // The note start: the bank and the switch reset when their reset-on-note
  // control is on.
  void reset_if_requested(const NodeControls& controls) noexcept;
  // From an equally built twin; another variant stops the program.
  void copy_state_from(const WideValueState& twin) noexcept;

 private:
  template <class Control>
  void tick_with(std::span<const double> inputs, std::span<const Control> controls, std::span<double> taps) noexcept;
  template <class Control>
  void reset_with(std::span<const Control> controls) noexcept;
};

}  // namespace tambrelo
