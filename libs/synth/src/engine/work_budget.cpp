/*
 * Estimates how much work the sounding voices cost and decides whether one more fits the budget. A
 * source costs its per-voice model times its active voices; estimate_track_work sums the rest of
 * the engine into a base, and admits adds the asking track on top.
 */
#include "tambrelo/synth/engine/work_budget.hpp"

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/saturating.hpp"
#include "tambrelo/synth/engine/synth_engine.hpp"
#include "tambrelo/synth/engine/track_state.hpp"

namespace tambrelo {

BudgetCheck WorkBudget::check(const WorkModel& required) const noexcept {
  for (std::size_t i = 0; i < kWorkCounters; ++i) {
    // A counter without a limit is not checked, and reaching a limit exactly still passes. The
    // first counter over its limit is the one reported.
    if (limits[i] && *limits[i] < required.counters[i]) {
      return {BudgetCheck::Kind::Exceeded, static_cast<std::uint8_t>(i), *limits[i], required.counters[i]};
    }
  }
  return {};
}

bool BudgetEstimate::admits(std::uint64_t voices, std::uint32_t& refused,
                            std::uint32_t& refused_for_work) const noexcept {
  WorkModel required = base;
  // Counts the new voice as well: with a base of 40, a model of 10 and 3 voices, 40 + 4 * 10 = 80
  // is needed, so a limit of 80 admits and 79 refuses.
  required += model.times(saturating_add<std::uint64_t>(voices, 1));
  if (budget.check(required).within()) return true;
  saturating_increment(refused);
  saturating_increment(refused_for_work);
  return false;
}

std::optional<WorkModel> old_tail_work(const TrackState& track) noexcept {
  WorkModel sum;
  for (const OldTailSlot& slot : track.old_tails) {
    if (!slot.occupied()) continue;
    if (slot.holds_mapping_owner()) stop_program("mapping owners never enter old-tail storage");
    const OldTail& tail = *slot.tail();
    // One unmodelled tail voids the whole sum, since a partial figure would understate the work.
    if (!tail.work_model) return std::nullopt;
    sum += tail.work_model->times(tail.instrument->active_voice_count());
  }
  return sum;
}

std::optional<WorkModel> engine_work(const SynthEngine& engine) noexcept {
  WorkModel sum;
  for (const TrackState& track : engine.tracks()) {
    if (!track.work_model) return std::nullopt;
    sum += track.work_model->times(track.instrument->active_voice_count());
    const auto tails = old_tail_work(track);
    if (!tails) return std::nullopt;
    sum += *tails;
  }
  return sum;
}

std::optional<BudgetEstimate> estimate_track_work(std::span<const TrackState> tracks, std::size_t index,
                                                  const std::optional<WorkBudget>& budget) noexcept {
  // 1. Nothing to estimate
  if (!budget || index >= tracks.size()) return std::nullopt;
  // 2. The track's own model
  TAMBRELO_INVARIANT(tracks[index].modelled(), "budget requires modelled tracks");
  // 3. Everything else that sounds
  WorkModel base;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const TrackState& track = tracks[i];
    // The track's own instrument is left out because admits adds it with its voice count; its old
    // tails stay in the base.
    if (i != index) {
      TAMBRELO_INVARIANT(track.modelled(), "budget requires modelled tracks");
      base += track.work_model->times(track.instrument->active_voice_count());
    }
    const auto tails = old_tail_work(track);
    TAMBRELO_INVARIANT(tails.has_value(), "budget requires modelled tails");
    base += *tails;
  }
  // 4.
  return BudgetEstimate{*budget, base, *tracks[index].work_model};
}

}  // namespace tambrelo
