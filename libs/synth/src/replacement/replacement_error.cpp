/*
 * Words each way a mapping continuation can be refused as an English sentence; only the Resource
 * kind forwards to the wrapped error.
 */
#include "tambrelo/synth/replacement/replacement_error.hpp"

namespace tambrelo {

std::string display(const ReplacementError& error) {
  switch (error.kind) {
    case ReplacementError::Kind::UnsupportedInstrument: return "mapping continuation requires a modular instrument";
    case ReplacementError::Kind::IncompatibleTopology: return "mapping continuation requires the same DSP topology";
    case ReplacementError::Kind::WrongSource: return "mapping continuation belongs to a different installed source";
    case ReplacementError::Kind::IncompatibleRuntime:
      return "mapping continuation has an incompatible runtime owner or layout";
    case ReplacementError::Kind::InvalidControls:
      return "mapping continuation contains invalid authored control updates";
    case ReplacementError::Kind::Resource: return display(error.resource);
  }
  // Reached only if kind holds none of the enumerators; it repeats the UnsupportedInstrument text
  // so that a string is returned in any case.
  return "mapping continuation requires a modular instrument";
}

}  // namespace tambrelo
