#pragma once
// The scheduled part of a block: receive, sweep, collect the due commands and
// render the whole block once with them at their frame offsets, then commit
// what the render applied. Audio thread.

#include <cstdint>
#include <span>

#include "tambrelo/synth/engine/render_segment.hpp"
#include "tambrelo/synth/schedule/command_queue.hpp"

namespace tambrelo {

class SynthEngine;
class RecordingWriter;
class SourceProgramRuntime;

// A source program's part of a block: its commands for this block at their
// offsets, merged with the scheduled ones into the runtime's scratch lists.
struct SourceBlock {
  SourceProgramRuntime& runtime;
  std::span<const TimedCommand> program;
  // Out: the program's applied commands, and whether a scheduled group hit a
  // reserved track (nothing was rendered then).
  std::uint64_t program_applied = 0;
  bool refused = false;
};

// remaining: the block's command budget left after the live commands. With a
// recording, every applied command is recorded and the block's continuity
// checked.
SegmentOutcome deliver_scheduled_block(EngineCommandReceiver& receiver, SynthEngine& engine, std::span<float> left,
                                       std::span<float> right, std::uint64_t remaining, RecordingWriter* recording,
                                       SourceBlock* source = nullptr) noexcept;

}  // namespace tambrelo
