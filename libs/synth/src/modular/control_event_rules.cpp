/*
 * Holds the rules that decide what a control event does to a modular patch: which parameter it
 * addresses, what value it ends up with, and whether that value differs from the current one.
 * Values carry their own width, and the patch's precision decides which widths are accepted. The
 * comparisons are mostly by bit pattern, so that equal settings need no update. The functions keep
 * no state, and only store_row_value writes to an argument.
 */
#include "tambrelo/synth/modular/control_event_rules.hpp"

#include <algorithm>
#include <cmath>
#include <variant>
#include <vector>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/same_bits.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"

namespace tambrelo {

std::optional<ParameterLocation> resolve_parameter_reference(const ModularProgram& patch,
                                                             ParameterReference reference) noexcept {
  const std::uint16_t code = reference.code();
  // The code packs two bytes, the low one passed first: 0x0302 gives 2, then 3.
  return locate_parameter(
      patch, {reference.node(), static_cast<std::uint8_t>(code & 0xFFu), static_cast<std::uint8_t>(code >> 8)});
}

std::optional<ParameterValue> parameter_event_value(const ModularProgram& patch, std::size_t node, std::uint32_t column,
                                                    MappingValue value, float sample_rate) noexcept {
  // A binary64 value is refused by a Binary32 patch rather than rounded. The opposite case is
  // accepted and read through wide().
  if (value.is_binary64() && patch.precision == ControlPrecision::Binary32) return std::nullopt;
  const ParameterValue v = patch.precision == ControlPrecision::Binary64 ? ParameterValue::binary64(value.wide())
                                                                         : ParameterValue::binary32(value.narrow());
  const auto descriptors = parameter_descriptors(checked_at(patch.nodes, node).kind);
  // The limits come from the descriptor of the node's kind and may depend on the sample rate. Node
  // and column must be valid, as both go through checked indexing.
  return checked_at(descriptors, column).clamp(v, sample_rate);
}

std::optional<MappingValue> authored_macro_value(const ModularProgram& patch, std::uint32_t macro) noexcept {
  // The list is short and a later entry of an id overrides an earlier one.
  for (auto it = patch.macros.rbegin(); it != patch.macros.rend(); ++it) {
    if (it->index == macro) return it->value;
  }
  // A macro without an authored entry yields no value, which differs from an authored zero.
  return std::nullopt;
}

// Picks the first finite number among the event's value, the authored value and zero, then clamps
// it to 0..1. An infinite event value therefore falls back to the authored one instead of becoming
// 1. Binary64 events yield nothing at Binary32 precision.
std::optional<MappingValue> macro_event_value(MappingValue value, MappingValue authored,
                                              ControlPrecision precision) noexcept {
  if (precision == ControlPrecision::Binary32) {
    if (value.is_binary64()) return std::nullopt;
    float v = value.narrow();
    if (!std::isfinite(v)) v = authored.narrow();
    if (!std::isfinite(v)) v = 0.0f;
    return MappingValue::binary32(std::clamp(v, 0.0f, 1.0f));
  }
  double v = value.wide();
  if (!std::isfinite(v)) v = authored.wide();
  if (!std::isfinite(v)) v = 0.0;
  return MappingValue::binary64(std::clamp(v, 0.0, 1.0));
}

// The stored value's width chooses the test. Binary64 compares bits, so 0.0 to -0.0 is a change
// and an identical NaN is not. Binary32 compares numerically, so the two zeros are equal and NaN
// counts as changed.
bool effective_value_changed(ParameterValue stored, ParameterValue next) noexcept {
  if (stored.is_binary64()) return !same_bits(stored.wide(), next.wide());
  return !(stored.narrow() == next.narrow());
}

// The row's storage decides the width. A float row must not be given a binary64 value, and the
// column must exist in the row.
void store_row_value(ParameterValues& row, std::size_t column, ParameterValue value) noexcept {
  if (auto* wide = std::get_if<std::vector<double>>(&row.values)) {
    checked_at(*wide, column) = value.wide();
    return;
  }
  TAMBRELO_INVARIANT(!value.is_binary64(), "binary32 matrix row holds binary32 values");
  checked_at(std::get<std::vector<float>>(row.values), column) = value.narrow();
}

VoiceEnvelopeSettings voice_envelope_settings(const AmplitudeSettings& a) noexcept {
  return {{a.attack, a.decay, a.sustain, a.release}, a.voice_gain, a.velocity_amount};
}

// Comparing bits treats a NaN as equal to the same NaN, where == would report a difference each
// time.
bool same_amplitude_bits(const AmplitudeSettings& a, const AmplitudeSettings& b) noexcept {
  return same_bits(a.attack, b.attack) && same_bits(a.decay, b.decay) && same_bits(a.sustain, b.sustain) &&
         same_bits(a.release, b.release) && same_bits(a.velocity_amount, b.velocity_amount) &&
         same_bits(a.voice_gain, b.voice_gain);
}

PerformanceTuning tuning_of(const PerformanceSettings& settings) noexcept {
  return {settings.override_reference(), settings.transpose(), settings.fine_tune()};
}

std::optional<PerformanceMemory> memory_of(const PerformanceSettings& settings) noexcept {
  // The presence flag becomes an empty optional, so callers need not test the flag themselves.
  if (!settings.memory().has(PerformanceMemory::kPresent)) return std::nullopt;
  return settings.memory();
}

bool tuning_differs(const PerformanceTuning& current, const PerformanceTuning& next) noexcept {
  if (!same_bits(current.transpose, next.transpose) || !same_bits(current.fine_tune, next.fine_tune)) return true;
  // Presence is compared first, so the last line can read both references once the current one is
  // known to exist.
  if (current.override_reference.has_value() != next.override_reference.has_value()) return true;
  return current.override_reference && !same_bits(*current.override_reference, *next.override_reference);
}

// Transpose 2 with fine tune 50 gives 2.5 semitones; an override of 220 Hz against a patch
// reference of 440 Hz adds -12. Both references must be positive for the logarithm to be finite.
double tuning_offset_semitones(const PerformanceTuning& tuning, double patch_reference_hz) noexcept {
  const double reference = tuning.override_reference.value_or(patch_reference_hz);
  return static_cast<double>(tuning.transpose) + static_cast<double>(tuning.fine_tune) / 100.0 +
         12.0 * std::log2(reference / patch_reference_hz);
}

bool mono_settings_differ(const MonoSettings& current, const MonoSettings& next) noexcept {
  if (current.glide_law != next.glide_law) return true;
  // The laws are equal by this point. Rise and fall matter only under the linear and exponential
  // laws, so under another law a change in them alone is not reported as a difference.
  const bool timed = next.glide_law == kGlideLawLinear || next.glide_law == kGlideLawExponential;
  if (timed && (!same_bits(current.rise, next.rise) || !same_bits(current.fall, next.fall))) return true;
  return current.legato != next.legato || current.legato_velocity != next.legato_velocity ||
         current.glide_application != next.glide_application || current.note_priority != next.note_priority;
}

}  // namespace tambrelo
