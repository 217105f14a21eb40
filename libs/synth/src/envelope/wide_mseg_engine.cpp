/*
 * Builds the double-precision engine from parameter values: each segment is read from three
 * consecutive columns, sanitised, and handed to the shared core, which does the stepping.
 */
#include "tambrelo/synth/envelope/wide_mseg_engine.hpp"

#include "tambrelo/synth/modular/modular_program.hpp"

namespace tambrelo {

namespace {
constexpr std::size_t kFirstSegmentColumn = 10;
}  // namespace

WideMsegSegment function_segment_values(const ParameterValues& values, std::size_t segment) noexcept {
  // Segment 0 takes columns 10 to 12 and segment 1 takes 13 to 15. The values are returned raw;
  // collect_wide_mseg_segments sanitises them.
  const std::size_t column = kFirstSegmentColumn + 3 * segment;
  return {values.at(column).wide(), values.at(column + 1).wide(), values.at(column + 2).wide()};
}

std::vector<WideMsegSegment> collect_wide_mseg_segments(std::size_t count, const ParameterValues& values) {
  std::vector<WideMsegSegment> segments(count);
  for (std::size_t i = 0; i < count; ++i) segments[i] = function_segment_values(values, i).sanitized();
  return segments;
}

WideMsegEngine::WideMsegEngine(float sample_rate, std::uint8_t mode, std::size_t segment_count,
                               const ParameterValues& values, const FunctionGeneratorSettings& settings)
    : MsegEngineCore(sample_rate, mode, collect_wide_mseg_segments(segment_count, values), settings) {}

}  // namespace tambrelo
