// Debug texts of the failure vocabulary: `Name { field: value }` for records
// and record-like variants, `Name(value)` for a variant that wraps one value,
// bare names for units.
#include <array>
#include <string_view>

#include "tambrelo/base/debug_text.hpp"
#include "tambrelo/base/overloaded.hpp"
#include "tambrelo/synth/phase_reconstruction/source_render_error.hpp"

namespace tambrelo::reconstruction {

namespace {

// Looks the value up by its position in the table. A value past the end still gives readable text:
// 9 against a table of nine names is printed as the type name wrapped around the number 9, and
// nothing is read out of bounds.
template <std::size_t N, class E>
std::string enum_name(const std::array<std::string_view, N>& names, std::string_view type, E value) {
  const auto i = static_cast<std::size_t>(value);
  if (i < N) return std::string(names[i]);
  return debug_tuple(type, debug_number(static_cast<unsigned>(i)));
}

}  // namespace

std::string debug(PhaseMixtureFailure failure) {
  // The position of a name is the numeric value of its enumerator, so this table must follow the
  // order of the enum. Reordering one without the other compiles and prints wrong names.
  static constexpr std::array<std::string_view, 9> names{
      "InvalidInterval",    "InvalidTrajectory",       "NonfiniteEnclosure",
      "WorkBudgetExceeded", "ComponentBudgetExceeded", "BoundaryBudgetExceeded",
      "DepthLimit",         "PrecisionFloor",          "AccuracyNotMet"};
  return enum_name(names, "PhaseMixtureFailure", failure);
}

std::string debug(const PhaseMixtureIntegrationError& error) {
  // Nested values are rendered first by their own debug overload and passed through text, while
  // plain numbers go through field.
  return DebugStruct("PhaseMixtureIntegrationError")
      .text("failure", debug(error.failure))
      .field("interval_index", error.interval_index)
      .field("begin", error.begin)
      .field("end", error.end)
      .text("work", debug(error.work))
      .finish();
}

std::string debug(const PhaseBoundsFailure& failure) {
  // Each alternative has its own lambda and there is no catch-all, so a new alternative in the
  // variant stops this from compiling until a text is added for it.
  return std::visit(Overloaded{
                        [](const PhaseBoundsFailure::Prefilter& v) {
                          return DebugStruct("Prefilter").field("interval_index", v.interval_index).finish();
                        },
                        [](const PhaseBoundsFailure::Return& v) { return debug_tuple("Return", debug(v.failure)); },
                        [](const PhaseBoundsFailure::Output&) { return std::string("Output"); },
                    },
                    failure.value);
}

std::string debug(const PhaseReconstructionError& error) {
  using E = PhaseReconstructionError;
  // The nesting of the text mirrors the nesting of the errors: a Bounds error prints its inner
  // PhaseBoundsFailure as the failure field and adds the work counters beside it, which is why the
  // inner texts carry no work of their own.
  return std::visit(
      Overloaded{
          [](const E::UnsupportedArithmetic&) { return std::string("UnsupportedArithmetic"); },
          [](const E::LookupRateMismatch& v) {
            return DebugStruct("LookupRateMismatch").field("expected", v.expected).field("actual", v.actual).finish();
          },
          [](const E::Integration& v) { return debug_tuple("Integration", debug(v.error)); },
          [](const E::Prefilter& v) {
            // Unlike the Prefilter alternative of PhaseBoundsFailure, this one stands alone and so
            // prints the work counters itself.
            return DebugStruct("Prefilter")
                .field("interval_index", v.interval_index)
                .text("work", debug(v.work))
                .finish();
          },
          [](const E::Return& v) {
            return DebugStruct("Return").text("failure", debug(v.failure)).text("work", debug(v.work)).finish();
          },
          [](const E::Bounds& v) {
            return DebugStruct("Bounds").text("failure", debug(v.failure)).text("work", debug(v.work)).finish();
          },
      },
      error.value);
}

std::string debug(WavetablePreparationFailure failure) {
  // Six names for the values 0 to 5, in enum order; value 5 prints NonfiniteBounds.
  static constexpr std::array<std::string_view, 6> names{"InvalidRate",         "UnsupportedArithmetic",
                                                         "HarmonicPreparation", "TaylorPreparation",
                                                         "ReaderPreparation",   "NonfiniteBounds"};
  return enum_name(names, "WavetablePreparationFailure", failure);
}

std::string debug(SourceProgramFailure failure) {
  // Same order rule as the other name tables: value 0 must stay EventCapacity.
  static constexpr std::array<std::string_view, 3> names{"EventCapacity", "ExternalCommand", "CursorCommit"};
  return enum_name(names, "SourceProgramFailure", failure);
}

std::string debug(const SourceRenderError& error) {
  using E = SourceRenderError;
  // The outermost error type. Alternatives that wrap a failure delegate to the overloads above, so
  // a program failure of value 0 prints as SourceProgram(EventCapacity), while those without a
  // payload print their bare name.
  return std::visit(
      Overloaded{
          [](const E::Phase& v) { return debug_tuple("Phase", debug(v.error)); },
          [](const E::WavetablePreparation& v) { return debug_tuple("WavetablePreparation", debug(v.failure)); },
          [](const E::NonfiniteSample&) { return std::string("NonfiniteSample"); },
          [](const E::WorkOverflow&) { return std::string("WorkOverflow"); },
          [](const E::SourceRejected&) { return std::string("SourceRejected"); },
          [](const E::SourceProgram& v) { return debug_tuple("SourceProgram", debug(v.failure)); },
      },
      error.value);
}

}  // namespace tambrelo::reconstruction
