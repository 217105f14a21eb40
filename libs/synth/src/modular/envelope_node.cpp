/*
 * Drives an ADSR envelope from a gate signal and scales its output by a level. Values 0 to 3 are
 * the envelope settings and value 4 is the level, read afresh on each tick. The last settings
 * applied and the last gate state are remembered, so that only real changes reach the envelope.
 */
#include "tambrelo/synth/modular/envelope_node.hpp"

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/same_bits.hpp"

namespace tambrelo {

namespace {

std::array<float, 4> settings_values(std::span<const float> values) noexcept {
  return {checked_at(values, 0), checked_at(values, 1), checked_at(values, 2), checked_at(values, 3)};
}

AdsrSettings adsr_settings(const std::array<float, 4>& v) noexcept { return {v[0], v[1], v[2], v[3]}; }

}  // namespace

EnvelopeNode::EnvelopeNode(float sample_rate, std::span<const float> values, ControlPrecision precision) noexcept
    : envelope_(sample_rate, adsr_settings(settings_values(values)), precision == ControlPrecision::Binary64),
      applied_(settings_values(values)) {}

float EnvelopeNode::tick(float gate, std::span<const float> values, bool changed) noexcept {
  const float level = checked_at(values, 4);
  // 1. New settings.
  if (changed) apply_settings(settings_values(values));
  // 2.-4. The gate's edges at 0.5.
  const bool high = gate >= 0.5f;
  if (high && !gate_) envelope_.start();
  if (!high && gate_) envelope_.release();
  gate_ = high;
  // 5.
  return envelope_.tick() * level;
}

bool EnvelopeNode::apply_settings(const std::array<float, 4>& settings) noexcept {
  for (std::size_t i = 0; i < settings.size(); ++i) {
    // Compares bits, so an unchanged NaN does not count as new, while 0 against -0 does.
    if (same_bits(settings[i], applied_[i])) continue;
    envelope_.set_settings(adsr_settings(settings));
    applied_ = settings;
    return true;
  }
  return false;
}

void EnvelopeNode::start_note() noexcept {
  envelope_.start();
  // Marks the gate as already high, so a high gate on the next tick does not start the envelope
  // twice.
  gate_ = true;
}

void EnvelopeNode::reset() noexcept {
  envelope_.reset();
  gate_ = false;
}

void EnvelopeNode::copy_checkpoint(const EnvelopeNode& from) noexcept {
  if (envelope_.binary64() != from.envelope_.binary64())
    stop_program("checkpoint envelope law is bound by its Program");
  *this = from;
}

}  // namespace tambrelo
