/*
 * Pairs a reason code with an admission error that stays at its default for reasons other than
 * Resource, so that equality, which compares both fields, rests on the reason alone for those.
 */
#pragma once
// The error of the mapping operations of an instrument.

#include <string>
#include <variant>

#include "tambrelo/dsp/resource_pool.hpp"

namespace tambrelo {

struct ReplacementError {
  enum class Kind : std::uint8_t {
    UnsupportedInstrument = 0,
    IncompatibleTopology = 1,
    WrongSource = 2,
    IncompatibleRuntime = 3,
    InvalidControls = 4,
    Resource = 5,
  };
  Kind kind = Kind::UnsupportedInstrument;
  AdmissionError resource{};  // meaningful for Resource only

  // Resource passed here would lose its cause; from_resource keeps it.
  static ReplacementError of(Kind kind) { return ReplacementError{kind, {}}; }
  static ReplacementError from_resource(AdmissionError error) { return ReplacementError{Kind::Resource, error}; }
  friend bool operator==(const ReplacementError&, const ReplacementError&) = default;
};

std::string display(const ReplacementError& error);

}  // namespace tambrelo
