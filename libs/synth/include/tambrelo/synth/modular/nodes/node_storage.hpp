#pragma once
// One node's per-voice storage (controls, kernel state, modulation overlay),
// its construction from the storage plan, and the per-sample dispatch of both
// signal domains. Construction allocates exactly what the plan counted; the
// control steps and the dispatch run on the audio thread and allocate nothing.

#include <cstdint>
#include <memory>
#include <span>

#include <tl/expected.hpp>

#include "tambrelo/dsp/shared_block.hpp"
#include "tambrelo/synth/engine/work_model.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/nodes/effective_overlay.hpp"
#include "tambrelo/synth/modular/nodes/node_controls.hpp"
#include "tambrelo/synth/modular/nodes/node_state.hpp"
#include "tambrelo/synth/modular/storage/node_storage_plan.hpp"
#include "tambrelo/synth/modular/storage/program_resources.hpp"
#include "tambrelo/synth/wavetable/wavetable_bank.hpp"

namespace tambrelo {

struct NodeStorage {
  NodeControls controls;
  NodeState state;
  std::unique_ptr<EffectiveOverlay> overlay;  // present exactly when the node is modulated
};

// The node's share of the program's prepared resources and assets, each
// null when the node has none.
struct NodeResources {
  const CombLayout* comb = nullptr;
  const SharedBlock<PreparedGrainWindow>* grain_window = nullptr;
  const WavetableHandle* wavetable = nullptr;         // bound geometry or refusal
  const ProgramWavetable* wavetable_asset = nullptr;  // the bank and template it names
  const SharedBlock<reconstruction::ReconstructionTables>* reconstruction = nullptr;
  const SharedBlock<reconstruction::PrefilterTables>* prefilter = nullptr;
  const SharedBlock<HostReturnPlan>* host_return = nullptr;
  const ProgramSample* sample = nullptr;                // the sample a sample node plays
  const SharedBlock<SpectralBank>* spectrum = nullptr;  // the bank a spectral morph node names
};

// Construction thread. Stops on a plan that does not fit the node.
NodeStorage build_node_storage(const ProgramNode& node, double sample_rate, std::uint32_t seed,
                               const ParameterValues& values, const NodeResources& resources,
                               const NodeStoragePlan& plan);
NodeState build_node_state(const ProgramNode& node, double sample_rate, std::span<const float> values32,
                           const ParameterValues& values, std::uint32_t seed, const NodeResources& resources,
                           const NodeConstruction& construction);

// Every smoother jumps to a usable target and becomes active again; a pending
// overlay's bases are dropped.
void snap_to_targets(NodeStorage& storage) noexcept;
// A pending overlay's bases back into the controls (binary64 ones, then the
// binary32 view from them), before anything else rewrites them.
void write_overlay_bases(NodeStorage& storage, const ModulationPlan& plan) noexcept;
// The binary64 domain's control step before tick_node_wide: bases back,
// smoothers on, then the node's modulation `plan` over the voice's binary64
// signals; says whether the controls changed.
bool apply_modulation_wide(NodeStorage& storage, const ModulationPlan& plan, std::span<const double> signals) noexcept;

// The per-sample dispatch of the binary32 domain.
tl::expected<void, SourceRenderError> tick_node_binary32(NodeStorage& storage, std::span<const float> inputs,
                                                         bool controls_changed, const PerformanceSignals& signals,
                                                         bool clock_source, float sample_rate, std::span<float> outputs,
                                                         RenderWork& work) noexcept;

// The same dispatch without the checked source rendering, for the block
// render: nothing to report, no work counted. Zeroes and sanitises the taps.
void tick_node_binary32_unchecked(NodeStorage& storage, std::span<const float> inputs, bool controls_changed,
                                  const PerformanceSignals& signals, bool clock_source, float sample_rate,
                                  std::span<float> outputs) noexcept;

// The per-sample dispatch of the binary64 domain: the precise kernels
// directly, every other kind through the binary32 dispatch on the scratch
// spans (`checked`: the variant that may report render errors).
tl::expected<void, SourceRenderError> tick_node_wide(NodeStorage& storage, std::span<const double> inputs,
                                                     bool controls_changed, const WidePerformanceSignals& signals,
                                                     bool clock_source, float sample_rate, std::span<double> outputs,
                                                     std::span<float> inputs32, std::span<float> outputs32,
                                                     RenderWork& work, bool checked) noexcept;

// Non-finite taps become 0, the rest are clamped to +-1e6.
void sanitize_taps(std::span<float> taps) noexcept;
void sanitize_taps(std::span<double> taps) noexcept;

}  // namespace tambrelo
