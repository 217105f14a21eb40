#pragma once
// The owning side of hot replacement, as a product would run it off the audio
// thread: it prepares requests, hand-offs and effect batches for one engine,
// deposits them, collects what comes back and frees it (old instruments and
// graphs included) on its own thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "support/effect_graph_fixture.hpp"
#include "tambrelo/synth/engine/synth_engine.hpp"
#include "tambrelo/synth/replacement/replacement_request.hpp"

namespace tambrelo::test {

// A stand-in for the modular host's mapping record: the engine only passes
// it through to the instrument, which the scripted instrument never reads.
inline MappingContinuationHandle scripted_continuation() {
  auto* storage = new std::max_align_t{};
  return MappingContinuationHandle(
      reinterpret_cast<MappingContinuation*>(storage),
      {[](MappingContinuation* record) noexcept { delete reinterpret_cast<std::max_align_t*>(record); }});
}

// An effect graph of one input node: it passes what it gets.
inline EffectGraphDescription input_only_graph(std::uint32_t family = 1) {
  EffectGraphDescription d;
  d.nodes = {input_node()};
  d.order = {0};
  d.output = 0;
  d.family = family;
  d.layout_identity = 1;
  return d;
}

// Input, then a delay of `delay_ms` with the given feedback and mix (node 7),
// which is the output; no damping to speak of.
inline EffectGraphDescription delay_graph(double delay_ms, double feedback, double mix, std::uint32_t family = 2) {
  EffectGraphDescription d = one_node(node(EffectKind::Delay, 7, slots({delay_ms, feedback, mix, 20000.0, 0.0, 0.0}), 0,
                                           delay_size_value(static_cast<float>(delay_ms) * 2.0f)));
  d.family = family;
  return d;
}

inline std::unique_ptr<EffectGraph> built_graph(const EffectGraphDescription& d, double rate = 48000.0) {
  return std::make_unique<EffectGraph>(std::move(build(d, rate).graph));
}

// The effects record with scratch for a 256-frame sub-block.
inline std::unique_ptr<MasterEffects> effects_record(std::unique_ptr<EffectGraph> master = nullptr) {
  auto effects = std::make_unique<MasterEffects>();
  effects->master = std::move(master);
  effects->scratch_left.assign(256, 0.0f);
  effects->scratch_right.assign(256, 0.0f);
  return effects;
}

class ReplacementOwner {
 public:
  explicit ReplacementOwner(const SynthEngine& engine)
      : handles_(*engine.replacement_handles()), plan_latency_(engine.shared()->plan_latency()) {}

  const ReplacementHandles& handles() const { return handles_; }

  // An entry that swaps in `instrument`, aligned to the engine's plan.
  TrackReplacement swap(std::uint64_t track, std::unique_ptr<Instrument> instrument,
                        std::optional<std::uint64_t> expected = std::nullopt) const {
    TrackReplacement entry;
    entry.track = track;
    entry.expected_generation = expected;
    entry.stream = handles_.stream;
    PreparedInstrument prepared;
    prepared.work_model = instrument->describe();
    prepared.alignment = TrackAlignment(instrument->latency_frames(), plan_latency_);
    prepared.instrument = std::move(instrument);
    entry.prepared = std::move(prepared);
    return entry;
  }

  TrackReplacement continuation(std::uint64_t track, WorkModel model,
                                std::optional<std::uint64_t> expected = std::nullopt) const {
    TrackReplacement entry;
    entry.track = track;
    entry.expected_generation = expected;
    entry.stream = handles_.stream;
    entry.prepared = PreparedContinuation{scripted_continuation(), model};
    return entry;
  }

  std::unique_ptr<EffectHandoff> handoff() const {
    auto handoff = std::make_unique<EffectHandoff>();
    handoff->owner = handles_.controls.identity();
    return handoff;
  }

  EffectControlBatch batch(std::uint64_t expected_generation) const {
    EffectControlBatch batch;
    batch.owner = handles_.controls.identity();
    batch.expected_generation = expected_generation;
    return batch;
  }

  // Leaves the request for the next block; false when one is still waiting.
  bool send(std::unique_ptr<ReplacementRequest> request) {
    return handles_.requests.deposit(std::move(request)) == nullptr;
  }
  bool send(std::unique_ptr<EffectHandoff> handoff) { return handles_.controls.deposit(std::move(handoff)) == nullptr; }

  // What came back since the last call, kept until the owner drops it.
  std::unique_ptr<ReplacementRequest> collect() { return handles_.requests.collect(); }
  std::unique_ptr<EffectHandoff> collect_handoff() { return handles_.controls.collect(); }

 private:
  ReplacementHandles handles_;
  float plan_latency_ = 0.0f;
};

template <class... Entries>
std::unique_ptr<ReplacementRequest> request_of(Entries&&... entries) {
  auto request = std::make_unique<ReplacementRequest>();
  (request->entries.push_back(std::forward<Entries>(entries)), ...);
  return request;
}

}  // namespace tambrelo::test
