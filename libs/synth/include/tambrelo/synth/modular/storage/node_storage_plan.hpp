#pragma once
// The per-voice storage of one node, planned before anything is allocated:
// its state, controls and modulation overlay, each piece's bytes and
// allocations, and the construction facts the builder reads. One layout
// function per record serves the planner and the builder, so a node's
// storage is built exactly as planned. Construction thread.

#include <array>
#include <cstdint>
#include <span>

#include <tl/expected.hpp>

#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/nodes/effective_overlay.hpp"
#include "tambrelo/synth/modular/runtime_services.hpp"

namespace tambrelo {

enum class SmootherPrecision : std::uint8_t { Binary32 = 0, Binary64 = 1, Scaled = 2 };

// Bytes of one smoother row of each precision.
inline constexpr std::array<std::uint64_t, 3> kSmootherRowBytes = {12, 24, 32};

enum class ModulationTag : std::uint8_t { None = 0, Binary32Targets = 1, Binary64Targets = 2 };

struct ModulationTopology {
  ModulationTag tag = ModulationTag::None;
  std::uint64_t target_count = 0;
  std::uint64_t wide_base_bytes = 0;
  OffsetLaw offset_law = OffsetLaw::Legacy;
  std::uint64_t offset_count = 0;
  std::uint64_t offset_bytes = 0;
  std::uint64_t base_count = 0;  // binary32 bases
  std::uint64_t base_bytes = 0;
  std::uint64_t bound_count = 0;
  std::uint64_t bound_bytes = 0;
  friend bool operator==(const ModulationTopology&, const ModulationTopology&) = default;
};

// The scheduling tables of a granular node of g grains.
struct GrainLayout {
  std::uint64_t window_entries = 0;  // w
  std::uint64_t window_bytes = 0;    // 32 w
  std::uint64_t cell_count = 0;      // v
  std::uint64_t cell_bytes = 0;      // r rounded down to 16
  std::uint64_t mask = 0;            // c - 1, or 0
  std::uint64_t capacity = 0;        // c
  friend bool operator==(const GrainLayout&, const GrainLayout&) = default;
};

GrainLayout grain_scheduling_sizes(std::uint64_t grains) noexcept;

// The construction the builder follows: kind = type + 2.
struct NodeConstruction {
  std::uint8_t construction_type = 0;
  std::uint8_t size = 0;       // waveform, mode or item count by type
  std::uint8_t flag = 0;       // a second mode byte by type
  std::uint64_t resource = 0;  // CombResonator: the history capacity
  double rate = 0.0;           // CombResonator: the internal rate its history is planned at
  NodeKind kind;
  NodeLaws laws;
  // The same node kind: the same variant and every field of it equal.
  bool same_shape(const NodeKind& other) const noexcept { return kind == other; }
  bool same_shape(const NodeConstruction& other) const noexcept { return same_shape(other.kind); }
};

struct NodeStoragePlan {
  bool parameter_law = false;  // binary64 controls too
  std::uint64_t parameter_count = 0;
  std::uint64_t wide_value_bytes = 0;
  SmootherPrecision smoother = SmootherPrecision::Binary32;
  std::uint64_t smoother_count = 0;
  std::uint64_t smoother_bytes = 0;
  std::uint64_t value_count = 0;  // binary32 values
  std::uint64_t value_bytes = 0;
  std::uint64_t wide_value_count = 0;
  std::uint64_t mask_words = 0;  // beyond the first 64 smoothers
  std::uint64_t mask_bytes = 0;
  ModulationTopology modulation;
  NodeConstruction construction;
  StorageSize state;  // beyond the inline state
  StorageSize total;
};

// The plan of one node at the voice's internal rate, or InvalidShape (the node
// cannot be built here) or CapacityOverflow.
tl::expected<NodeStoragePlan, StorageLayoutError> plan_node_storage(const ProgramNode& node, float internal_rate,
                                                                    ControlPrecision program_precision);

// The control part of a plan (parameter law, smoothers, values, mask words),
// or InvalidShape for binary64 values the law or the program forbids.
tl::expected<NodeStoragePlan, StorageLayoutError> plan_node_controls(const ProgramNode& node,
                                                                     ControlPrecision program_precision);

// The sum of four sizes, or CapacityOverflow.
tl::expected<StorageSize, StorageLayoutError> sum_storage_sizes(std::span<const StorageSize, 4> sizes) noexcept;

// The modulation storage of a plan for a node with or without binary64 controls.
ModulationTopology modulation_topology(const ModulationPlan& plan, bool parameter_law) noexcept;
// Its bytes and allocations, the overlay record included.
tl::expected<StorageSize, StorageLayoutError> modulation_storage(const ModulationTopology& topology) noexcept;

}  // namespace tambrelo
