#pragma once
// The render work budget: 19 optional limits on the summed work of everything
// sounding, checked before a note-on may start a voice.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "tambrelo/synth/engine/work_model.hpp"

namespace tambrelo {

struct TrackState;
class SynthEngine;

struct BudgetCheck {
  enum class Kind : std::uint8_t { Within, Exceeded };
  Kind kind = Kind::Within;
  std::uint8_t counter = 0;  // Exceeded: the first counter that fails
  std::uint64_t limit = 0;
  std::uint64_t required = 0;

  bool within() const noexcept { return kind == Kind::Within; }
  friend bool operator==(const BudgetCheck&, const BudgetCheck&) = default;
};

struct WorkBudget {
  std::array<std::optional<std::uint64_t>, kWorkCounters> limits{};

  // Counter 0 to 18 in order; a required value equal to its limit passes.
  BudgetCheck check(const WorkModel& required) const noexcept;
};

// What one wrapper admits against: the budget, the work of everything else
// sounding, and the wrapped track's per-voice model.
struct BudgetEstimate {
  WorkBudget budget;
  WorkModel base;
  WorkModel model;

  // Whether one more voice fits: base + model x (voices + 1) within the budget.
  // A refusal adds 1 to both counters of the wrapper that owns the estimate.
  bool admits(std::uint64_t voices, std::uint32_t& refused, std::uint32_t& refused_for_work) const noexcept;
};

// The work of a track's occupied old tails; none when one of them has no model.
std::optional<WorkModel> old_tail_work(const TrackState& track) noexcept;
// The engine's total work; none when some track or tail is not modelled.
std::optional<WorkModel> engine_work(const SynthEngine& engine) noexcept;
// None without a budget or for an index beyond the tracks. Every track must be
// modelled under a budget.
std::optional<BudgetEstimate> estimate_track_work(std::span<const TrackState> tracks, std::size_t index,
                                                  const std::optional<WorkBudget>& budget) noexcept;

}  // namespace tambrelo
