/*
 * Builds sanitized note and expression values and supplies the answers of an instrument that
 * supports neither parameter probing nor mapping replacement. The event makers start from a
 * default event and fill in only what their kind uses. The refusals read none of their arguments
 * and leave the output parameters untouched.
 */
#include "tambrelo/synth/engine/instrument.hpp"

#include "tambrelo/base/sanitize.hpp"

namespace tambrelo {

ChannelExpression ChannelExpression::sanitized() const noexcept {
  return {sanitize(pitch, 0.0f, -120.0f, 120.0f), sanitize(pressure, 0.0f, 0.0f, 1.0f),
          sanitize(modulation, 0.0f, 0.0f, 1.0f), sanitize(timbre, 0.0f, 0.0f, 1.0f)};
}

IdentifiedEvent IdentifiedEvent::make_start(const NoteStart& s) noexcept {
  IdentifiedEvent e;
  e.kind = Kind::Start;
  e.start = s;
  // Repeated outside the start data, so start and end events can be matched through the same
  // field.
  e.note_identity = s.identity;
  return e;
}

IdentifiedEvent IdentifiedEvent::make_start_with_expression(const NoteStart& s, const ChannelExpression& x) noexcept {
  IdentifiedEvent e = make_start(s);
  // Replaces the Start kind set by make_start, so this has to come after that call.
  e.kind = Kind::StartWithExpression;
  e.values = {x.pitch, x.pressure, x.modulation, x.timbre};
  return e;
}

IdentifiedEvent IdentifiedEvent::make_end(std::uint64_t identity) noexcept {
  IdentifiedEvent e;
  e.kind = Kind::End;
  e.note_identity = identity;
  return e;
}

std::uint8_t velocity_byte(float velocity) noexcept {
  // Limited to 0..1 before scaling, so the result lies within 0..127: 0.5 becomes 63.5 and rounds
  // to 64, and 1.0 gives 127.
  float v = sanitize(velocity, 0.0f, 0.0f, 1.0f);
  float scaled = std::round(v * 127.0f);
  return static_cast<std::uint8_t>(std::clamp(scaled, 0.0f, 255.0f));
}

tl::expected<void, ProbeRefusal> Instrument::probe_parameter(const ParameterQuery&,
                                                             CompactParameterAnswer&) const noexcept {
  return tl::unexpected(ProbeRefusal{0});
}

tl::expected<void, ProbeRefusal> Instrument::probe_parameter_wide(const ParameterQuery&,
                                                                  ParameterAnswer&) const noexcept {
  return tl::unexpected(ProbeRefusal{0});
}

tl::expected<void, ReplacementError> Instrument::preflight_mapping(const MappingContinuation&) noexcept {
  return tl::unexpected(ReplacementError::of(ReplacementError::Kind::UnsupportedInstrument));
}

tl::expected<void, ReplacementError> Instrument::install_mapping(MappingContinuation&) noexcept {
  return tl::unexpected(ReplacementError::of(ReplacementError::Kind::UnsupportedInstrument));
}

}  // namespace tambrelo
