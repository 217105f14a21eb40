#pragma once
// A new mapping for a running modular instrument: the patch it was prepared
// against, the new patch, one plan per voice of the live instrument and of its
// cold twin, the storage the new patch needs (already admitted), the control
// changes it brings. Prepared off the audio thread and installed where the
// instrument runs by handle and overlay exchanges and reservation transfers;
// whatever the instrument gives up stays in the mapping until its owner drops
// it, so the installing thread frees nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/dsp/shared_block.hpp"
#include "tambrelo/synth/engine/work_model.hpp"
#include "tambrelo/synth/modular/control_event.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/nodes/effective_overlay.hpp"
#include "tambrelo/synth/modular/performance_settings.hpp"
#include "tambrelo/synth/modular/storage/program_resources.hpp"
#include "tambrelo/synth/replacement/replacement_error.hpp"
#include "tambrelo/synth/replacement/replacement_request.hpp"

namespace tambrelo {

// One voice's share of a mapping: the program handle it swaps with the
// voice's, and one overlay per mapped node (in the order of the mapping's node
// list) that it swaps with the voice's. After installation it holds what the
// voice gave up.
struct MappedVoicePlan {
  std::uint64_t storage = 0;  // the identity of the mapping it was made for
  SharedBlock<ModularProgram> program;
  std::vector<std::unique_ptr<EffectiveOverlay>> overlays;
};

// The performance settings the mapping was prepared from and those it brings.
struct MappingPerformanceUpdate {
  PerformanceSettings base;
  PerformanceSettings staged;
};

struct MappingContinuation {
  MappingContinuation(SharedBlock<ModularProgram> source, SharedBlock<ModularProgram> target) noexcept
      : source_patch(std::move(source)), target_patch(std::move(target)) {}

  std::optional<MappingPerformanceUpdate> performance_update;
  SharedBlock<ModularProgram> source_patch;
  SharedBlock<ModularProgram> target_patch;
  std::vector<ControlEvent> control_events;
  // Node indices whose overlays the plans carry.
  std::vector<std::size_t> mapped_nodes;
  // Copy 0 (the live instrument) first, then copy 1 (the cold twin).
  std::vector<MappedVoicePlan> voice_plans;
  std::uint64_t voices_per_copy = 0;
  // One target reference per copy until installation, the replaced patch after.
  std::array<std::optional<SharedBlock<ModularProgram>>, 2> patch_slots;
  StorageSize old_copy_size;
  StorageSize new_copy_size;
  std::optional<SynthesisReservation> claim;  // (twin + 1) x new copy size
  std::optional<SynthesisReservation> live_credit;
  std::optional<SynthesisReservation> staged_credit;
  std::shared_ptr<ResourcePool> pool;
  std::uint64_t storage = 0;                  // the identity its plans carry
  const ResourceAnchor* resources = nullptr;  // the prepared resources it expects
  float sample_rate = 48'000.0f;
  std::uint8_t twin = 0;
  std::uint8_t installed = 0;

  // The plans of one copy.
  std::span<MappedVoicePlan> copy_plans(std::size_t copy) noexcept;
  std::span<const MappedVoicePlan> copy_plans(std::size_t copy) const noexcept;
};

using StagedMapping = MappingContinuation;

// The outcome of a mapping preflight or commit: 0 to 4 an admission error of a
// storage check (the payload), 7 not for this instrument, 8 the staged side or
// the storage does not match, 9 a control event or the performance update is
// invalid, 10 accepted or installed.
struct MappingOutcome {
  static constexpr std::uint8_t kUnsupported = 5;
  static constexpr std::uint8_t kWrongSource = 7;
  static constexpr std::uint8_t kIncompatible = 8;
  static constexpr std::uint8_t kInvalidControls = 9;
  static constexpr std::uint8_t kAccepted = 10;

  std::uint8_t value = kUnsupported;
  AdmissionError resource{};

  static MappingOutcome of(std::uint8_t value) noexcept { return {value, {}}; }
  static MappingOutcome accepted() noexcept { return of(kAccepted); }
  static MappingOutcome from_admission(const AdmissionError& error) noexcept {
    return {static_cast<std::uint8_t>(error.index()), error};
  }
  bool ok() const noexcept { return value == kAccepted; }
  friend bool operator==(const MappingOutcome&, const MappingOutcome&) = default;
};

// The engine's form: 10 success, 0 to 4 Resource, 5 UnsupportedInstrument,
// 7 WrongSource, 8 IncompatibleRuntime, 9 InvalidControls.
tl::expected<void, ReplacementError> to_replacement_result(const MappingOutcome& outcome) noexcept;

// What a voice built for one node needs of the other: the same kind and
// fields, laws, value width and count, signal span, inputs and history.
bool same_node_construction(const ProgramNode& a, const ProgramNode& b) noexcept;
// What voices built for one program need of the other beyond its nodes: the
// signal and input layout, precision, rate class, tuning, play mode class,
// output and timing plans.
bool same_program_layout(const ModularProgram& a, const ModularProgram& b) noexcept;

// A handle the engine can carry and drop without knowing the record's type.
MappingContinuationHandle mapping_handle(std::unique_ptr<StagedMapping> mapping) noexcept;

}  // namespace tambrelo
