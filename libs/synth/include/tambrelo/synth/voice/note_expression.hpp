#pragma once
// The expression state of one modular voice: four lanes (0 a pitch offset in
// semitones, 1..3 control values), each as the voice's effective value, the
// value given with the note's start, per-note updates, and the channel's raw
// and smoothed values. A voice's expression signal of a lane is the sum of
// the three layers in use (the effective value, the start's value once a note
// started, the per-note update while one is active). Audio thread, but for
// construction.

#include <array>
#include <cstddef>
#include <optional>

#include "tambrelo/effects/smoother.hpp"
#include "tambrelo/synth/engine/instrument.hpp"

namespace tambrelo {

struct NoteExpression {
  using Values = std::array<float, 4>;

  std::array<Smoother, 4> lanes{};        // effective channel expression
  std::array<Smoother, 4> note_start{};   // given with the note's start
  std::array<Smoother, 4> note_offset{};  // per-note updates
  Values channel{};                       // raw channel values last set on the pool
  std::array<GainSmoother, 4> channel_smoothed{};
  bool note_active = false;
  bool started = false;
  // Set by the modular voice; like `started`, keeps a legato start from
  // re-seeding the lanes.
  bool keep_lanes = false;

  NoteExpression() = default;
  // Every layer at 0 with 5 ms smoothing at the rate, both later layers off.
  explicit NoteExpression(double control_rate) noexcept;

  // Lane i (0..3) one sample on: each layer's smoother steps, and the layers in
  // use are summed with compensation. Lane 0 (semitones) as it is, lanes 1..3
  // clamped to 0..1.
  double signal(std::size_t lane) noexcept;

  // Clears the per-note sets; unless keep_channel, snaps the channel lanes to
  // their finite raw values.
  void reset(bool keep_channel) noexcept;
  // A note start; a legato start glides the lanes instead of snapping them.
  void start(bool legato, const std::optional<Values>& start_values) noexcept;
  // Per-note values: with jump they are taken at once, otherwise as targets.
  void apply(const Values& values, bool jump) noexcept;
  // New raw channel values; each finite one becomes the target of its smoothed
  // channel value and of its effective lane.
  void set_channel(const ChannelExpression& expression) noexcept;
};

// Four expression values as a note carries them: non-finite -> 0, the first
// within +-120 semitones, the others within 0..1.
inline NoteExpression::Values sanitized_note_expression(const NoteExpression::Values& v) noexcept {
  const ChannelExpression e = ChannelExpression{v[0], v[1], v[2], v[3]}.sanitized();
  return {e.pitch, e.pressure, e.modulation, e.timbre};
}

}  // namespace tambrelo
