#pragma once
// Records and building blocks of the track render loop.

#include <cstdint>
#include <span>
#include <variant>

#include "tambrelo/effects/smoother.hpp"
#include "tambrelo/synth/engine/engine_command.hpp"
#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/engine/staged_work_pass.hpp"
#include "tambrelo/synth/latency/latency_delay.hpp"

namespace tambrelo {

inline constexpr std::uint64_t kSubBlockFrames = 256;

// A command and the frame inside the segment at which it takes effect.
struct TimedCommand {
  EngineCommand command;
  std::uint64_t offset = 0;
};

struct OffsetOutOfRange {
  std::uint64_t index = 0;
  std::uint64_t offset = 0;
  std::uint64_t frames = 0;
  friend bool operator==(const OffsetOutOfRange&, const OffsetOutOfRange&) = default;
};
struct DescendingOffsets {
  std::uint64_t previous = 0;
  std::uint64_t offset = 0;
  friend bool operator==(const DescendingOffsets&, const DescendingOffsets&) = default;
};
using OffsetsError = std::variant<OffsetOutOfRange, DescendingOffsets>;

struct SegmentOutcome {
  enum class Kind : std::uint8_t { Completed, Stopped, Offsets };
  Kind kind = Kind::Completed;
  std::uint64_t frames_rendered = 0;
  std::uint64_t commands_applied = 0;
  RenderWork staged_work{};
  // Stopped: the fault of the staged pass and its segment offset.
  StagedPassOutcome fault{};
  std::uint64_t fault_frame = 0;
  // Offsets: nothing was rendered or applied.
  OffsetsError offsets{};
};

struct StereoBuffers {
  std::span<float> left;
  std::span<float> right;
};
struct StereoView {
  std::span<const float> left;
  std::span<const float> right;
};

// Non-finite -> 0; |x| <= 0.5 unchanged; beyond, a tanh knee joining the line
// with slope 1 and approaching 1 in magnitude.
float soft_clip(float x) noexcept;

// audio thread. Render one source (m = the target's length) into the target:
// the instrument renders into the scratch, which the gain and the latency line
// then add into the target; a silent instrument only drains its line or skips
// its gain.
void render_source(Instrument& instrument, LatencyDelay* line, Smoother& gain, StereoBuffers scratch,
                   StereoBuffers target) noexcept;
// As render_source, but a staged view supplies its prepared output instead.
void render_staged_source(Instrument& instrument, LatencyDelay* line, Smoother& gain, StereoBuffers scratch,
                          StereoBuffers target) noexcept;
// The gain, latency and mixing step shared by both.
void mix_source(bool silent, LatencyDelay* line, Smoother& gain, StereoView source, StereoBuffers target) noexcept;

}  // namespace tambrelo
