#include "tambrelo/synth/modular/nodes/slew_node.hpp"

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/same_bits.hpp"
#include "tambrelo/base/sanitize.hpp"

namespace tambrelo {

namespace {

constexpr std::size_t kSlewControls = 6;

template <class In, class Control>
void check_spans(std::span<const In> inputs, std::span<const Control> controls, std::size_t taps) noexcept {
  TAMBRELO_INVARIANT(inputs.size() >= kSlewInputs && controls.size() >= kSlewControls && taps >= kSlewTaps,
                     "index out of bounds");
}

// Gates are high at 0.5 or more; NaN is low.
template <class In>
SlewInput slew_input(std::span<const In> inputs, double target) noexcept {
  return {target, inputs[1] >= In(0.5), inputs[3] >= In(0.5), inputs[2] >= In(0.5)};
}

// Taps 2 to 4 from the step's change (a NaN change counts as moving).
template <class T>
void motion_taps(double change, std::span<T> taps) noexcept {
  taps[2] = change > 0.0 ? T(1) : T(0);
  taps[3] = change < 0.0 ? T(1) : T(0);
  taps[4] = change != 0.0 ? T(1) : T(0);
}

// set_times sanitises and compares; the limiter holds its settings
// sanitised, and sanitising is idempotent, so raw settings equal to them bit
// for bit would change nothing.
void set_times(SlewLimiter& slew, const SlewSettings& raw) noexcept {
  const SlewSettings held = slew.settings();
  if (same_bits(raw.rise, held.rise) && same_bits(raw.fall, held.fall) &&
      same_bits(raw.reset_value, held.reset_value)) {
    return;
  }
  slew.set_times(raw);
}

template <class Control>
void tick_wide_with(SlewLimiter& slew, std::span<const double> inputs, std::span<const Control> c,
                    std::span<double> taps) noexcept {
  check_spans(inputs, c, taps.size());
  // Summed in binary64, handed over in binary32.
  set_times(slew, {static_cast<float>(static_cast<double>(c[0]) + inputs[4]),
                   static_cast<float>(static_cast<double>(c[1]) + inputs[5]), static_cast<float>(c[2])});
  const SlewStep step = slew.tick(slew_input(inputs, inputs[0]));
  taps[0] = static_cast<double>(c[4]) * step.value + static_cast<double>(c[5]);
  taps[1] = step.value;
  motion_taps(step.change, taps);
}

}  // namespace

void SlewNode::tick(SlewLimiter& slew, std::span<const float> inputs, std::span<const float> c,
                    std::span<float> taps) noexcept {
  check_spans(inputs, c, taps.size());
  // 1. Settings.
  set_times(slew, {c[0] + inputs[4], c[1] + inputs[5], c[2]});
  // 2.-4.
  const double target = static_cast<double>(sanitize(inputs[0], 0.0f, -1e6f, 1e6f));
  const SlewStep step = slew.tick(slew_input(inputs, target));
  // 5.
  const auto value = static_cast<float>(step.value);
  taps[0] = c[4] * value + c[5];
  taps[1] = value;
  motion_taps(step.change, taps);
}

void SlewNode::tick_wide(SlewLimiter& slew, std::span<const double> inputs, std::span<const double> controls,
                         std::span<double> taps) noexcept {
  tick_wide_with(slew, inputs, controls, taps);
}

void SlewNode::tick_wide(SlewLimiter& slew, std::span<const double> inputs, std::span<const float> controls,
                         std::span<double> taps) noexcept {
  tick_wide_with(slew, inputs, controls, taps);
}

void SlewNode::restart(SlewLimiter& slew, const SlewSettings& settings) noexcept {
  slew.set_times(settings);
  // A jump with the reset gate low: the value, no carry, the latch cleared.
  slew.tick({static_cast<double>(slew.settings().reset_value), false, false, true});
}

}  // namespace tambrelo
