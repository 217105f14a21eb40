#pragma once
// The binary64 multi-segment envelope engine of the function generator: a
// list of segments (duration, target, curvature), each a curved ramp toward
// its target, with an optional loop, hold point and release jump. Built on the
// owner thread, where its segment list is allocated once at its final length.

#include <cstdint>
#include <vector>

#include "tambrelo/synth/modular/curved_segment.hpp"
#include "tambrelo/synth/modular/function_generator_settings.hpp"

namespace tambrelo {

struct ParameterValues;

enum class MsegState : std::uint8_t { Idle = 0, Running = 1, Holding = 2, Stalled = 3, Finished = 4 };

struct WideMsegSegment {
  double duration_ms = 100.0;
  double target = 0.0;
  double curvature = 0.0;
  friend bool operator==(const WideMsegSegment&, const WideMsegSegment&) = default;
};

// Segment i's (duration, target, curvature) from the node's values at columns
// 10 + 3i .. 12 + 3i, binary32 values widened.
WideMsegSegment function_segment_values(const ParameterValues& values, std::size_t segment) noexcept;

// The count segments, each sanitised: duration non-finite -> 100, else
// 0..60000 ms; target non-finite -> 0, else +-1e6; curvature non-finite -> 0,
// else +-8. Owner thread (allocates the list, without spare capacity).
std::vector<WideMsegSegment> collect_wide_mseg_segments(std::size_t count, const ParameterValues& values);

inline constexpr double kWideMsegMinimumMultiplier = 0.0010000000474974513;  // 0.001 in binary32, widened

class WideMsegEngine {
 public:
  // Rate: non-finite -> 48000, else 8000..1536000 in binary32. The settings
  // are sanitised against the segment count; Idle at the initial value.
  WideMsegEngine(float sample_rate, std::uint8_t mode, std::size_t segment_count, const ParameterValues& values,
                 const FunctionGeneratorSettings& settings);

  const WideCurvedSegment& ramp() const noexcept { return ramp_; }
  const std::vector<WideMsegSegment>& segments() const noexcept { return segments_; }
  double sample_rate() const noexcept { return sample_rate_; }
  double value() const noexcept { return value_; }
  std::uint64_t elapsed() const noexcept { return elapsed_; }
  std::uint64_t segment_length() const noexcept { return length_; }
  const FunctionGeneratorSettings& settings() const noexcept { return settings_; }
  MsegState state() const noexcept { return state_; }
  std::uint8_t segment_index() const noexcept { return index_; }
  std::uint8_t mode() const noexcept { return mode_; }
  bool gate_latch() const noexcept { return gate_latch_; }
  bool second_gate_latch() const noexcept { return second_gate_latch_; }
  bool reset_latch() const noexcept { return reset_latch_; }
  bool released() const noexcept { return released_; }

 private:
  WideCurvedSegment ramp_;
  std::vector<WideMsegSegment> segments_;
  double sample_rate_;
  double value_;
  std::uint64_t elapsed_ = 0;
  std::uint64_t length_ = 0;
  FunctionGeneratorSettings settings_;
  MsegState state_ = MsegState::Idle;
  std::uint8_t index_ = 0;
  std::uint8_t mode_;  // non-zero: a falling gate jumps to the release segment
  bool gate_latch_ = false;
  bool second_gate_latch_ = false;
  bool reset_latch_ = false;
  bool released_ = false;
};

}  // namespace tambrelo
