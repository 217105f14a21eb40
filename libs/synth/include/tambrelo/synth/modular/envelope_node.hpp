#pragma once
// The Envelope node: an ADSR envelope driven by its gate input (a rising edge
// at 0.5 starts the attack from the present level, a falling one the release)
// and scaled by its Level control. Its coefficients are computed again only
// when Attack, Decay, Sustain or Release change bitwise. Audio thread, but
// for construction.

#include <array>
#include <span>

#include "tambrelo/synth/envelope/adsr_envelope.hpp"
#include "tambrelo/synth/modular/control_values.hpp"

namespace tambrelo {

class EnvelopeNode {
 public:
  EnvelopeNode() = default;
  // Attack, Decay, Sustain, Release: the first four values. Binary64 builds the
  // binary64 envelope, Binary32 the legacy one.
  EnvelopeNode(float sample_rate, std::span<const float> values, ControlPrecision precision) noexcept;

  // The node's five values: Attack, Decay, Sustain, Release, Level. `changed`
  // says the values may differ from the last sample's.
  float tick(float gate, std::span<const float> values, bool changed) noexcept;

  // Attack, Decay, Sustain, Release as the settings unless they are bitwise
  // those last applied; says whether they were new.
  bool apply_settings(const std::array<float, 4>& settings) noexcept;
  // A note start without a gate connection: the attack from the present
  // level, the gate taken as high.
  void start_note() noexcept;
  // Idle at level 0, the gate taken as low; the settings stay.
  void reset() noexcept;

  // From an equally built twin; a twin with the other envelope law stops the
  // program.
  void copy_checkpoint(const EnvelopeNode& from) noexcept;

  const AdsrEnvelope& envelope() const noexcept { return envelope_; }
  AdsrEnvelope& envelope() noexcept { return envelope_; }
  bool gate() const noexcept { return gate_; }
  const std::array<float, 4>& applied_settings() const noexcept { return applied_; }

 private:
  AdsrEnvelope envelope_;
  bool gate_ = false;
  std::array<float, 4> applied_{};  // attack, decay, sustain, release as last applied
};

// The name its checkpoint copy goes by.
using EnvelopeLaw = EnvelopeNode;

}  // namespace tambrelo
