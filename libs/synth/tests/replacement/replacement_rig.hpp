/*
 * Takes a replacement request from deposit to outcome on one thread, without rendering a block.
 * The engine is built first and the owner is then attached to it; a commit sends the request
 * through that owner and runs the replacement step directly, with no source-program runtime and a
 * frame count of 0. Tests collect the request from the owner afterwards and compare its entries'
 * status as text.
 */
#pragma once
// Engines of scripted instruments with the replacement channel enabled, and
// their owner.

#include <optional>
#include <string>
#include <vector>

#include "../engine/engine_rig.hpp"
#include "support/replacement_owner.hpp"
#include "tambrelo/synth/replacement/commit_replacement.hpp"

namespace tambrelo::test {

inline EngineOptions replacement_options(std::vector<std::uint64_t> old_tails = {1, 1, 1, 1}, std::uint64_t slots = 8,
                                         std::uint64_t controls = 2) {
  EngineOptions options;
  options.old_tail_slots = std::move(old_tails);
  options.replacement_slots = slots;
  options.control_slots = controls;
  return options;
}

struct ReplacementRig {
  EngineRig rig;
  std::optional<ReplacementOwner> owner;

  SynthEngine& engine() { return *rig; }
  TrackState& track(std::size_t i) { return rig->tracks()[i]; }
  ScriptedInstrument& instrument(std::size_t i) { return rig.track(i); }
  // Deposits the request and runs the commit as a block would.
  std::optional<CommitOutcome> commit(std::unique_ptr<ReplacementRequest> request) {
    // A failed send throws, so a test cannot go on to read the outcome of an earlier request as
    // its own.
    if (!owner->send(std::move(request))) throw std::logic_error("a request is still waiting");
    return commit_replacement(*rig, nullptr, 0);
  }
};

inline ReplacementRig replacement_engine(std::vector<Script> scripts = {{}, {}, {}, {}},
                                         EngineOptions options = replacement_options(), EngineConfig config = {}) {
  ReplacementRig r;
  r.rig = make_engine(std::move(scripts), std::move(config), std::move(options));
  r.owner.emplace(*r.rig);
  return r;
}

inline std::unique_ptr<ScriptedInstrument> scripted_instrument(Script script = {}) {
  return std::make_unique<ScriptedInstrument>(script);
}

inline std::string status_text(const TrackReplacement& entry) {
  switch (entry.status.kind) {
    case ReplacementStatus::Kind::Pending: return "pending";
    case ReplacementStatus::Kind::Committed: return "committed " + std::to_string(entry.status.generation);
    case ReplacementStatus::Kind::Refused: return display(entry.status.error);
  }
  // Reached when kind holds none of the three enumerators.
  return "?";
}

}  // namespace tambrelo::test
