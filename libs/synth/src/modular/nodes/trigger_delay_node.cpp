/*
 * Adapts flat spans of inputs, controls and taps to a multi-channel trigger delay. Each span has a
 * head followed by one block per channel, and the number of channels handled is worked out
 * separately for each span. A tick loads settings and inputs, runs the delay once, then copies its
 * outputs to the taps, in that order, so the taps show the current sample.
 */
#include "tambrelo/synth/modular/nodes/trigger_delay_node.hpp"

#include <algorithm>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/base/saturating.hpp"
#include "tambrelo/synth/modular/nodes/clocked_node_ports.hpp"

namespace tambrelo {

TriggerDelayNode::TriggerDelayNode(float sample_rate, std::uint8_t channels, std::span<const InputSlot> inputs) noexcept
    : delay(TriggerDelay::make(sample_rate, channels)) {
  delay.reset_connected = port_connected(inputs, 0);
  // Starts at 1: channel 0's flag stays as make left it. The index is that of the channel's first
  // input, its trigger.
  for (std::size_t k = 1; k < delay.channels; ++k) {
    delay.trigger_connected[k] = port_connected(inputs, kTriggerDelayHeadInputs + kTriggerDelayChannelInputs * k);
  }
}

void TriggerDelayNode::tick(std::span<const float> inputs, std::span<const float> c, std::span<float> taps) noexcept {
  TAMBRELO_INVARIANT(inputs.size() >= kTriggerDelayHeadInputs && c.size() >= kTriggerDelayHeadControls &&
                         taps.size() >= kTriggerDelayHeadTaps,
                     "index out of bounds");
  // Settings of the channels the controls provide.
  const std::size_t n = channels_in(delay.channels, c.size(), kTriggerDelayHeadControls, kTriggerDelayChannelControls);
  // Settings live in the delay, so channels beyond n keep the ones they had, whereas missing
  // inputs are zeroed on each tick.
  for (std::size_t k = 0; k < n; ++k) {
    const float* x = c.data() + kTriggerDelayHeadControls + kTriggerDelayChannelControls * k;
    TriggerDelaySettings& s = delay.settings[k];
    s.delay_ms = sanitize(x[0], 0.0f, 0.0f, 60000.0f);
    s.width_ms = sanitize(x[1], 10.0f, 0.0f, 60000.0f);
    s.threshold = sanitize(x[2], 0.5f, -16.0f, 16.0f);
    s.width = sanitize(x[3], 0.0f, 0.0f, 32.0f);
    s.busy = busy_retrigger(saturating_cast<std::uint8_t>(x[4]));
    s.level = sanitize(x[5], 1.0f, -16.0f, 16.0f);
  }
  // Inputs; channels the span lacks read nothing.
  TriggerDelayInput in;
  // The reset goes on as a raw value, while run is already a gate here; a NaN run reads as low.
  in.global_reset = inputs[0];
  in.run = inputs[1] >= 0.5f;
  const std::size_t m = channels_in(delay.channels, inputs.size(), kTriggerDelayHeadInputs, kTriggerDelayChannelInputs);
  for (std::size_t k = 0; k < m; ++k) {
    const float* x = inputs.data() + kTriggerDelayHeadInputs + kTriggerDelayChannelInputs * k;
    in.trigger[k] = x[0];
    in.delay_offset[k] = x[1];
    in.width_offset[k] = x[2];
  }
  for (std::size_t k = m; k < delay.channels; ++k) in.trigger[k] = in.delay_offset[k] = in.width_offset[k] = 0.0f;
  // Settings and inputs must be complete by now, as the taps below are read from what this call
  // leaves in delay.
  delay.process(in, trigger_coupling(saturating_cast<std::uint8_t>(c[0])));
  // Taps.
  taps[0] = delay.any_busy ? 1.0f : 0.0f;
  taps[1] = delay.any_fired ? 1.0f : 0.0f;
  const std::size_t t = channels_in(delay.channels, taps.size(), kTriggerDelayHeadTaps, kTriggerDelayChannelTaps);
  for (std::size_t k = 0; k < t; ++k) {
    const TriggerDelayOutput& out = delay.output[k];
    float* x = taps.data() + kTriggerDelayHeadTaps + kTriggerDelayChannelTaps * k;
    x[0] = out.pulse;
    x[1] = out.fired ? 1.0f : 0.0f;
    x[2] = out.busy ? 1.0f : 0.0f;
  }
  // Clears the taps after the last channel written, including an incomplete block, so no old
  // values remain there. The range is empty when the channels fill the span exactly.
  std::fill(taps.begin() + static_cast<std::ptrdiff_t>(kTriggerDelayHeadTaps + kTriggerDelayChannelTaps * t),
            taps.end(), 0.0f);
}

}  // namespace tambrelo
