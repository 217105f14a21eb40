/*
 * Keeps the state of four node kinds that store or route double-precision values: sample and hold,
 * a bank of holds, a sequential switch and a unit delay. make fixes the variant, and tick, reset
 * and copy then branch on it. Samples are doubles throughout, while controls may be float or
 * double; thin public methods forward both widths to one shared template.
 */
#include "tambrelo/synth/modular/nodes/wide_value_state.hpp"

#include <cmath>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/modular/nodes/node_lifecycle.hpp"
#include "tambrelo/synth/modular/nodes/sample_hold_bank_node.hpp"

namespace tambrelo {

namespace {

// The column of the bank's reset switch, which is the single head row of its list in the parameter
// catalogue.
constexpr std::size_t kBankResetOnNote = 0;

// The two overloads let reset_with pass either control width without a branch of its own.
SequentialSwitchControls switch_controls(std::span<const float> c) noexcept {
  return SequentialSwitchControls::from_binary32(c);
}
SequentialSwitchControls switch_controls(std::span<const double> c) noexcept {
  return SequentialSwitchControls::from_binary64(c);
}

// The bank's stored inputs and outputs cleared, capture enabled, not started.
void clear_bank(WideHoldBankBlock& block) noexcept {
  block.bank.clear();
  block.input = HoldBankInput<double>{};
}

}  // namespace

WideValueState WideValueState::make(const NodeKind& kind, std::span<const float> controls,
                                    std::span<const InputSlot> inputs, std::unique_ptr<BoxedNodeState>& box) {
  WideValueState s;
  if (kind.get_if<NodeKind::SampleHold>() != nullptr) {
    s.variant = Variant::SampleHold;
  } else if (const auto* bank = kind.get_if<NodeKind::SampleHoldBank>()) {
    s.variant = Variant::SampleHoldBank;
    auto block = std::make_unique<WideHoldBankBlock>(bank->channels, inputs);
    // The state holds a plain pointer while box owns the block, so box must outlive the state. The
    // other kinds leave box untouched.
    s.bank = block.get();
    box = std::move(block);
  } else if (kind.get_if<NodeKind::SequentialSwitch>() != nullptr) {
    s.variant = Variant::SequentialSwitch;
    s.switch_state = SequentialSwitch::make(SequentialSwitchControls::from_binary32(controls), inputs);
    s.switch_state.restart(SequentialSwitchControls::from_binary32(controls));
  } else if (kind.get_if<NodeKind::UnitDelay>() != nullptr) {
    s.variant = Variant::UnitDelay;
  } else {
    stop_program("compiled wide value family");
  }
  return s;
}

template <class Control>
void WideValueState::tick_with(std::span<const double> inputs, std::span<const Control> controls,
                               std::span<double> taps) noexcept {
  switch (variant) {
    case Variant::SampleHold: {
      TAMBRELO_INVARIANT(inputs.size() >= 2 && !taps.empty(), "index out of bounds");
      const bool high = inputs[1] >= 0.5;
      // Captures only on a rise through 0.5: triggers 0.2, 0.7, 0.9, 0.1, 0.6 capture at the
      // second and fifth ticks. A NaN trigger reads as low.
      if (high && latch == 0) value = inputs[0];
      latch = high ? 1 : 0;
      taps[0] = value;
      return;
    }
    case Variant::SampleHoldBank: {
      WideSampleHoldBank& b = bank->bank;
      // The order matters: inputs and settings must both be current before the bank is processed,
      // and the taps are written from the result.
      b.gather(inputs, bank->input);
      b.refresh_settings(controls);
      b.process_wide(bank->input);
      b.write_taps(taps);
      return;
    }
    case Variant::SequentialSwitch: SequentialSwitchNode::tick_wide(switch_state, inputs, controls, taps); return;
    case Variant::UnitDelay: return;  // the epochs carry the delay
  }
}

void WideValueState::tick_wide(std::span<const double> inputs, std::span<const double> controls,
                               std::span<double> taps) noexcept {
  tick_with(inputs, controls, taps);
}

void WideValueState::tick(std::span<const double> inputs, std::span<const float> controls,
                          std::span<double> taps) noexcept {
  tick_with(inputs, controls, taps);
}

template <class Control>
void WideValueState::reset_with(std::span<const Control> controls) noexcept {
  switch (variant) {
    case Variant::SampleHold:
      value = 0.0;
      // With the latch at 0, a trigger that is still high captures again on the next tick.
      latch = 0;
      return;
    case Variant::SampleHoldBank: clear_bank(*bank); return;
    case Variant::SequentialSwitch: switch_state.restart(switch_controls(controls)); return;
    case Variant::UnitDelay: value = 0.0; return;
  }
}

void WideValueState::reset_on_note(std::span<const float> controls) noexcept { reset_with(controls); }

void WideValueState::reset_on_note_wide(std::span<const double> controls) noexcept { reset_with(controls); }

// Only the bank and the switch have a note-reset control to test here. Sample and hold and the
// unit delay keep their values, although reset_on_note would clear them.
void WideValueState::reset_if_requested(const NodeControls& controls) noexcept {
  if (variant == Variant::SampleHoldBank && note_switch_on(controls, kBankResetOnNote)) {
    clear_bank(*bank);
  } else if (variant == Variant::SequentialSwitch && note_switch_on(controls, kSwitchResetOnNote)) {
    // The switch restarts from its controls, so the double values are preferred when they are
    // present; the bank's clearing needs no controls.
    if (controls.values64) {
      reset_on_note_wide(*controls.values64);
    } else {
      reset_on_note(controls.values32);
    }
  }
}

void WideValueState::copy_state_from(const WideValueState& twin) noexcept {
  TAMBRELO_INVARIANT(twin.variant == variant, "checkpoint wide value family");
  switch (variant) {
    case Variant::SampleHold:
      value = twin.value;
      latch = twin.latch;
      return;
    case Variant::SampleHoldBank:
      // Copies the contents behind the pointer and not the pointer, so each state keeps the block
      // that its own box owns.
      bank->bank = twin.bank->bank;
      bank->input = twin.bank->input;
      return;
    case Variant::SequentialSwitch: switch_state = twin.switch_state; return;
    case Variant::UnitDelay: value = twin.value; return;
  }
}

}  // namespace tambrelo
