/*
 * Builds a one-track engine from a patch and gives tests its audio side, its control handle and
 * the owning side of its replacement channel. A test wraps a staged mapping with continuation,
 * sends it through the owner, renders a block so that the audio side takes it up, then collects
 * the request and reads the outcome with mapping_in. The engine is only a local of the
 * constructor: the owner and the instrument pointer are taken from it before it moves into the
 * runtime.
 */
#pragma once
// A pooled engine of one modular track (the factory's kind 3) with the
// replacement channel, its owning side, a probe channel and the runtime
// around it; and the continuation that carries a mapping to its track.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "../../engine/runtime_rig.hpp"
#include "support/replacement_owner.hpp"
#include "support/staged_mapping_builder.hpp"
#include "tambrelo/synth/modular/modular_instrument.hpp"
#include "tambrelo/synth/modular/runtime/modular_runtime.hpp"
#include "tambrelo/synth/voice/hold_adapter.hpp"

namespace tambrelo::test {

using EngineModular = ModularInstrument<ModularRuntime>;

// The continuation preflight asks for a work model; test programs carry this one.
inline WorkModel mapping_work_model() {
  WorkModel model;
  model.counters[0] = 1;
  return model;
}

inline InstrumentSpec modular_spec(const SharedBlock<ModularProgram>& patch, std::uint64_t polyphony = 4) {
  return InstrumentSpec{InstrumentSpec::Modular{patch.clone(), polyphony}};
}

// Unwraps the hold adapter first, then the instrument inside it. Both are reference casts, so a
// track of another kind throws std::bad_cast instead of giving null.
inline const EngineModular& modular_of(const Instrument& track_instrument) {
  const auto& adapter = dynamic_cast<const HoldAdapter&>(track_instrument);
  return dynamic_cast<const EngineModular&>(adapter.inner());
}

// The limits are 2^34 bytes and 2^26 allocations; the 64-bit literal is needed because a shift by
// 34 does not fit a 32-bit int.
inline std::shared_ptr<ResourcePool> roomy_pool() { return ResourcePool::create({1ull << 34, 1ull << 26}); }

// Members are destroyed in reverse order, so the runtime goes first, then the owner, then this
// reference to the pool.
struct ModularEngine {
  std::shared_ptr<ResourcePool> pool = roomy_pool();
  std::optional<ReplacementOwner> owner;
  std::optional<Runtime> runtime;
  const EngineModular* modular = nullptr;

  explicit ModularEngine(const SharedBlock<ModularProgram>& patch, std::uint64_t polyphony = 4,
                         float rate = 48'000.0f) {
    EngineConfig config;
    TrackSpec track;
    track.instrument = modular_spec(patch, polyphony);
    config.tracks.push_back(std::move(track));
    EngineOptions options;
    options.old_tail_slots = {1};
    options.replacement_slots = 8;
    auto engine = build_engine(rate, std::move(config), pool, std::move(options));
    EXPECT_TRUE(engine);
    owner.emplace(*engine);
    modular = &modular_of(*engine->tracks()[0].instrument);
    runtime.emplace(make_runtime(std::move(*engine)));
    // The audio side makes the probe channel and the owning side keeps it, which is what lets
    // tests reach it through handle().probe().
    runtime->owner().keep_probe(runtime->audio().attach_probe());
  }
  EngineRenderer& audio() { return runtime->audio(); }
  EngineHandle& handle() { return runtime->owner(); }
  std::uint64_t generation() { return handle().shared()->track_generation(0); }
};

inline TrackReplacement continuation(const ReplacementOwner& owner, std::unique_ptr<StagedMapping> mapping) {
  TrackReplacement entry = owner.continuation(0, mapping_work_model());
  // The entry must already hold a PreparedContinuation, or std::get throws; the mapping is then
  // handed over to it.
  std::get<PreparedContinuation>(entry.prepared).mapping = mapping_handle(std::move(mapping));
  return entry;
}

// Reads the first entry only; the reference points into the request and must not outlive it.
inline const StagedMapping& mapping_in(const ReplacementRequest& request) {
  return *std::get<PreparedContinuation>(request.entries.at(0).prepared).mapping;
}

}  // namespace tambrelo::test
