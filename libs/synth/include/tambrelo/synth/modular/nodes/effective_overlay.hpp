#pragma once
// A node's modulation overlay in one voice. Each evaluation saves the
// smoothed control values (the bases), adds each target's expression value and
// clamps the sum to the parameter's bounds in place; the bases go back before
// the controls are touched again, so modulation never accumulates. Built on
// the construction thread exactly as the storage plan counts (the record and
// one allocation per non-empty array); everything else runs on the voice's
// thread and allocates nothing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/modulation_kernel.hpp"
#include "tambrelo/synth/modular/parameter_descriptor.hpp"

namespace tambrelo {

struct ModulationTopology;

enum class OffsetLaw : std::uint8_t { Legacy = 0, Native = 1 };

using ModulationBound = std::pair<float, float>;  // min, max

struct EffectiveOverlay {
  OffsetLaw offset_law = OffsetLaw::Legacy;
  std::optional<std::vector<double>> offsets;  // Legacy: one per expression; Native: hi, lo pairs
  std::vector<float> bases;
  std::vector<ModulationBound> bounds;
  std::optional<std::vector<double>> wide_bases;
  bool pending_bases = false;
  ModulationKernelTier kernel = ModulationKernelTier::Scalar;

  // The overlay of a node with this plan and topology, none when the topology
  // is none. `descriptors` are the node kind's parameters; the kernel tier
  // comes from the plan's longest run and `features`.
  static std::unique_ptr<EffectiveOverlay> build(const ModulationPlan& plan,
                                                 std::span<const ParameterDescriptor> descriptors, float sample_rate,
                                                 const ModulationTopology& topology,
                                                 const CpuFeatures& features = capped_cpu_features());

  // Restore pending bases into the binary32 or binary64 controls.
  void write_bases(std::span<float> controls, const ModulationPlan& plan) noexcept;
  void write_wide_bases(std::span<double> controls, const ModulationPlan& plan) noexcept;
  // Modulate binary32 controls from binary32 signals (the block render) or
  // binary64 signals (binary32 nodes of a binary64 render).
  void apply(std::span<float> controls, const ModulationPlan& plan, std::span<const float> signals) noexcept;
  void apply(std::span<float> controls, const ModulationPlan& plan, std::span<const double> signals) noexcept;
  // Modulate the binary64 controls of a binary64 node.
  void apply_wide(std::span<double> controls, const ModulationPlan& plan, std::span<const double> signals) noexcept;

  // The mutable contents of an equally built overlay.
  void copy_checkpoint(const EffectiveOverlay& source) noexcept;
  // Whether this overlay has the shape a node with `plan` needs.
  bool matches_node(const ModulationPlan& plan) const noexcept;
};

// Bytes of the record itself; each array adds its elements.
inline constexpr std::uint64_t kEffectiveOverlayRecordBytes = sizeof(EffectiveOverlay);

// The offset kernels: each target's offset (gathered by its expression index)
// added to its base and clamped, scattered targets first, then the dense runs,
// with `bases` and `bounds` in that target order. The dense kernels need at
// least one run; every tier gives the same bits.
void apply_dense_offsets_scalar(std::span<float> bases, std::span<const ModulationBound> bounds,
                                const ModulationPlan& plan, std::span<float> controls,
                                std::span<const double> offsets) noexcept;
void apply_dense_offsets_avx2(std::span<float> bases, std::span<const ModulationBound> bounds,
                              const ModulationPlan& plan, std::span<float> controls,
                              std::span<const double> offsets) noexcept;
void apply_dense_offsets_avx512(std::span<float> bases, std::span<const ModulationBound> bounds,
                                const ModulationPlan& plan, std::span<float> controls,
                                std::span<const double> offsets) noexcept;
// Any plan, one target at a time.
void apply_offsets(std::span<float> bases, std::span<const ModulationBound> bounds, const ModulationPlan& plan,
                   std::span<float> controls, std::span<const double> offsets) noexcept;

}  // namespace tambrelo
