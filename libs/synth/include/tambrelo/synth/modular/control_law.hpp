#pragma once
// The control law: a parameter's effective value is its clamped authored value
// moved by the patch's macros. Binary64 patches sum in double-double and round
// once; binary32 patches sum plainly in binary64. Allocates nothing, so it may
// run on the audio thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tambrelo/synth/modular/control_values.hpp"

namespace tambrelo {

struct ModularProgram;

inline constexpr std::size_t kMacroCount = 8;

// Eight macro values of one precision; binary32 values are held widened.
struct MacroValues {
  ControlPrecision precision = ControlPrecision::Binary32;
  std::array<double, kMacroCount> values{};

  static MacroValues binary32(const std::array<float, kMacroCount>& values) noexcept;
  static MacroValues binary64(const std::array<double, kMacroCount>& values) noexcept;
  // Stores a value in this record's precision (a binary64 value narrowed on a binary32 record).
  void set(std::size_t index, MappingValue value) noexcept;
  MappingValue get(std::size_t index) const noexcept;
};

struct MacroAssignment {
  MappingValue amount = MappingValue::binary32(0.0f);
  std::size_t node = 0;    // node index in the program
  std::size_t column = 0;  // catalogue column
};

// One macro's assignments, sorted by (node, column); a target may repeat.
struct MacroAssignmentList {
  std::uint8_t macro = 0;  // 0..7
  std::vector<MacroAssignment> assignments;
};

// An accumulated value held as the exact sum high + low.
struct CompensatedSum {
  double high = 0.0;
  double low = 0.0;

  // Adds the unevaluated sum value + error.
  void add(double value, double error) noexcept;
  // high + low, rounded once.
  double value() const noexcept { return low == 0.0 ? high : high + low; }
};

// The effective value of (node, column) from a clamped base value, in the
// base's precision, clamped to the row. The macro precision must be the
// patch's (a stop otherwise).
ParameterValue resolve_control_value(const ModularProgram& patch, ParameterValue base, const MacroValues& macros,
                                     float sample_rate, std::size_t node, std::size_t column) noexcept;

// The authored value of (node, column), clamped and resolved, as binary32.
float effective_parameter_value(const ModularProgram& patch, float sample_rate, const MacroValues& macros,
                                std::size_t node, std::size_t column) noexcept;

}  // namespace tambrelo
