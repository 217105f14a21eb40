#pragma once
// The binary64 multi-segment envelope engine of the function generator (see
// mseg_engine.hpp), configured from a node's parameter values. Owner thread.

#include <cstdint>
#include <vector>

#include "tambrelo/synth/envelope/mseg_engine.hpp"
#include "tambrelo/synth/modular/function_generator_settings.hpp"

namespace tambrelo {

// Segment i's (duration, target, curvature) from the node's values at columns
// 10 + 3i .. 12 + 3i, binary32 values widened.
WideMsegSegment function_segment_values(const ParameterValues& values, std::size_t segment) noexcept;

// The count segments, each sanitised: duration non-finite -> 100, else
// 0..60000 ms; target non-finite -> 0, else +-1e6; curvature non-finite -> 0,
// else +-8. Owner thread (allocates the list, without spare capacity).
std::vector<WideMsegSegment> collect_wide_mseg_segments(std::size_t count, const ParameterValues& values);

inline constexpr double kWideMsegMinimumMultiplier = 0.0010000000474974513;  // 0.001 in binary32, widened

class WideMsegEngine : public MsegEngineCore<WideMseg> {
 public:
  // Rate: non-finite -> 48000, else 8000..1536000 in binary32. The settings
  // are sanitised against the segment count; Idle at the initial value.
  WideMsegEngine(float sample_rate, std::uint8_t mode, std::size_t segment_count, const ParameterValues& values,
                 const FunctionGeneratorSettings& settings);
};

}  // namespace tambrelo
