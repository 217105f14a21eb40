/*
 * Combines, for four lanes, a smoothed channel value with a value given at note start and a later
 * per-note update. set_channel and apply feed the layers, start and reset prepare them for a note,
 * and signal advances and sums one lane at a time. The flags started and note_active decide which
 * note layers enter the sum.
 */
#include "tambrelo/synth/voice/note_expression.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/synth/modular/runtime/double_double.hpp"

namespace tambrelo {

namespace {

// 1 - exp(-1 / (max(rate, 1) x 5 ms)); 1 (a jump) when that is not usable.
double five_ms_coefficient(double rate) noexcept {
  // At 48000 Hz this is 240 samples, giving a coefficient near 0.00416. A NaN rate survives
  // std::max and is caught by the next test.
  const double a = std::max(rate, 1.0) * 0.005;
  if (!std::isfinite(a) || !(a > 0x1p-52)) return 1.0;
  return 1.0 - std::exp(-1.0 / a);
}

}  // namespace

NoteExpression::NoteExpression(double control_rate) noexcept {
  const double k = five_ms_coefficient(control_rate);
  const float k32 = GainSmoother::coefficient_for(0.005f, static_cast<float>(control_rate));
  for (std::size_t i = 0; i < 4; ++i) {
    lanes[i] = Smoother::with_coefficient(0.0, k);
    note_start[i] = Smoother::with_coefficient(0.0, k);
    note_offset[i] = Smoother::with_coefficient(0.0, k);
    channel_smoothed[i] = GainSmoother::with_coefficient(0.0f, k32);
  }
}

// Advances this lane's three smoothers even when a note layer is left out of the sum, so an extra
// call for the same step would speed up the movement.
double NoteExpression::signal(std::size_t lane) noexcept {
  const double effective = checked_at(lanes, lane).next();
  const double given = note_start[lane].next();
  const double update = note_offset[lane].next();
  // effective + given + update over the layers in use, both roundings kept.
  DoubleDouble sum{effective, 0.0};
  if (started) sum = two_sum(sum.hi, given);
  if (note_active) {
    const DoubleDouble s = two_sum(sum.hi, update);
    sum = {s.hi, sum.lo + s.lo};
  }
  const double value = sum.lo == 0.0 ? sum.hi : sum.hi + sum.lo;
  // Lane 0 is pitch, which may be negative or large; the other lanes are held to 0..1.
  return lane == 0 ? value : std::clamp(value, 0.0, 1.0);
}

void NoteExpression::reset(bool keep_channel) noexcept {
  note_active = false;
  started = false;
  for (int i = 0; i < 4; ++i) {
    note_offset[i].jump_to(0.0);
    note_start[i].jump_to(0.0);
  }
  // Leaves the channel smoothers where they are, so a legato note does not cut their movement
  // short.
  if (keep_channel) return;
  for (int i = 0; i < 4; ++i) {
    if (std::isfinite(channel[i])) channel_smoothed[i].jump_to(channel[i]);
  }
  for (int i = 0; i < 4; ++i) {
    if (std::isfinite(channel[i])) lanes[i].jump_to(channel[i]);
  }
}

void NoteExpression::start(bool legato, const std::optional<Values>& start_values) noexcept {
  note_active = false;
  for (Smoother& lane : note_offset) lane.jump_to(0.0);
  if (!start_values) {
    reset(legato);
    return;
  }
  if (legato) {
    // Glide from the smoothed channel value to the raw one.
    if (!started && !keep_lanes) {
      for (int i = 0; i < 4; ++i) {
        if (!std::isfinite(channel_smoothed[i].current())) continue;
        lanes[i].jump_to(channel_smoothed[i].current());
        if (std::isfinite(channel[i])) lanes[i].set_target(channel[i]);
      }
    }
  } else {
    for (int i = 0; i < 4; ++i) {
      if (!std::isfinite(channel[i])) continue;
      channel_smoothed[i].jump_to(channel[i]);
      lanes[i].jump_to(channel[i]);
    }
  }
  started = true;
  for (int i = 0; i < 4; ++i) {
    // A non-finite start value leaves that lane's earlier start value in place.
    if (std::isfinite((*start_values)[i])) note_start[i].jump_to((*start_values)[i]);
  }
}

void NoteExpression::apply(const Values& values, bool jump) noexcept {
  if (jump) {
    note_active = false;
    for (int i = 0; i < 4; ++i) {
      // Jumping to four zeros switches the update layer off, while one non-zero value, as in {0,
      // 0, 0.3, 0}, keeps it on for the four lanes.
      if (!(values[i] == 0.0f)) note_active = true;  // NaN counts as non-zero
      if (std::isfinite(values[i])) note_offset[i].jump_to(values[i]);
    }
    return;
  }
  note_active = true;
  for (int i = 0; i < 4; ++i) {
    if (std::isfinite(values[i])) note_offset[i].set_target(values[i]);
  }
}

void NoteExpression::set_channel(const ChannelExpression& expression) noexcept {
  // The raw values are kept even when not finite, so later readers of channel repeat the finite
  // test.
  channel = {expression.pitch, expression.pressure, expression.modulation, expression.timbre};
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(channel[i])) continue;
    channel_smoothed[i].set_target(channel[i]);
    lanes[i].set_target(channel[i]);
  }
}

}  // namespace tambrelo
