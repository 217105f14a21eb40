#include "tambrelo/synth/modular/function_generator_node.hpp"

#include "tambrelo/base/saturating.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"

namespace tambrelo {

namespace {

// Clamped to 0..255 and truncated; NaN gives 0.
std::uint8_t byte_of(const ParameterValues& values, std::size_t column) noexcept {
  return saturating_cast<std::uint8_t>(values.at(column).wide());
}

}  // namespace

FunctionGeneratorSettings FunctionGeneratorSettings::from_values(const ParameterValues& values) noexcept {
  FunctionGeneratorSettings s;
  s.initial_value = values.at(0).wide();
  s.time_multiplier = values.at(1).wide();
  const std::uint8_t loop = byte_of(values, 2);
  s.loop_mode = loop > 1 ? 2 : loop;
  s.first_loop_segment = byte_of(values, 3);
  s.last_loop_segment = byte_of(values, 4);
  const std::uint8_t hold = byte_of(values, 5);
  s.hold_enabled = hold != 0;
  s.hold_segment = static_cast<std::uint8_t>(hold - 1);
  s.release_segment = byte_of(values, 6);
  s.restart_at_initial = values.at(7).wide() >= 0.5;
  return s;
}

FunctionGeneratorNode::FunctionGeneratorNode(std::uint8_t segments, float sample_rate, FunctionGeneratorMode mode,
                                             const ParameterValues& values)
    : segment_count(segments),
      engine(sample_rate, static_cast<std::uint8_t>(mode), segments, values,
             FunctionGeneratorSettings::from_values(values)) {}

}  // namespace tambrelo
