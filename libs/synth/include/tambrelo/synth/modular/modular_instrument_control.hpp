#pragma once
// The modular instrument's control events; included by modular_instrument.hpp
// only. Node parameters and macros reach the voices through the control law,
// and only where an effective value changed; envelope, channel expression,
// tuning and mono settings are written into the voices. A refused event
// changes nothing. Audio thread (or the installing thread of a mapping
// commit): nothing here locks or allocates.

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/same_bits.hpp"
#include "tambrelo/synth/modular/control_event_rules.hpp"
#include "tambrelo/synth/modular/modular_instrument.hpp"

namespace tambrelo {

template <ModularVoiceRuntime R>
bool ModularInstrument<R>::apply_control(const ControlEvent& event) noexcept {
  using Kind = ControlEvent::Kind;
  switch (static_cast<Kind>(event.kind_number())) {
    case Kind::Settings:
    case Kind::SettingsWithOverride: {
      const auto record = event.read<PerformanceSettings>();
      // The sub-kind says whether the record's override is on; a record that
      // says otherwise is malformed.
      if (record.override_reference().has_value() != (event.kind_number() == 1)) return false;
      return apply_performance_settings(record);
    }
    case Kind::Parameter32: {
      const auto e = event.read<NodeParameter32>();
      return set_node_parameter(e.reference, MappingValue::binary32(e.value));
    }
    case Kind::Parameter64: {
      const auto e = event.read<NodeParameter64>();
      return set_node_parameter(e.reference, MappingValue::binary64(e.value));
    }
    case Kind::Macro32: {
      const auto e = event.read<Macro32>();
      return set_macro(e.macro, MappingValue::binary32(e.value));
    }
    case Kind::Macro64: {
      const auto e = event.read<Macro64>();
      return set_macro(e.macro, MappingValue::binary64(e.value));
    }
    case Kind::Envelope:
      apply_envelope(sanitize_amplitude_settings(event.read<AmplitudeSettings>()));
      refresh_settings_view();
      return true;
    case Kind::Expression: set_channel_expression(event.read<ChannelExpression>()); return true;
    case Kind::Tuning: return apply_settings_update(event.read<PerformanceTuning>());
    case Kind::Mono: return apply_settings_update(event.read<MonoSettings>());
    case Kind::Field: return apply_settings_update(event.read<FieldUpdate>());
  }
  return false;
}

template <ModularVoiceRuntime R>
bool ModularInstrument<R>::set_node_parameter(ParameterReference reference, MappingValue value) noexcept {
  const ModularProgram& patch = *patch_;
  // 1. A value the patch cannot hold
  if (value.is_binary64() && patch.precision == ControlPrecision::Binary32) return false;
  // 2, 3. The node by binary search, the column by its kind's catalogue
  const std::optional<ParameterLocation> at = resolve_parameter_reference(patch, reference);
  if (!at) return false;
  // 4. In the patch's precision, clamped to the column's row
  const std::optional<ParameterValue> v = parameter_event_value(patch, at->node, at->column, value, raw_rate_);
  if (!v) return false;
  // 5. The new base value
  store_row_value(checked_at(base_, at->node), at->column, *v);
  // 6.
  update_parameter(at->node, at->column);
  return true;
}

template <ModularVoiceRuntime R>
bool ModularInstrument<R>::set_macro(std::uint32_t macro, MappingValue value) noexcept {
  const ModularProgram& patch = *patch_;
  // 1, 2. A value the patch cannot hold, a macro it does not author
  if (value.is_binary64() && patch.precision == ControlPrecision::Binary32) return false;
  const std::optional<MappingValue> authored = authored_macro_value(patch, macro);
  if (!authored) return false;
  // 3. Fallback, clamp, store in the patch's precision
  const std::optional<MappingValue> v = macro_event_value(value, *authored, patch.precision);
  if (!v) return false;
  macros_.set(macro, *v);
  // 4. Every target the macro drives, a repeated target once
  for (const MacroAssignmentList& list : patch.assignments) {
    if (list.macro != macro) continue;
    const MacroAssignment* previous = nullptr;
    for (const MacroAssignment& a : list.assignments) {
      if (previous != nullptr && previous->node == a.node && previous->column == a.column) continue;
      previous = &a;
      update_parameter(a.node, a.column);
    }
  }
  return true;
}

template <ModularVoiceRuntime R>
void ModularInstrument<R>::update_parameter(std::size_t row, std::size_t column) noexcept {
  static_assert(ControlledVoice<Voice>, "control events write into the voices");
  // 1, 2. The control law from the base value
  const ParameterValue base = checked_at(base_, row).at(column);
  const ParameterValue next = resolve_control_value(*patch_, base, macros_, raw_rate_, row, column);
  // 3. Unchanged: the voices keep what they smooth towards
  ParameterValues& effective = checked_at(effective_, row);
  if (!effective_value_changed(effective.at(column), next)) return;
  // 4, 5. Stored at the row's width, then given to every voice
  store_row_value(effective, column, next);
  const ParameterValue stored = effective.at(column);
  const auto c = static_cast<std::uint32_t>(column);
  bank_.for_each_voice([&](Voice& voice) { voice.set_parameter(row, c, stored); });
}

template <ModularVoiceRuntime R>
bool ModularInstrument<R>::apply_performance_settings(const PerformanceSettings& record) noexcept {
  const ModularProgram& patch = *patch_;
  // 1. Refused whole, before any change
  const PerformanceSettings current = current_settings();
  if (!record.validate() || !same_bits(record.patch_reference(), current.patch_reference()) ||
      record.polyphonic() != current.polyphonic()) {
    return false;
  }
  // 2. Envelope
  if (!same_amplitude_bits(record.amplitude(), current.amplitude())) {
    apply_envelope(sanitize_amplitude_settings(record.amplitude()));
  }
  // 3. Tuning
  const PerformanceTuning tuning = tuning_of(record);
  if (tuning_differs(tuning_, tuning)) {
    tuning_ = tuning;
    const double offset = tuning_offset_semitones(tuning, patch.reference_hz);
    bank_.for_each_voice([&](Voice& voice) { voice.set_tuning_offset(offset); });
  }
  // 4. Mono settings (invalid glide settings are ignored by the mono voice)
  if (bank_.is_mono() && !record.polyphonic() &&
      mono_settings_differ(bank_.mono().settings(), record.mono_settings())) {
    (void)bank_.mono().set_settings(record.mono_settings());
  }
  // 5. What the record remembers
  memory_ = memory_of(record);
  refresh_settings_view();
  return true;
}

template <ModularVoiceRuntime R>
void ModularInstrument<R>::set_channel_expression(const ChannelExpression& expression) noexcept {
  expression_ = expression.sanitized();
  if (bank_.is_mono()) {
    bank_.mono().voice().expression().set_channel(expression_);
  } else {
    bank_.poly().set_expression(expression_);
  }
}

template <ModularVoiceRuntime R>
void ModularInstrument<R>::apply_envelope(const AmplitudeSettings& sanitized) noexcept {
  amplitude_ = sanitized;
  const VoiceEnvelopeSettings settings = voice_envelope_settings(sanitized);
  if (bank_.is_mono()) {
    bank_.mono().voice().apply_envelope_settings(settings);
  } else {
    bank_.poly().apply_envelope_settings(settings);
  }
}

template <ModularVoiceRuntime R>
PerformanceSettings ModularInstrument<R>::current_settings() const noexcept {
  return PerformanceSettings::from_state(amplitude_, voice_mode(), tuning_, memory_, patch_->reference_hz);
}

template <ModularVoiceRuntime R>
bool ModularInstrument<R>::apply_settings_update(const PerformanceUpdate& update) noexcept {
  PerformanceSettings changed = current_settings();
  if (!changed.apply_update(update)) return false;
  return apply_performance_settings(changed);
}

}  // namespace tambrelo
