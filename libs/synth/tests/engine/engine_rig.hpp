#pragma once
// Engines built from scripted instruments: one script per track, in order.

#include <optional>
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
                                                           std::shared_ptr<ResourcePool> pool = nullptr) {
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

// Lends old tails to an engine's slots and counts what comes back.
struct TailLender {
  std::uint32_t returned = 0;
  OldTail* last = nullptr;

  static void give_back(void* lender, OldTail& tail) noexcept {
    auto* self = static_cast<TailLender*>(lender);
    ++self->returned;
    self->last = &tail;
  }
  void lend(OldTailSlot& slot, OldTail& tail) { slot.occupy(tail, this, &TailLender::give_back); }
};

// An old tail holding a scripted instrument; the instrument pointer stays valid
// while the tail lives.
inline std::unique_ptr<OldTail> scripted_tail(Script script, double gain = 1.0, float rate = 48000.0f) {
  auto tail = std::make_unique<OldTail>();
  tail->instrument = std::make_unique<ScriptedInstrument>(script);
  tail->work_model = script.work_model;
  tail->gain = Smoother(gain, 15.0, rate);
  return tail;
}

inline ScriptedInstrument& scripted(OldTail& tail) { return static_cast<ScriptedInstrument&>(*tail.instrument); }

}  // namespace tambrelo::test
