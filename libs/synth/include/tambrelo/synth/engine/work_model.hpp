#pragma once
// Work vectors of the render budget and of staged rendering.

#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "tambrelo/synth/modular/patch_ids.hpp"
#include "tambrelo/synth/phase_reconstruction/phase_mixture_work.hpp"
#include "tambrelo/synth/phase_reconstruction/source_render_error.hpp"

namespace tambrelo {

inline constexpr std::size_t kWorkCounters = 19;

// The work one sounding voice of an instrument costs, as 19 counters. Counter
// order matters: the budget check reports the first counter that fails. The
// same shape holds work totals.
struct WorkModel {
  std::array<std::uint64_t, kWorkCounters> counters{};

  // Each counter times n, saturating.
  WorkModel times(std::uint64_t n) const noexcept;
  // Counter by counter, saturating.
  WorkModel& operator+=(const WorkModel& other) noexcept;
  friend bool operator==(const WorkModel&, const WorkModel&) = default;
};

inline constexpr std::size_t kRenderWorkCounters = 33;

// Staged-render statistics: counter 0 counts the phase-mixture records
// accumulated, counters 1..32 their fields; saturating, with an overflow flag.
struct RenderWork {
  std::array<std::uint64_t, kRenderWorkCounters> counters{};
  std::uint8_t overflow = 0;

  // total += other, saturating; the flag becomes set once either flag is set or
  // any addition saturated.
  static void accumulate(RenderWork& total, const RenderWork& other) noexcept;
  // One phase-mixture record: counter 0 += 1, counters 1..32 += its fields.
  static void add_phase_work(RenderWork& total, const PhaseMixtureWork& record) noexcept;
  friend bool operator==(const RenderWork&, const RenderWork&) = default;
};

// The fault of a staged frame, carried by value from the source that failed
// to the segment that stops on it.
using reconstruction::SourceRenderError;

// Where a staged frame failed and why. Each place is known only to some
// callers: the staged frame names the node and substep lane and leaves the
// voice to its caller.
struct InstrumentRenderFault {
  std::optional<std::uint32_t> voice;
  std::optional<NodeId> node;
  std::optional<std::uint32_t> lane;
  SourceRenderError cause{};
  friend bool operator==(const InstrumentRenderFault&, const InstrumentRenderFault&) = default;
};

static_assert(std::is_trivially_copyable_v<InstrumentRenderFault>);

}  // namespace tambrelo
