/*
 * Turns the control enums and the two tagged number types into text for diagnostics, such as the
 * precision mismatch message in resolve_control_value. The number types share one template, which
 * prints the value in the width its tag names.
 */
#include "tambrelo/synth/modular/control_values.hpp"

#include "tambrelo/base/debug_text.hpp"

namespace tambrelo {

const char* debug(ControlPrecision value) noexcept {
  return value == ControlPrecision::Binary32 ? "Binary32" : "Binary64";
}
const char* debug(SourceLaw value) noexcept {
  switch (value) {
    case SourceLaw::LegacyPoint: return "LegacyPoint";
    case SourceLaw::Reconstructed20: return "Reconstructed20";
    case SourceLaw::Moment20: return "Moment20";
  }
  // Reached only by a value outside the listed enumerators, so the function still returns a valid
  // string.
  return "SourceLaw";
}
const char* debug(ParameterLaw value) noexcept { return value == ParameterLaw::LegacyF32 ? "LegacyF32" : "Binary64"; }
const char* debug(FmArithmetic value) noexcept { return value == FmArithmetic::Original ? "Original" : "Binary64"; }

namespace {
template <class Value>
std::string tagged_text(const Value& value) {
  return value.is_binary64() ? debug_tuple("Binary64", debug_number(value.wide()))
                             : debug_tuple("Binary32", debug_number(value.narrow()));
}
}  // namespace

std::string debug(const ParameterValue& value) { return tagged_text(value); }
std::string debug(const MappingValue& value) { return tagged_text(value); }

}  // namespace tambrelo
