/*
 * Drives an envelope state machine one sample at a time: a gate crossing 0.5 starts or releases
 * it, and the returned level is scaled by a control read on every tick.
 */
#include "tambrelo/synth/modular/nodes/contour_envelope_node.hpp"

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

namespace {
constexpr std::size_t kResetLevelOnGate = 9;
constexpr std::size_t kContourLevel = 10;
}  // namespace

ContourEnvelopeNode::ContourEnvelopeNode(float sample_rate, std::span<const float> values) noexcept
    : envelope(sample_rate, ContourSettings::from_values(values)) {}

void ContourEnvelopeNode::set_settings(const ContourSettings& raw) noexcept {
  envelope.set_settings_cached(raw, nullptr);
}

float ContourEnvelopeNode::tick(float gate, std::span<const float> c, bool changed) noexcept {
  TAMBRELO_INVARIANT(c.size() > kContourLevel, "index out of bounds");
  ContourEnvelopeState& e = envelope;
  // 1. A NaN control always differs.
  if (changed) {
    const ContourSettings raw = ContourSettings::from_values(c);
    if (!(raw == e.settings)) set_settings(raw);
  }
  // 2.-4.
  const bool high = gate >= 0.5f;
  // Settings are refreshed above first, so a note starting on this sample already uses the new
  // ones.
  if (high && !e.gate) {
    e.start(c[kResetLevelOnGate] >= 0.5f);
  } else if (!high && e.gate) {
    e.release();
  }
  e.gate = high;
  // 5., 6.
  e.advance();
  return static_cast<float>(e.level) * c[kContourLevel];
}

// Setting gate here keeps the next tick with a high gate from seeing a rising edge and starting
// the note a second time.
void ContourEnvelopeNode::start_note(std::span<const float> controls, bool reset_level) noexcept {
  set_settings(ContourSettings::from_values(controls));
  envelope.start(reset_level);
  envelope.gate = true;
}

void ContourEnvelopeNode::reset(std::span<const float> controls) noexcept {
  envelope.reset();
  envelope.settings = ContourSettings::from_values(controls).sanitized();
}

}  // namespace tambrelo
