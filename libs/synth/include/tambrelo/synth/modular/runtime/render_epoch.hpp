#pragma once
// One substep of a binary64 voice: the whole graph evaluated once in binary64
// from the voice's carrier (expression, pitch offset, frequency, unit-delay
// outputs, every node in the program's order, unit-delay latches, transport),
// its output node's first two slots rounded to a sub-sample pair. The timed
// form also records into the carrier's history and reads delayed inputs from
// it. The checked forms let the node dispatch render checked sources and
// report their failures, for the staged single frame. Audio thread: all
// scratch lives in the carrier, nothing allocates.

#include <array>
#include <cstddef>

#include <tl/expected.hpp>

#include "tambrelo/synth/engine/work_model.hpp"
#include "tambrelo/synth/modular/runtime/modular_voice.hpp"

namespace tambrelo {

// The node (its index in the program) whose kernel failed, and why.
struct EpochFault {
  std::size_t node = 0;
  SourceRenderError cause{};
};

// The sub-sample pair, or the fault that ended the epoch.
using EpochOutcome = tl::expected<std::array<float, 2>, EpochFault>;

// A voice without a carrier stops the program; so do the timed forms on a
// carrier without history or a program without timing metadata. Kernels
// count their work into `work`.
EpochOutcome render_epoch(ModularVoice& voice, RenderWork& work) noexcept;
EpochOutcome render_epoch_checked(ModularVoice& voice, RenderWork& work) noexcept;
EpochOutcome render_epoch_timed(ModularVoice& voice, RenderWork& work) noexcept;
EpochOutcome render_epoch_timed_checked(ModularVoice& voice, RenderWork& work) noexcept;

}  // namespace tambrelo
