#pragma once
// The ContourEnvelope node: one contour envelope driven by its gate input (a
// rising edge at 0.5 restarts it from the Delay, from 0 when "Reset envelope
// level on gate" is on; a falling edge releases it) and scaled by "Contour
// level". Its nine settings are compared only when the controls may have
// changed. Boxed in the node row; built on the construction thread.

#include <span>

#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/synth/envelope/contour_envelope.hpp"
#include "tambrelo/synth/modular/nodes/node_state.hpp"

namespace tambrelo {

struct ContourEnvelopeNode final : BoxedNodeState {
  ContourEnvelopeState envelope;

  // Settings from values 0..8.
  ContourEnvelopeNode(float sample_rate, std::span<const float> values) noexcept;

  // Raw settings; the running stage reacts to its own changed values.
  void set_settings(const ContourSettings& raw) noexcept;
  // At least eleven controls; `changed`: they may differ from the last sample's.
  float tick(float gate, std::span<const float> controls, bool changed) noexcept;
  // A note start without a gate connection: the settings, the level reset
  // when control 9 is on, the Delay and the gate latch high.
  void start_note(std::span<const float> controls, bool reset_level) noexcept;
  // Idle at 0 with the latch low, settings from the controls.
  void reset(std::span<const float> controls) noexcept;

  // The bytes and allocations of one, for the storage plan.
  static constexpr StorageSize storage() noexcept { return {sizeof(ContourEnvelopeNode), 1}; }
};

}  // namespace tambrelo
