#include "tambrelo/synth/voice/note_expression.hpp"

#include <cmath>

namespace tambrelo {

void NoteExpression::reset(bool keep_channel) noexcept {
  note_active = false;
  started = false;
  for (int i = 0; i < 4; ++i) {
    note_offset[i].jump_to(0.0);
    note_start[i].jump_to(0.0);
  }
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
    if (std::isfinite((*start_values)[i])) note_start[i].jump_to((*start_values)[i]);
  }
}

void NoteExpression::apply(const Values& values, bool jump) noexcept {
  if (jump) {
    note_active = false;
    for (int i = 0; i < 4; ++i) {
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
  channel = {expression.pitch, expression.pressure, expression.modulation, expression.timbre};
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(channel[i])) continue;
    channel_smoothed[i].set_target(channel[i]);
    lanes[i].set_target(channel[i]);
  }
}

}  // namespace tambrelo
