#pragma once
// The modular instrument's control events; included by modular_instrument.hpp
// only. Audio thread (or the installing thread of a mapping commit): nothing
// here locks or allocates.
//
// Until the control events are written, every event is refused and changes
// nothing; only the channel expression is applied.

#include "tambrelo/synth/modular/modular_instrument.hpp"

namespace tambrelo {

template <ModularVoiceRuntime R>
bool ModularInstrument<R>::apply_control(const ControlEvent& event) noexcept {
  if (event.kind_number() != static_cast<std::uint64_t>(ControlEvent::Kind::Expression)) return false;
  set_channel_expression(event.read<ChannelExpression>());
  return true;
}

template <ModularVoiceRuntime R>
bool ModularInstrument<R>::set_node_parameter(ParameterReference /*reference*/, MappingValue /*value*/) noexcept {
  return false;
}

template <ModularVoiceRuntime R>
bool ModularInstrument<R>::set_macro(std::uint32_t /*macro*/, MappingValue /*value*/) noexcept {
  return false;
}

template <ModularVoiceRuntime R>
void ModularInstrument<R>::update_parameter(std::size_t /*row*/, std::size_t /*column*/) noexcept {}

template <ModularVoiceRuntime R>
bool ModularInstrument<R>::apply_performance_settings(const PerformanceSettings& /*settings*/) noexcept {
  return false;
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

}  // namespace tambrelo
