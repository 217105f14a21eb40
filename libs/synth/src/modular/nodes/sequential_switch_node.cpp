/*
 * Passes one of several stage inputs to the output, choosing the stage by clock steps or directly
 * by a select value. On each tick the controls are decoded and applied, the stage count is cut to
 * what the spans hold, one step is evaluated, and its result picks the input, gain and gate to
 * use. The float and double entry points share these templates, so the stepping rules are the same
 * for both.
 */
#include "tambrelo/synth/modular/nodes/sequential_switch_node.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/base/saturating.hpp"
#include "tambrelo/synth/modular/nodes/clocked_node_ports.hpp"
#include "tambrelo/synth/modular/nodes/schmitt_trigger.hpp"

namespace tambrelo {

namespace {

template <class Control>
SequentialSwitchControls controls_from(std::span<const Control> c) noexcept {
  TAMBRELO_INVARIANT(c.size() >= 5, "index out of bounds");
  SequentialSwitchControls s;
  s.active_stages = saturating_cast<std::uint8_t>(c[0]);
  s.reset_stage = saturating_cast<std::uint8_t>(c[1]);
  const auto direction = saturating_cast<std::uint8_t>(c[2]);
  // Any other direction counts as 0, forward.
  s.direction = direction == 1 || direction == 2 ? direction : 0;
  s.threshold = static_cast<float>(c[3]);
  s.width = static_cast<float>(c[4]);
  return s;
}

// The stage nearest to a select value (halves away from zero), within the
// count; non-finite selects stage 0.
template <class T>
std::uint8_t selected_stage(T select, std::uint8_t count) noexcept {
  if (!std::isfinite(select)) return 0;
  // Clamping before the cast keeps the value in range: with 4 stages, 9 gives stage 3 and -2 gives
  // stage 0. The count must be at least 1.
  const T r = std::clamp(std::round(select), T(0), static_cast<T>(count - 1));
  return static_cast<std::uint8_t>(r);
}

// The stages the node's spans hold: stage inputs, gate taps, gain controls.
template <class In, class Control, class Out>
std::size_t stages_available(std::span<const In> inputs, std::span<const Control> c, std::span<Out> taps) noexcept {
  // Strictly greater, so at least one stage is available and the subtraction of 1 in tick_with
  // cannot wrap.
  TAMBRELO_INVARIANT(
      inputs.size() > kSwitchHeadInputs && c.size() > kSwitchHeadControls && taps.size() > kSwitchHeadTaps,
      "index out of bounds");
  return std::min({inputs.size() - kSwitchHeadInputs, c.size() - kSwitchHeadControls, taps.size() - kSwitchHeadTaps,
                   kMaxSwitchStages});
}

template <class T, class Control>
void tick_with(SequentialSwitch& s, std::span<const T> inputs, std::span<const Control> c, std::span<T> taps,
               const SequentialSwitchControls& controls) noexcept {
  const std::size_t available = stages_available(inputs, c, taps);
  s.apply(controls);
  // Must follow apply, which sets the count from the controls again on each tick. If 8 stages are
  // asked for and the spans hold 4, the count becomes 4 and a reset stage of 6 becomes 3. This
  // keeps step.stage a valid index into inputs, gains and gates.
  if (s.active_stages > available) {
    s.active_stages = static_cast<std::uint8_t>(available);
    s.reset_stage = std::min<std::uint8_t>(s.reset_stage, static_cast<std::uint8_t>(available - 1));
  }
  SwitchInput<T> in;
  in.clock = s.clock_connected ? inputs[0] : T(0);
  in.reset = s.reset_connected ? inputs[1] : T(0);
  in.run = inputs[2] >= T(0.5);
  in.select = s.select_connected ? inputs[3] : T(0);
  SwitchStep step;
  if constexpr (std::is_same_v<T, float>) {
    step = s.step(in);
  } else {
    step = s.step_wide(in);
  }
  taps[1] = static_cast<T>(step.stage);
  taps[2] = step.changed ? T(1) : T(0);
  taps[3] = step.wrapped ? T(1) : T(0);
  // When stopped, neither the output nor a gate is written, and when running only the chosen gate
  // is; the other taps keep what the span came with.
  if (step.running) {
    const std::size_t k = step.stage;
    // Stage input times its own gain times the common gain, plus the offset: 0.5 * 2 * 0.5 + 0.1
    // gives 0.6.
    taps[0] = inputs[kSwitchHeadInputs + k] * static_cast<T>(c[kSwitchHeadControls + k]) * static_cast<T>(c[6]) +
              static_cast<T>(c[7]);
    taps[kSwitchHeadTaps + k] = T(1);
  }
}

}  // namespace

SequentialSwitchControls SequentialSwitchControls::from_binary32(std::span<const float> controls) noexcept {
  return controls_from(controls);
}

SequentialSwitchControls SequentialSwitchControls::from_binary64(std::span<const double> controls) noexcept {
  return controls_from(controls);
}

SequentialSwitch SequentialSwitch::make(const SequentialSwitchControls& controls,
                                        std::span<const InputSlot> inputs) noexcept {
  SequentialSwitch s;
  s.apply(controls);
  s.count = s.active_stages;
  // Clock, reset and select count only when connected; the run input, port 2, is read regardless.
  s.clock_connected = port_connected(inputs, 0);
  s.reset_connected = port_connected(inputs, 1);
  s.select_connected = port_connected(inputs, 3);
  return s;
}

// Leaves the stage, the travel direction and the latches alone, so it can run on each tick without
// disturbing the sequence.
void SequentialSwitch::apply(const SequentialSwitchControls& c) noexcept {
  threshold = sanitize(c.threshold, 0.5f, -16.0f, 16.0f);
  width = sanitize(c.width, 0.0f, 0.0f, 32.0f);
  // At least one stage, so the last index below is never negative. The reset stage is limited by
  // this new count and must come after it.
  active_stages = static_cast<std::uint8_t>(std::clamp<unsigned>(c.active_stages, 1, kMaxSwitchStages));
  reset_stage = std::min<std::uint8_t>(c.reset_stage, static_cast<std::uint8_t>(active_stages - 1));
  direction = c.direction;
}

// Unlike apply, this also moves to the reset stage, sets the travel upward and clears both trigger
// latches.
void SequentialSwitch::restart(const SequentialSwitchControls& controls) noexcept {
  apply(controls);
  count = std::max<std::uint8_t>(active_stages, 1);
  stage = std::min<std::uint8_t>(reset_stage, static_cast<std::uint8_t>(count - 1));
  upward = true;
  clock_latch = 0;
  reset_latch = 0;
}

template <class T>
SwitchStep SequentialSwitch::run_step(const SwitchInput<T>& in) noexcept {
  // 1.
  const std::uint8_t before = stage;
  count = std::max<std::uint8_t>(active_stages, 1);
  // Brings the stage back into range when the count has shrunk: stage 5 of 4 becomes 1.
  stage = static_cast<std::uint8_t>(stage % count);
  const auto result = [&](bool wrapped, bool running) { return SwitchStep{stage, stage != before, wrapped, running}; };
  // 2. and 3. The clock, then the reset, which ends the evaluation.
  const bool clock_edge = schmitt_trigger(clock_latch, in.clock, clock_connected, threshold, width).rising;
  // The clock trigger has already run, so its latch follows the clock even when the step ends
  // here, is stopped or uses select. An edge that arrives together with a reset is used up without
  // moving the stage.
  if (schmitt_trigger(reset_latch, in.reset, reset_connected, threshold, width).rising) {
    stage = std::min<std::uint8_t>(reset_stage, static_cast<std::uint8_t>(count - 1));
    upward = true;
    // A reset moves the stage even while stopped; running then stays false.
    return result(false, in.run);
  }
  // 4.
  if (!in.run) return result(false, false);
  // 5.
  if (select_connected) {
    // With select connected, clock edges do not move the stage and no wrap is reported.
    stage = selected_stage(in.select, count);
    return result(false, true);
  }
  // 6.
  bool wrapped = false;
  if (clock_edge) {
    const auto last = static_cast<std::uint8_t>(count - 1);
    switch (direction) {
      case 1:
        // Going down from stage 0 of 4 leads to stage 3 and counts as a wrap.
        wrapped = stage == 0;
        stage = wrapped ? last : static_cast<std::uint8_t>(stage - 1);
        break;
      case 2:
        // With a single stage, 0 is both ends, and the turning rule below would step up to stage
        // 1, outside the count.
        if (count == 1) {
          stage = 0;
        } else {
          // The turn is decided before the step, so the end stages are not repeated: three stages
          // run 0, 1, 2, 1, 0. No wrap is reported in this direction mode.
          if (stage == last) upward = false;
          if (stage == 0) upward = true;
          stage = static_cast<std::uint8_t>(upward ? stage + 1 : stage - 1);
        }
        break;
      default:
        // Going up from the last stage returns to 0 and counts as a wrap.
        wrapped = stage == last;
        stage = wrapped ? 0 : static_cast<std::uint8_t>(stage + 1);
        break;
    }
  }
  return result(wrapped, true);
}

SwitchStep SequentialSwitch::step(const SwitchInput<float>& input) noexcept { return run_step(input); }
SwitchStep SequentialSwitch::step_wide(const SwitchInput<double>& input) noexcept { return run_step(input); }

void SequentialSwitchNode::tick(SequentialSwitch& s, std::span<const float> inputs, std::span<const float> controls,
                                std::span<float> taps) noexcept {
  tick_with(s, inputs, controls, taps, SequentialSwitchControls::from_binary32(controls));
}

void SequentialSwitchNode::tick_wide(SequentialSwitch& s, std::span<const double> inputs,
                                     std::span<const double> controls, std::span<double> taps) noexcept {
  tick_with(s, inputs, controls, taps, SequentialSwitchControls::from_binary64(controls));
}

// For double signals with float controls: the controls are decoded as in the float tick, and the
// gains and the offset are widened when the output is computed.
void SequentialSwitchNode::tick_wide(SequentialSwitch& s, std::span<const double> inputs,
                                     std::span<const float> controls, std::span<double> taps) noexcept {
  tick_with(s, inputs, controls, taps, SequentialSwitchControls::from_binary32(controls));
}

}  // namespace tambrelo
