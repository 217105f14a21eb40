/*
 * Runs a bank of sample-and-hold and track-and-hold channels, each with a signal, an optional
 * clock and an optional reset of its own, beside a common clock, a global reset and a capture
 * enable. A tick reads the settings, gathers the inputs into one struct, evaluates the channels
 * and writes the taps, in that order. Which ports are connected is fixed in make; the trigger
 * latches and held values carry over between ticks.
 */
#include "tambrelo/synth/modular/nodes/sample_hold_bank_node.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/base/saturating.hpp"
#include "tambrelo/synth/modular/nodes/clocked_node_ports.hpp"
#include "tambrelo/synth/modular/nodes/schmitt_trigger.hpp"

namespace tambrelo {

template <class Control>
HoldChannelSettings HoldChannelSettings::from_controls(std::span<const Control> c, std::size_t k) noexcept {
  const std::size_t at = kHoldBankHeadControls + kHoldBankChannelControls * k;
  // Controls of either type are narrowed to float before any decision, so a float and a double
  // bank settle on the same settings.
  const auto narrow = [&](std::size_t i) { return static_cast<float>(checked_at(c, at + i)); };
  HoldChannelSettings s;
  const auto mode = saturating_cast<std::uint8_t>(narrow(0));
  // Unknown modes fall back to 0, capture on a rising clock: 7 becomes 0.
  s.mode = mode >= 5 ? 0 : mode;
  s.threshold = sanitize(narrow(1), 0.5f, -16.0f, 16.0f);
  s.width = sanitize(narrow(2), 0.0f, 0.0f, 32.0f);
  s.gain = sanitize(narrow(3), 1.0f, -16.0f, 16.0f);
  s.offset = sanitize(narrow(4), 0.0f, -1e6f, 1e6f);
  // Only made finite here; run clamps it when it loads it.
  s.reset_value = finite_or(narrow(5), 0.0f);
  return s;
}

template HoldChannelSettings HoldChannelSettings::from_controls(std::span<const float>, std::size_t) noexcept;
template HoldChannelSettings HoldChannelSettings::from_controls(std::span<const double>, std::size_t) noexcept;

template <class T>
SampleHoldBankOf<T> SampleHoldBankOf<T>::make(std::uint8_t channels, std::span<const InputSlot> inputs) noexcept {
  SampleHoldBankOf bank;
  // A request for 0 channels still gives one. The clamp works in size_t, so the limit is applied
  // before narrowing.
  bank.channels = static_cast<std::uint8_t>(std::clamp<std::size_t>(channels, 1, kMaxHoldChannels));
  bank.global_reset_connected = port_connected(inputs, 1);
  for (std::size_t k = 0; k < bank.channels; ++k) {
    bank.own_clock_connected[k] = port_connected(inputs, kHoldBankHeadInputs + kHoldBankChannelInputs * k + 1);
    bank.own_reset_connected[k] = port_connected(inputs, kHoldBankHeadInputs + kHoldBankChannelInputs * k + 2);
  }
  return bank;
}

// Held values survive a restart only until the next run, which loads the reset values because
// started is false. Settings and connections stay.
template <class T>
void SampleHoldBankOf<T>::restart() noexcept {
  clock_latch.fill(0);
  reset_latch.fill(0);
  global_latch = 0;
  started = false;
}

// Unlike restart, this also zeroes what write_taps would show before the next run.
template <class T>
void SampleHoldBankOf<T>::clear() noexcept {
  restart();
  held.fill(T(0));
  outputs.fill({});
  any_captured = false;
  any_tracking = false;
}

template <class T>
template <class Control>
void SampleHoldBankOf<T>::refresh_settings(std::span<const Control> controls) noexcept {
  const std::size_t n = channels_in(channels, controls.size(), kHoldBankHeadControls, kHoldBankChannelControls);
  // Channels beyond n keep the settings they had.
  for (std::size_t k = 0; k < n; ++k) settings[k] = HoldChannelSettings::from_controls(controls, k);
}

template <class T>
template <class In>
void SampleHoldBankOf<T>::gather(std::span<const In> inputs, HoldBankInput<T>& into) const noexcept {
  TAMBRELO_INVARIANT(inputs.size() >= kHoldBankHeadInputs, "index out of bounds");
  into.common_clock = static_cast<T>(inputs[0]);
  // An unconnected reset reads as 0, whatever its input slot holds.
  into.global_reset = global_reset_connected ? static_cast<T>(inputs[1]) : T(0);
  into.capture_enable = inputs[2] >= In(0.5);
  const std::size_t n = channels_in(channels, inputs.size(), kHoldBankHeadInputs, kHoldBankChannelInputs);
  // Goes over all channels, not just the n that have inputs, so that the rest get zeros and not
  // whatever the caller's struct contained.
  for (std::size_t k = 0; k < channels; ++k) {
    const std::size_t at = kHoldBankHeadInputs + kHoldBankChannelInputs * k;
    const bool present = k < n;
    into.signal[k] = present ? static_cast<T>(inputs[at]) : T(0);
    into.own_clock[k] = present && own_clock_connected[k] ? static_cast<T>(inputs[at + 1]) : T(0);
    into.own_reset[k] = present && own_reset_connected[k] ? static_cast<T>(inputs[at + 2]) : T(0);
  }
}

template <class T>
void SampleHoldBankOf<T>::run(const HoldBankInput<T>& in) noexcept {
  // 1. The global reset.
  const bool global_event = reset_trigger(global_latch, in.global_reset, global_reset_connected).rising;
  // These two sum up the current call only, so they start over before the channels are combined.
  any_captured = false;
  any_tracking = false;
  for (std::size_t k = 0; k < channels; ++k) {
    const HoldChannelSettings& s = settings[k];
    // 2. The channel's clock and its own reset.
    const T clock = own_clock_connected[k] ? in.own_clock[k] : in.common_clock;
    // An own clock replaces the common one. The trigger runs even while capture is disabled, so
    // its latch keeps following the clock, and a rise during that time is not taken for a new one
    // once capture is enabled.
    const SchmittEdge edge = schmitt_trigger(clock_latch[k], clock, true, s.threshold, s.width);
    const bool reset_event = reset_trigger(reset_latch[k], in.own_reset[k], own_reset_connected[k]).rising;
    // Both triggers have already run, so the short circuit cannot skip a latch update.
    const bool reset = global_event || reset_event;
    // 3. The reset value.
    if (reset || !started) held[k] = static_cast<T>(std::clamp(s.reset_value, -1e6f, 1e6f));
    // 4. What the mode asks, gated by capture enable and a valid clock.
    bool capture = false;
    bool track = false;
    if (in.capture_enable && edge.valid) {
      // Modes 0 to 2 take one value per clock edge: rising, falling or either. Modes 3 and 4
      // follow the signal on each call while the clock is high or low; they set capture too,
      // because capture is what stores the value.
      switch (s.mode) {
        case 0: capture = edge.rising; break;
        case 1: capture = edge.falling; break;
        case 2: capture = edge.rising || edge.falling; break;
        case 3: capture = track = edge.high; break;
        default: capture = track = !edge.high; break;
      }
    }
    // 5. A reset or a non-finite signal keeps the held value.
    const T x = in.signal[k];
    // A reset beats a capture in the same call, so the reset value stays for this output.
    const bool captured = capture && !reset && std::isfinite(x);
    if (captured) held[k] = x;
    // Says that the tracking window is open, not that a value was stored: with a NaN signal,
    // tracking can be true while captured is false.
    const bool tracking = track && !reset;
    // 6.
    HoldChannelOutput<T>& out = outputs[k];
    out.held = held[k];
    // Computed in double before the clamp: gain 2, held 0.25 and offset 1 give 1.5. Only this
    // output is limited here; the held value keeps its full size until write_taps.
    out.mapped = std::clamp(static_cast<double>(s.gain) * static_cast<double>(held[k]) + static_cast<double>(s.offset),
                            -1e6, 1e6);
    out.captured = captured;
    out.tracking = tracking;
    any_captured = any_captured || captured;
    any_tracking = any_tracking || tracking;
  }
  // Set after the loop so that each channel loads its reset value on the first run. A capture in
  // that same run can still replace it, since only a real reset blocks captures.
  started = true;
}

template <class T>
template <class Out>
void SampleHoldBankOf<T>::write_taps(std::span<Out> taps) const noexcept {
  TAMBRELO_INVARIANT(taps.size() >= kHoldBankHeadTaps, "index out of bounds");
  taps[0] = any_captured ? Out(1) : Out(0);
  taps[1] = any_tracking ? Out(1) : Out(0);
  // Limits the channels to those whose taps fit in the span.
  const std::size_t n = channels_in(channels, taps.size(), kHoldBankHeadTaps, kHoldBankChannelTaps);
  for (std::size_t k = 0; k < n; ++k) {
    const HoldChannelOutput<T>& out = outputs[k];
    Out* t = taps.data() + kHoldBankHeadTaps + kHoldBankChannelTaps * k;
    t[0] = static_cast<Out>(std::clamp(out.held, T(-1e6), T(1e6)));  // held values are finite
    t[1] = static_cast<Out>(out.mapped);
    t[2] = out.captured ? Out(1) : Out(0);
    t[3] = out.tracking ? Out(1) : Out(0);
  }
  const std::size_t written = kHoldBankHeadTaps + kHoldBankChannelTaps * n;
  // Clears the taps past the last written channel, so no value from an earlier tick lingers there.
  std::fill(taps.begin() + static_cast<std::ptrdiff_t>(written), taps.end(), Out(0));
}

template struct SampleHoldBankOf<float>;
template struct SampleHoldBankOf<double>;
// Instantiating the struct does not instantiate its member templates, so each pairing of bank and
// span type is listed. A new pairing needs its own line here, or its callers fail to link.
template void SampleHoldBank::refresh_settings(std::span<const float>) noexcept;
template void SampleHoldBank::gather(std::span<const float>, HoldBankInput<float>&) const noexcept;
template void SampleHoldBank::write_taps(std::span<float>) const noexcept;
template void WideSampleHoldBank::refresh_settings(std::span<const float>) noexcept;
template void WideSampleHoldBank::refresh_settings(std::span<const double>) noexcept;
template void WideSampleHoldBank::gather(std::span<const double>, HoldBankInput<double>&) const noexcept;
template void WideSampleHoldBank::write_taps(std::span<double>) const noexcept;

void SampleHoldBankNode::tick(std::span<const float> inputs, std::span<const float> controls,
                              std::span<float> taps) noexcept {
  // Settings are read anew on each tick, so a changed control already affects this tick's
  // captures.
  bank.refresh_settings(controls);
  HoldBankInput<float> input;
  bank.gather(inputs, input);
  bank.process(input);
  bank.write_taps(taps);
}

}  // namespace tambrelo
