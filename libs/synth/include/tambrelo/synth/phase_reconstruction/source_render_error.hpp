/*
 * Carries one fault as a tagged value: a variant whose alternatives are small structs, some
 * holding a detail and some empty. The tag is read straight from the variant's index, equality
 * compares the chosen alternative and then its detail, and the debug overloads turn a failure code
 * or the whole error into text.
 */
#pragma once
// The fault a reconstructed source reports for one frame. Trivially copyable
// and allocation-free, so a staged frame carries it by value.

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "tambrelo/synth/phase_reconstruction/phase_reconstruction_error.hpp"

namespace tambrelo::reconstruction {

enum class WavetablePreparationFailure : std::uint8_t {
  InvalidRate = 0,
  UnsupportedArithmetic = 1,
  HarmonicPreparation = 2,
  TaylorPreparation = 3,
  ReaderPreparation = 4,
  NonfiniteBounds = 5,
};

// A source program's own failure (not the source-program publication errors).
enum class SourceProgramFailure : std::uint8_t {
  EventCapacity = 0,
  ExternalCommand = 1,
  CursorCommit = 2,
};

struct SourceRenderError {
  struct Phase {
    PhaseReconstructionError error;
    friend bool operator==(const Phase&, const Phase&) = default;
  };
  struct WavetablePreparation {
    WavetablePreparationFailure failure = WavetablePreparationFailure::InvalidRate;
    friend bool operator==(const WavetablePreparation&, const WavetablePreparation&) = default;
  };
  struct NonfiniteSample {
    friend bool operator==(const NonfiniteSample&, const NonfiniteSample&) = default;
  };
  struct WorkOverflow {
    friend bool operator==(const WorkOverflow&, const WorkOverflow&) = default;
  };
  struct SourceRejected {
    friend bool operator==(const SourceRejected&, const SourceRejected&) = default;
  };
  struct SourceProgram {
    SourceProgramFailure failure = SourceProgramFailure::EventCapacity;
    friend bool operator==(const SourceProgram&, const SourceProgram&) = default;
  };

  // The variant's position.
  enum class Kind : std::uint8_t {
    // Each number must match the place of the same-named struct in the variant's list, because
    // kind() casts the index unchecked; reordering one alone still compiles but reports the wrong
    // fault.
    Phase = 0,
    WavetablePreparation = 1,
    NonfiniteSample = 2,
    WorkOverflow = 3,
    SourceRejected = 4,
    SourceProgram = 5,
  };

  // Without this initialiser a default-made error would start on Phase, the first alternative;
  // with it the index is 4 and kind() gives SourceRejected.
  std::variant<Phase, WavetablePreparation, NonfiniteSample, WorkOverflow, SourceRejected, SourceProgram> value{
      SourceRejected{}};

  Kind kind() const noexcept { return static_cast<Kind>(value.index()); }
  friend bool operator==(const SourceRenderError&, const SourceRenderError&) = default;
};

// An owning member such as std::string in an alternative, or inside PhaseReconstructionError,
// stops the build here.
static_assert(std::is_trivially_copyable_v<SourceRenderError>);

std::string debug(WavetablePreparationFailure failure);
std::string debug(SourceProgramFailure failure);
std::string debug(const SourceRenderError& error);

}  // namespace tambrelo::reconstruction
