#pragma once
// Executing engine commands on the audio thread. Dispatch never fails and
// never waits: a command for a missing track, receiver or effect chain, or
// carrying a non-finite value, is ignored; refused note-ons are only counted.

#include <cstdint>
#include <optional>
#include <span>

#include "tambrelo/base/saturating.hpp"
#include "tambrelo/synth/engine/budgeted_instrument.hpp"
#include "tambrelo/synth/engine/engine_command.hpp"
#include "tambrelo/synth/engine/track_state.hpp"
#include "tambrelo/synth/engine/work_budget.hpp"

namespace tambrelo {

class SynthEngine;

// Built on the stack for each note command.
struct DispatchContext {
  std::optional<WorkBudget> budget;  // a copy of the engine's
  std::span<TrackState> tracks;
  std::uint64_t voice_cap = 0;
  std::uint32_t& refused_note_ons;
  std::uint32_t& refused_for_work;
};

// audio thread: executes one command now.
void dispatch_command(SynthEngine& engine, const EngineCommand& command) noexcept;

// Turns a track note event into instrument calls, with admission for anything
// that would start a voice. True when the event was taken.
bool route_track_event(DispatchContext& context, std::uint8_t track, const TrackEvent& event) noexcept;

// The voices of every track's instrument and occupied old tails.
std::uint64_t total_active_voices(std::span<const TrackState> tracks) noexcept;

// Puts the admission wrapper around a track's instrument for one use, then
// adds its refusals to the engine's totals. The totals saturate: a wrapped
// total would under-report refused note-ons.
template <class Use>
decltype(auto) with_admission(TrackState& track, std::optional<BudgetEstimate> estimate, std::uint64_t other_voices,
                              std::uint64_t voice_cap, std::uint32_t& refused_note_ons, std::uint32_t& refused_for_work,
                              Use&& use) noexcept {
  BudgetedInstrument wrapper(*track.instrument, estimate, other_voices, voice_cap);
  struct AddRefusals {
    BudgetedInstrument& wrapper;
    std::uint32_t& refused_note_ons;
    std::uint32_t& refused_for_work;
    ~AddRefusals() {
      saturating_increment(refused_note_ons, wrapper.refused());
      saturating_increment(refused_for_work, wrapper.refused_for_work());
    }
  } add{wrapper, refused_note_ons, refused_for_work};
  return use(wrapper);
}

}  // namespace tambrelo
