#pragma once
// The trigger delay node: the bank of trigger delays in its box, its channel
// settings refreshed from the controls every sample. Inputs: 0 global reset,
// 1 run, then per channel trigger, delay offset and pulse width offset (ms).
// Taps: 0 any busy, 1 any fired, then per channel pulse, fired and busy.
// Audio thread, but for construction.

#include <cstddef>
#include <cstdint>
#include <span>

#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/nodes/node_state.hpp"
#include "tambrelo/synth/trigger_delay/trigger_delay.hpp"

namespace tambrelo {

inline constexpr std::size_t kTriggerDelayHeadInputs = 2;
inline constexpr std::size_t kTriggerDelayChannelInputs = 3;
inline constexpr std::size_t kTriggerDelayHeadTaps = 2;
inline constexpr std::size_t kTriggerDelayChannelTaps = 3;
inline constexpr std::size_t kTriggerDelayHeadControls = 2;
inline constexpr std::size_t kTriggerDelayChannelControls = 6;
inline constexpr std::size_t kTriggerDelayResetOnNote = 1;

constexpr std::size_t trigger_delay_inputs(std::size_t channels) noexcept {
  return kTriggerDelayHeadInputs + kTriggerDelayChannelInputs * channels;
}
constexpr std::size_t trigger_delay_taps(std::size_t channels) noexcept {
  return kTriggerDelayHeadTaps + kTriggerDelayChannelTaps * channels;
}

struct TriggerDelayNode : BoxedNodeState {
  TriggerDelay delay;

  // At the sanitised rate, with `channels` and the connections of the input
  // list (channel 0's trigger always counts as connected).
  TriggerDelayNode(float sample_rate, std::uint8_t channels, std::span<const InputSlot> inputs) noexcept;
  void tick(std::span<const float> inputs, std::span<const float> controls, std::span<float> taps) noexcept;
};

}  // namespace tambrelo
