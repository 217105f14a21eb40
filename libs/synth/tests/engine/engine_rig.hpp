#pragma once
// Engines built from scripted instruments: one script per track, in order.

#include <optional>
#include <stdexcept>
#include <vector>

#include "support/scripted_instrument.hpp"
#include "tambrelo/synth/engine/synth_engine.hpp"

namespace tambrelo::test {

struct EngineRig {
  std::vector<ScriptedInstrument*> instruments;
  std::optional<SynthEngine> engine;

  SynthEngine& operator*() { return *engine; }
  SynthEngine* operator->() { return &*engine; }
  ScriptedInstrument& track(std::size_t i) { return *instruments.at(i); }
};

// A builder that hands out scripted instruments in build order and records them.
inline InstrumentBuilder scripted_builder(std::vector<Script> scripts, std::vector<ScriptedInstrument*>& built) {
  return [scripts = std::move(scripts), &built](float, const InstrumentSpec&, const std::shared_ptr<ResourcePool>&,
                                                bool) -> InstrumentResult {
    auto instrument = std::make_unique<ScriptedInstrument>(scripts.at(built.size()));
    built.push_back(instrument.get());
    return instrument;
  };
}

// Pads the config with default tracks up to the number of scripts.
inline tl::expected<SynthEngine, AdmissionError> try_build(EngineRig& rig, std::vector<Script> scripts,
                                                           EngineConfig config = {}, EngineOptions options = {},
                                                           float rate = 48000.0f,
                                                           const std::shared_ptr<ResourcePool>& pool = nullptr) {
  while (config.tracks.size() < scripts.size()) config.tracks.emplace_back();
  options.instrument_builder = scripted_builder(std::move(scripts), rig.instruments);
  return build_engine(rate, std::move(config), pool, std::move(options));
}

inline EngineRig make_engine(std::vector<Script> scripts, EngineConfig config = {}, EngineOptions options = {},
                             float rate = 48000.0f) {
  EngineRig rig;
  auto built = try_build(rig, std::move(scripts), std::move(config), std::move(options), rate);
  if (built) rig.engine.emplace(std::move(*built));
  return rig;
}

// A script that renders every sub-block (so that its position counts every
// frame of the segment).
inline Script always_rendering(Script script = {}) {
  script.silent_when_idle = false;
  return script;
}

}  // namespace tambrelo::test

namespace tambrelo::test {

// Lends old tails to an engine's slots the way a replacement commit leaves
// them: each tail inside a one-entry request of a mailbox of its own, mapped,
// its reference in the slot. Counts what comes back and keeps it, so that the
// tails stay readable.
struct TailLender {
  OwnedMailbox<ReplacementRequest> mailbox{kMaxLeaseSlots};
  std::vector<std::unique_ptr<ReplacementRequest>> back;

  OldTail& lend(OldTailSlot& slot, OldTail tail) {
    auto request = std::make_unique<ReplacementRequest>();
    request->entries.emplace_back().old_tail = std::move(tail);
    OldTail& placed = request->entries[0].old_tail;
    if (mailbox.deposit(std::move(request)) != nullptr) throw std::logic_error("a tail is still waiting");
    auto leased = OwnedMailbox<ReplacementRequest>(mailbox).lease();
    auto refs = std::move(leased.lease).map();
    slot.occupy(std::move(refs[0]));
    return placed;
  }
  std::size_t returned() {
    while (auto request = mailbox.collect()) back.push_back(std::move(request));
    return back.size();
  }
  const OldTail* last() { return returned() == 0 ? nullptr : &back.back()->entries[0].old_tail; }
};

// An old tail holding a scripted instrument.
inline OldTail scripted_tail(Script script, double gain = 1.0, float rate = 48000.0f) {
  OldTail tail;
  tail.instrument = std::make_unique<ScriptedInstrument>(script);
  tail.work_model = script.work_model;
  tail.gain = Smoother(gain, 15.0, rate);
  return tail;
}

inline ScriptedInstrument& scripted(OldTail& tail) { return static_cast<ScriptedInstrument&>(*tail.instrument); }

}  // namespace tambrelo::test
