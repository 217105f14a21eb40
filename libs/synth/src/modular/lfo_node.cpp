/*
 * Yields one LFO sample per tick under one of two phase laws held in a variant: a float phase
 * wrapped by subtraction, or a compensated double phase. The output is taken from the phase as it
 * stood before the advance.
 */
#include "tambrelo/synth/modular/lfo_node.hpp"

#include <cmath>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

namespace {

float binary32_tick(LfoBinary32Law& law) noexcept {
  const float p = law.phase;
  // The triangle gives -1 at phase 0, 0 at 0.25 and 1 at 0.5.
  const float out = law.shape == LfoShape::Triangle ? 1.0f - 4.0f * std::abs(p - 0.5f) : std::sin(p * 6.2831855f);
  law.phase = p + law.increment;
  // One subtraction is enough while the increment is below 1.
  if (law.phase >= 1.0f) law.phase -= 1.0f;
  return out;
}

float binary64_tick(LfoBinary64Law& law) noexcept {
  CompensatedPhase& phase = law.phase;
  // A zero rate only reads the phase and skips the advance.
  const double p = law.rate == 0.0f ? normalized_phase(phase.hi, phase.lo, phase.period)
                                    : advance_compensated_phase(phase, law.rate, 1.0).old_phase;
  const double out = law.shape == LfoShape::Triangle ? 1.0 - 4.0 * std::abs(p - 0.5) : std::sin(6.283185307179586 * p);
  return static_cast<float>(out);
}

}  // namespace

std::uint8_t LfoNode::law_marker() const noexcept {
  if (const auto* wide = std::get_if<LfoBinary64Law>(&law)) return static_cast<std::uint8_t>(wide->shape);
  return 2;
}

float LfoNode::tick() noexcept {
  if (auto* narrow = std::get_if<LfoBinary32Law>(&law)) return binary32_tick(*narrow);
  return binary64_tick(*std::get_if<LfoBinary64Law>(&law));
}

void LfoNode::copy_checkpoint(const LfoNode& from) noexcept {
  // Assigning across laws would silently switch this node's variant alternative, so a mismatch
  // stops the program.
  if (law.index() != from.law.index()) stop_program("checkpoint LFO phase law");
  law = from.law;
}

}  // namespace tambrelo
