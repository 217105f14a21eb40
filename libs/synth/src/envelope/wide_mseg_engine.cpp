#include "tambrelo/synth/envelope/wide_mseg_engine.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"

namespace tambrelo {

namespace {

constexpr std::size_t kFirstSegmentColumn = 10;

WideMsegSegment sanitized(const WideMsegSegment& s) noexcept {
  return {sanitize(s.duration_ms, 100.0, 0.0, 60000.0), sanitize(s.target, 0.0, -1e6, 1e6),
          sanitize(s.curvature, 0.0, -8.0, 8.0)};
}

double engine_rate(float rate) noexcept {
  return std::isfinite(rate) ? static_cast<double>(std::min(std::max(rate, 8000.0f), 1536000.0f)) : 48000.0;
}

// The settings against the segment count.
FunctionGeneratorSettings sanitized(FunctionGeneratorSettings s, std::size_t count) noexcept {
  const auto last = static_cast<std::uint8_t>(std::min<std::size_t>(count == 0 ? 0 : count - 1, 255));
  const auto end = static_cast<std::uint8_t>(std::min<std::size_t>(count, 255));
  s.initial_value = sanitize(s.initial_value, 0.0, -1e6, 1e6);
  s.time_multiplier = sanitize(s.time_multiplier, 1.0, kWideMsegMinimumMultiplier, 1000.0);
  s.first_loop_segment = std::min(s.first_loop_segment, last);
  s.last_loop_segment = std::min(s.last_loop_segment, last);
  s.release_segment = std::min(s.release_segment, end);
  s.hold_enabled = s.hold_enabled && s.hold_segment < count;
  return s;
}

}  // namespace

WideMsegSegment function_segment_values(const ParameterValues& values, std::size_t segment) noexcept {
  const std::size_t column = kFirstSegmentColumn + 3 * segment;
  return {values.at(column).wide(), values.at(column + 1).wide(), values.at(column + 2).wide()};
}

std::vector<WideMsegSegment> collect_wide_mseg_segments(std::size_t count, const ParameterValues& values) {
  std::vector<WideMsegSegment> segments(count);
  for (std::size_t i = 0; i < count; ++i) segments[i] = sanitized(function_segment_values(values, i));
  return segments;
}

WideMsegEngine::WideMsegEngine(float sample_rate, std::uint8_t mode, std::size_t segment_count,
                               const ParameterValues& values, const FunctionGeneratorSettings& settings)
    : segments_(collect_wide_mseg_segments(segment_count, values)),
      sample_rate_(engine_rate(sample_rate)),
      settings_(sanitized(settings, segment_count)),
      mode_(mode) {
  value_ = settings_.initial_value;
}

}  // namespace tambrelo
