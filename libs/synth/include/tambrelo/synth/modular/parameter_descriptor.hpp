#pragma once
// One row of a node kind's parameter list: range, default, smoothing, key and
// the one clamp every path applies before a value reaches a node.

#include <cstdint>
#include <string_view>

#include "tambrelo/synth/modular/control_values.hpp"

namespace tambrelo {

enum class ParameterUnit : std::uint8_t {
  Hertz = 0,
  Milliseconds = 1,
  Semitones = 2,
  Cents = 3,
  Plain = 4,
  Cycles = 5,
  ModulationIndex = 6,
  Choice = 7,
  Decibels = 8,
  DecibelsPerOctave = 9,
  Quality = 10,
  PerSecond = 11,
};

enum class ParameterScale : std::uint8_t { Linear = 0, Logarithmic = 1, Integer = 2 };

struct ParameterDescriptor {
  std::string_view name;
  float minimum = 0.0f;
  float maximum = 0.0f;
  float default_value = 0.0f;
  float smoothing_ms = 0.0f;  // 0, 5 or 10
  std::uint8_t code = 0;      // the same code is the same quantity in every kind
  std::uint8_t group = 0;     // repeated group index, 0 outside groups
  ParameterUnit unit = ParameterUnit::Plain;
  ParameterScale scale = ParameterScale::Linear;

  // The value clamped to this row in its own precision: a non-finite value
  // takes the default, hertz rows are capped at 0.45 x the rate (clamped to
  // 8000..384000; 21600 when the rate is not finite), integer rows round half
  // away from zero after the clamp. Audio thread; allocates nothing.
  ParameterValue clamp(ParameterValue value, float sample_rate) const noexcept;

  // The upper bound after the frequency cap.
  float upper_bound(float sample_rate) const noexcept;
};

// Codes 171..212 occur only inside repeated groups: their keys match on the
// group too; every other code ignores it.
constexpr bool parameter_code_is_grouped(std::uint8_t code) noexcept { return code >= 171 && code <= 212; }

}  // namespace tambrelo
