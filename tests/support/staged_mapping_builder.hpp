#pragma once
// Mappings as their owner prepares them, for tests and benchmarks: a running
// instrument's patch moved to a target patch built from the same nodes (same
// tuning, constructions and rate class), one plan per voice of the instrument
// and of its cold twin, every node listed with the overlay its plan in the
// target patch needs (none for an unmodulated node), and, in a pool, the claim
// admitted in advance with two empty credits.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/synth/modular/modular_instrument.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"
#include "tambrelo/synth/modular/staged_mapping.hpp"
#include "tambrelo/synth/modular/storage/node_storage_plan.hpp"

namespace tambrelo::test {

inline std::uint64_t next_mapping_identity() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

struct MappingPlan {
  // Set: the claim, the credits and the pool come from it.
  std::shared_ptr<ResourcePool> pool;
  // The voice storage one copy gives up; none: what the instrument's voice
  // reservation holds (which must then hold one copy only).
  std::optional<StorageSize> old_copy_size;
  // The voice storage one copy needs; none: the old copy size.
  std::optional<StorageSize> new_copy_size;
  std::vector<ControlEvent> control_events;
  std::optional<MappingPerformanceUpdate> performance_update;

  static MappingPlan in(std::shared_ptr<ResourcePool> pool) {
    MappingPlan plan;
    plan.pool = std::move(pool);
    return plan;
  }
  MappingPlan events(std::vector<ControlEvent> list) && {
    control_events = std::move(list);
    return std::move(*this);
  }
  MappingPlan old_size(StorageSize size) && {
    old_copy_size = size;
    return std::move(*this);
  }
  MappingPlan new_size(StorageSize size) && {
    new_copy_size = size;
    return std::move(*this);
  }
};

// What a mapping is prepared against: read from the instrument while its
// owner holds it, then kept up to date by the owner as mappings commit.
struct MappingSource {
  SharedBlock<ModularProgram> patch;
  const ResourceAnchor* resources = nullptr;
  std::uint64_t voices = 0;
  bool twin = false;
  float sample_rate = 48'000.0f;
  std::optional<StorageSize> voice_storage;  // what the voice reservation holds; none unpooled
};

template <class R>
MappingSource mapping_source(const ModularInstrument<R>& instrument) {
  std::optional<StorageSize> storage;
  if (instrument.voice_reservation()) storage = instrument.voice_reservation()->size();
  return MappingSource{instrument.patch().clone(),      instrument.resources().anchor.get(),
                       instrument.bank().voice_count(), instrument.staged_storage() != nullptr,
                       instrument.raw_sample_rate(),    storage};
}

// One overlay per node of `target` for a voice at `sample_rate`, built as the
// voice's own storage builds them.
inline std::vector<std::unique_ptr<EffectiveOverlay>> staged_overlays(const ModularProgram& target, float sample_rate) {
  const float internal_rate = sample_rate * static_cast<float>(target.oversampling_factor());
  std::vector<std::unique_ptr<EffectiveOverlay>> overlays;
  overlays.reserve(target.nodes.size());
  for (const ProgramNode& node : target.nodes) {
    const bool wide = node.laws.parameter_law == ParameterLaw::Binary64;
    overlays.push_back(EffectiveOverlay::build(node.modulation, parameter_descriptors(node.kind), internal_rate,
                                               modulation_topology(node.modulation, wide)));
  }
  return overlays;
}

inline std::unique_ptr<StagedMapping> prepare_mapping(const MappingSource& source,
                                                      const SharedBlock<ModularProgram>& target,
                                                      MappingPlan plan = {}) {
  const std::uint64_t voices = source.voices;
  const std::uint64_t copies = source.twin ? 2 : 1;
  const std::size_t nodes = target->nodes.size();
  const std::uint64_t identity = next_mapping_identity();
  auto mapping = std::make_unique<StagedMapping>(source.patch.clone(), target.clone());
  mapping->performance_update = plan.performance_update;
  mapping->control_events = std::move(plan.control_events);
  for (std::size_t i = 0; i < nodes; ++i) mapping->mapped_nodes.push_back(i);
  mapping->voice_plans.reserve(copies * voices);
  for (std::uint64_t i = 0; i < copies * voices; ++i) {
    mapping->voice_plans.push_back(
        MappedVoicePlan{identity, target.clone(), staged_overlays(*target, source.sample_rate)});
  }
  mapping->voices_per_copy = voices;
  mapping->patch_slots[0] = target.clone();
  if (copies == 2) mapping->patch_slots[1] = target.clone();
  mapping->storage = identity;
  mapping->resources = source.resources;
  mapping->sample_rate = source.sample_rate;
  mapping->twin = static_cast<std::uint8_t>(copies - 1);
  if (plan.pool && source.voice_storage) {
    const StorageSize old = plan.old_copy_size.value_or(*source.voice_storage);
    const StorageSize incoming = plan.new_copy_size.value_or(old);
    mapping->old_copy_size = old;
    mapping->new_copy_size = incoming;
    mapping->claim = plan.pool->reserve(copies * incoming.bytes, copies * incoming.allocations).value();
    mapping->live_credit = plan.pool->reserve(0, 0).value();
    mapping->staged_credit = plan.pool->reserve(0, 0).value();
    mapping->pool = plan.pool;
  }
  return mapping;
}

template <class R>
std::unique_ptr<StagedMapping> prepare_mapping(const ModularInstrument<R>& instrument,
                                               const SharedBlock<ModularProgram>& target, MappingPlan plan = {}) {
  return prepare_mapping(mapping_source(instrument), target, std::move(plan));
}

}  // namespace tambrelo::test
