#pragma once
// The lock-step staged render of every staged source of the engine, frame by
// frame, stopping at the first fault or work overflow.

#include <cstdint>
#include <optional>

#include "tambrelo/synth/engine/work_model.hpp"

namespace tambrelo {

class SynthEngine;

struct StagedPassOutcome {
  enum class Kind : std::uint8_t { Completed, Faulted };
  Kind kind = Kind::Completed;
  std::uint64_t frames = 0;  // Completed: m; Faulted: the failing frame (frames completed before it)
  std::uint64_t track = 0;
  std::optional<std::uint64_t> old_tail_slot;
  std::uint64_t generation = 0;
  SourceRenderError fault{};

  bool completed() const noexcept { return kind == Kind::Completed; }
  friend bool operator==(const StagedPassOutcome&, const StagedPassOutcome&) = default;
};

// audio thread: m frames, at most 256; the work of every attempt goes into total.
StagedPassOutcome staged_work_pass(SynthEngine& engine, std::uint64_t frames, RenderWork& total) noexcept;

}  // namespace tambrelo
