/*
 * Plays a row of steps, each with three values, a length multiplier, a gate fraction and a mode,
 * under an internal or external clock. On every sample the node copies controls into the settings
 * and step records, then process picks one action from the trigger edges, reports the current
 * step, and only then moves the internal clock. Playing a new step goes through enter_step, which
 * skips steps, sets the length and decides whether playback goes on. Sample rate, step count and
 * connections must be set before restart.
 */
#include "tambrelo/synth/modular/nodes/control_sequencer_node.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/base/saturating.hpp"
#include "tambrelo/synth/modular/nodes/clocked_node_ports.hpp"
#include "tambrelo/synth/modular/nodes/schmitt_trigger.hpp"

namespace tambrelo {

namespace {

std::uint8_t three_way(float x) noexcept {
  const auto byte = saturating_cast<std::uint8_t>(x);
  return byte == 1 || byte == 2 ? byte : 0;
}

}  // namespace

ControlSequencerSettings ControlSequencerSettings::from_controls(std::span<const float> c) noexcept {
  TAMBRELO_INVARIANT(c.size() >= 8, "index out of bounds");
  ControlSequencerSettings s;
  s.rate = c[0];
  s.active_steps = saturating_cast<std::uint8_t>(c[1]);
  s.reset_step = saturating_cast<std::uint8_t>(c[2]);
  s.direction = three_way(c[3]);
  s.threshold = c[4];
  s.width = c[5];
  s.loop = c[7] >= 0.5f;
  return s;
}

// Leaves position, phase and latches alone, so it can run on every sample during playback.
// active_steps must be settled before reset_step: with 4 active steps, a reset step of 9 becomes
// 3.
void ControlSequencer::apply(const ControlSequencerSettings& s) noexcept {
  rate = std::isfinite(s.rate) ? std::clamp(s.rate, 0.0f, 1000.0f) : 4.0f;
  threshold = sanitize(s.threshold, 0.5f, -16.0f, 16.0f);
  width = sanitize(s.width, 0.0f, 0.0f, 32.0f);
  active_steps = static_cast<std::uint8_t>(std::clamp<unsigned>(s.active_steps, 1, kMaxSequencerSteps));
  reset_step = std::min<std::uint8_t>(s.reset_step, static_cast<std::uint8_t>(active_steps - 1));
  direction = s.direction;
  loop = s.loop;
}

// Needs base_length and steps already set, since length and count come from them. has_step = false
// means no step has been entered yet; process enters the first one.
void ControlSequencer::restart(const ControlSequencerSettings& settings) noexcept {
  apply(settings);
  length = base_length;
  phase = 0.0;
  compensation = 0.0;
  stop_state = kRunning;
  latched_mode = 0;
  clock_latch = reset_latch = start_latch = stop_latch = 0;
  jump_latch.fill(0);
  count = std::max<std::uint8_t>(std::min(active_steps, steps), 1);
  current = std::min<std::uint8_t>(reset_step, static_cast<std::uint8_t>(count - 1));
  upward = true;
  has_step = false;
  running = true;
  entered = wrapped = ended = false;
}

// Mode 1 steps are passed over, and a mode 2 step is entered but halts playback. If the search
// finds only skip steps, the state becomes unplayable and current stays where it was.
void ControlSequencer::enter_step(std::uint8_t k, bool by_internal_clock) noexcept {
  // Skip steps are passed over in the current direction, 2 x count
  // candidates at most.
  std::uint8_t candidate = k;
  bool found = false;
  // Twice the count lets a back-and-forth run turn at one end and still reach the steps behind it.
  for (std::size_t tries = 0; tries < 2u * count; ++tries) {
    if (step[candidate].mode != 1) {
      found = true;
      break;
    }
    const auto last = static_cast<std::uint8_t>(count - 1);
    const bool up = direction == 0 || (direction == 2 && upward);
    if (direction == 2 && count > 1) {
      if (candidate == last) upward = false;
      if (candidate == 0) upward = true;
      candidate = static_cast<std::uint8_t>(upward ? candidate + 1 : candidate - 1);
      continue;
    }
    const bool off_end = up ? candidate == last : candidate == 0;
    if (off_end && !loop) {
      running = false;
      stop_state = kEnded;
      ended = true;
      return;
    }
    if (off_end) wrapped = true;
    candidate = up ? (off_end ? 0 : static_cast<std::uint8_t>(candidate + 1))
                   : (off_end ? last : static_cast<std::uint8_t>(candidate - 1));
  }
  if (!found) {
    running = false;
    stop_state = kUnplayable;
    return;
  }
  current = candidate;
  // The multiplier is read on entry, so a change to it waits until a step is next entered. With
  // base_length 48000, multiplier 2 and rate 4, the step lasts 96000 / 4 = 24000 samples.
  const SequencerStep& s = step[current];
  const float multiplier = std::isfinite(s.multiplier) ? std::clamp(s.multiplier, 0.125f, 128.0f) : 1.0f;
  length = static_cast<double>(multiplier) * base_length;
  // An internal step change keeps the phase left over from the last step, so fractions of a sample
  // don't add up to drift; other entries begin at 0.
  if (!by_internal_clock) {
    phase = 0.0;
    compensation = 0.0;
  }
  has_step = true;
  entered = true;
  latched_mode = s.mode;
  running = s.mode != 2;
  stop_state = s.mode == 2 ? kHalted : kRunning;
}

void ControlSequencer::start() noexcept {
  current = std::min<std::uint8_t>(reset_step, static_cast<std::uint8_t>(count - 1));
  upward = true;
  enter_step(current, false);
}

void ControlSequencer::advance(bool by_internal_clock) noexcept {
  const auto last = static_cast<std::uint8_t>(count - 1);
  const bool up = direction == 0 || (direction == 2 && upward);
  if (!loop && (up ? current == last : current == 0)) {
    running = false;
    stop_state = kEnded;
    ended = true;
    return;
  }
  std::uint8_t next = current;
  switch (direction) {
    case 1:
      if (current == 0) wrapped = true;
      next = current == 0 ? last : static_cast<std::uint8_t>(current - 1);
      break;
    case 2:
      // With one step, 0 is both ends; the lines below would turn upward and pick step 1, which is
      // out of range.
      if (count == 1) break;
      // Turning before moving plays each end once: four steps with loop on run 0 1 2 3 2 1 0 1.
      if (current == last) upward = false;
      if (current == 0) upward = true;
      next = static_cast<std::uint8_t>(upward ? current + 1 : current - 1);
      break;
    default:
      if (current == last) wrapped = true;
      next = current == last ? 0 : static_cast<std::uint8_t>(current + 1);
      break;
  }
  enter_step(next, by_internal_clock);
}

SequencerOutput ControlSequencer::process(const SequencerInput& in) noexcept {
  // 1.
  count = std::max<std::uint8_t>(std::min(active_steps, steps), 1);
  // Fewer active steps may leave current out of range: going from 8 to 4 at step 6 continues at 6
  // % 4 = 2, entered afresh.
  if (current >= count) {
    current = static_cast<std::uint8_t>(current % count);
    if (has_step) enter_step(current, false);
  }
  // 2. Edges; the jump target is the highest step with one.
  const bool clock_edge = schmitt_trigger(clock_latch, in.clock, clock_connected, threshold, width).rising;
  // The latches are updated whichever action wins below, so a losing edge is used up and not acted
  // on later.
  const bool reset_edge = schmitt_trigger(reset_latch, in.reset, reset_connected, threshold, width).rising;
  const bool start_edge = schmitt_trigger(start_latch, in.start, start_connected, threshold, width).rising;
  const bool stop_edge = schmitt_trigger(stop_latch, in.stop, stop_connected, threshold, width).rising;
  int jump = -1;
  for (std::size_t k = 0; k < steps; ++k) {
    // The k < count test comes after the trigger call, so latches of inactive steps keep following
    // their inputs.
    if (schmitt_trigger(jump_latch[k], in.jump[k], jump_connected[k], threshold, width).rising && k < count) {
      jump = static_cast<int>(k);
    }
  }
  // 3. The first action that matches.
  if (reset_edge) {
    current = std::min<std::uint8_t>(reset_step, static_cast<std::uint8_t>(count - 1));
    upward = true;
    entered = wrapped = ended = false;
    enter_step(current, false);
  } else if (stop_edge) {
    // Stop keeps the step and its phase, so a later start resumes mid-step.
    running = false;
    stop_state = kStopped;
  } else if (jump >= 0) {
    enter_step(static_cast<std::uint8_t>(jump), false);
  } else if (select_connected) {
    const float r = std::isfinite(in.select) ? std::round(in.select) : 0.0f;
    const auto target = static_cast<std::uint8_t>(std::clamp(r, 0.0f, static_cast<float>(count - 1)));
    // Entering only when the target differs from current keeps the phase running while a step
    // stays selected.
    if (target != current || !has_step) enter_step(target, false);
    if (start_edge && stop_state != kHalted) {
      running = true;
      stop_state = kRunning;
    }
  } else if (start_edge) {
    switch (stop_state) {
      case kRunning:
      case kStopped:
        running = true;
        stop_state = kRunning;
        break;
      // Entering a halting step again would halt again, so start moves on to the next one.
      case kHalted:
        running = true;
        stop_state = kRunning;
        advance(false);
        break;
      default: start(); break;
    }
  } else if (in.run && running) {
    // With an external clock, the first edge enters the reset step rather than moving past it.
    if (!has_step) {
      if (!clock_connected || clock_edge) start();
    } else if (clock_connected && clock_edge) {
      advance(false);
    }
  }
  // 6. Outputs, then the events clear.
  SequencerOutput out;
  const SequencerStep& s = step[current];
  for (std::size_t r = 0; r < 3; ++r) out.rows[r] = sanitize_sample(s.rows[r], 1e6f);
  out.step = current;
  if (!clock_connected) {
    const float fraction = std::isfinite(s.gate_fraction) ? std::clamp(s.gate_fraction, 0.0f, 1.0f) : 0.5f;
    // At fraction 0.5 and length 48000 the gate is high while phase is below 24000.
    out.gate = running && has_step && latched_mode == 0 && in.run && rate > 0.0f &&
               static_cast<double>(fraction) * length > phase;
    out.phase_fraction = static_cast<float>(phase / length);
  } else {
    out.gate = clock_latch != 0;
  }
  out.entered = entered;
  out.wrapped = wrapped;
  out.ended = ended;
  out.running = running;
  // The internal clock runs after this, so a step it enters is reported by the next call.
  entered = wrapped = ended = false;
  // 7. The internal clock.
  if (!clock_connected && in.run && running && has_step) {
    const float offset = std::isfinite(in.rate_offset) ? in.rate_offset : 0.0f;
    const double hz = std::clamp(static_cast<double>(rate) + static_cast<double>(offset), 0.0, 1000.0);
    // Compensated (Kahan) summation: the rounding error of one addition is taken off the next, so
    // long runs of small increments stay accurate.
    const double y = hz - compensation;
    const double t = phase + y;
    compensation = (t - phase) - y;
    phase = t;
    // One subtraction is enough, because the increment is at most 1000 and the shortest length is
    // 0.125 x 8000 = 1000. With select connected the phase still wraps but the step stays.
    if (phase >= length) {
      phase -= length;
      if (!select_connected) advance(true);
    }
  }
  return out;
}

ControlSequencerNode::ControlSequencerNode(float sample_rate, std::uint8_t steps, std::span<const float> controls,
                                           std::span<const InputSlot> inputs) noexcept {
  ControlSequencer& s = sequencer;
  s.base_length = static_cast<double>(sanitize(sample_rate, 48000.0f, 8000.0f, 1536000.0f));
  s.steps = static_cast<std::uint8_t>(std::clamp<unsigned>(steps, 1, kMaxSequencerSteps));
  s.clock_connected = port_connected(inputs, 0);
  s.reset_connected = port_connected(inputs, 1);
  s.select_connected = port_connected(inputs, 3);
  s.start_connected = port_connected(inputs, 5);
  s.stop_connected = port_connected(inputs, 6);
  for (std::size_t k = 0; k < s.steps; ++k) s.jump_connected[k] = port_connected(inputs, kSequencerHeadInputs + k);
  s.restart(ControlSequencerSettings::from_controls(controls));
}

void ControlSequencerNode::tick(std::span<const float> inputs, std::span<const float> c,
                                std::span<float> taps) noexcept {
  TAMBRELO_INVARIANT(
      inputs.size() >= kSequencerHeadInputs && c.size() >= kSequencerHeadControls && taps.size() >= kSequencerHeadTaps,
      "index out of bounds");
  ControlSequencer& s = sequencer;
  // 1. Settings and the step records the controls provide.
  s.apply(ControlSequencerSettings::from_controls(c));
  const std::size_t n = channels_in(s.steps, c.size(), kSequencerHeadControls, kSequencerStepControls);
  // Steps beyond those the controls cover keep the record they had.
  for (std::size_t k = 0; k < n; ++k) {
    const float* x = c.data() + kSequencerHeadControls + kSequencerStepControls * k;
    SequencerStep& step = s.step[k];
    step.rows = {x[0], x[1], x[2]};
    step.multiplier = x[3];
    step.gate_fraction = x[4];
    step.mode = three_way(x[5]);
  }
  // 2.
  SequencerInput in;
  in.clock = inputs[0];
  in.reset = inputs[1];
  in.run = inputs[2] >= 0.5f;
  in.select = inputs[3];
  in.rate_offset = inputs[4];
  in.start = inputs[5];
  in.stop = inputs[6];
  const std::size_t jumps = std::min<std::size_t>(s.steps, inputs.size() - kSequencerHeadInputs);
  for (std::size_t k = 0; k < jumps; ++k) in.jump[k] = inputs[kSequencerHeadInputs + k];
  const SequencerOutput out = s.process(in);
  // 3.
  for (std::size_t r = 0; r < 3; ++r) taps[r] = out.rows[r] * c[8 + r] + c[11 + r];
  taps[3] = static_cast<float>(out.step);
  taps[4] = out.gate ? 1.0f : 0.0f;
  taps[5] = out.entered ? 1.0f : 0.0f;
  taps[6] = out.wrapped ? 1.0f : 0.0f;
  taps[7] = out.running ? 0.0f : 1.0f;
  taps[8] = out.phase_fraction;
  taps[9] = out.ended ? 1.0f : 0.0f;
  // Only the current step's tap is written; the other step taps keep what the caller passed in.
  if (in.run && kSequencerHeadTaps + out.step < taps.size()) taps[kSequencerHeadTaps + out.step] = 1.0f;
}

}  // namespace tambrelo
