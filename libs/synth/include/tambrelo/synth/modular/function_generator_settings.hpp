#pragma once
// The global settings of a function generator, read from the first eight
// parameter values of its node (binary32 or binary64).

#include <cstdint>

namespace tambrelo {

struct ParameterValues;

struct FunctionGeneratorSettings {
  double initial_value = 0.0;
  double time_multiplier = 1.0;
  std::uint8_t loop_mode = 0;  // 0 off, 1 while gate, 2 always
  std::uint8_t first_loop_segment = 0;
  std::uint8_t last_loop_segment = 0;  // inclusive
  bool hold_enabled = false;
  std::uint8_t hold_segment = 0;     // holds after completing it while the gate is high
  std::uint8_t release_segment = 0;  // the segment count itself means finishing
  bool restart_at_initial = false;

  // Values 0..7: initial value, time multiplier, loop mode, first and last loop
  // segment, hold (0 off, k holds after the k-th segment), release segment,
  // restart level. Bytes are clamped to 0..255 and truncated.
  static FunctionGeneratorSettings from_values(const ParameterValues& values) noexcept;
  friend bool operator==(const FunctionGeneratorSettings&, const FunctionGeneratorSettings&) = default;
};

}  // namespace tambrelo
