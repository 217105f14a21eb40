#pragma once
// The granular node: one grain cloud per voice over the program's sample, its
// grains' read rate from the node's pitch over the sample's root frequency.
// Inputs: 0 frequency Hz, 1 pitch st, 2 linear offset Hz, 3 speed, 4 scan
// signal, 5 density, 6 duration ms, 7 gate, 8 retrigger, 9 balance, 10
// freeze, 11 level. Taps: left, right, active grains, dropped launch, scan
// position. Boxed; audio thread, but for construction.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/nodes/node_state.hpp"
#include "tambrelo/synth/modular/tuning.hpp"
#include "tambrelo/synth/sample/grain_cloud.hpp"

namespace tambrelo {

inline constexpr std::size_t kGranularTaps = 5;
inline constexpr std::size_t kGranularGateInput = 7;

struct GranularNode final : BoxedNodeState {
  double root_hz;
  TuningCache tuning;
  GrainCloud cloud;

  GranularNode(const ProgramSample& sample, float rate, std::uint64_t grains, std::uint32_t seed,
               std::optional<SharedBlock<PreparedGrainWindow>> window)
      : root_hz(sample.root_hz),
        cloud(sample.prepared.clone(), rate, grains, grain_scheduling_sizes(grains), seed, std::move(window)) {}

  // The box, the slots and, with four grains or more, the memo's two tables.
  static StorageSize storage(std::uint64_t grains) noexcept;

  void tick(std::span<const float> inputs, std::span<const float> controls, std::span<float> taps) noexcept;
  // Everything but the sample and prepared window handles.
  void copy_state_from(const GranularNode& twin) noexcept;
};

}  // namespace tambrelo
