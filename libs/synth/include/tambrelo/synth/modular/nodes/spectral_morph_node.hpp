#pragma once
// The spectral morph node: partials read from a compiled spectral bank, the
// morph position moving between a scan start and a scan end through its
// frames, the two neighbouring frames interpolated in polar form (magnitude,
// and phase advanced by the frame's phase step) or Cartesian form (sine and
// cosine amplitudes), then each partial's multiplier, phase offset and
// envelope as the additive node's. Phases restart on the tick after a note
// start, when the frame ratios are known. Boxed in the node row; the tick
// allocates nothing.

#include <cstdint>
#include <span>

#include "tambrelo/dsp/shared_block.hpp"
#include "tambrelo/synth/modular/node_kind.hpp"
#include "tambrelo/synth/modular/nodes/additive_node.hpp"
#include "tambrelo/synth/modular/spectral_bank.hpp"

namespace tambrelo {

inline constexpr std::size_t kSpectralMorphControls = 11;
inline constexpr std::size_t kSpectralMorphInputs = 6;

struct SpectralMorphNode final : BoxedNodeState {
  std::uint32_t restart_pending = 1;
  float start_phase = 0.0f;
  PartialSet partials;
  SharedBlock<SpectralBank> bank;
  MorphInterpolation interpolation = MorphInterpolation::Polar;

  // Controls: the node's binary32 values; the phases restart on the first tick.
  SpectralMorphNode(std::size_t count, std::span<const float> controls, float sample_rate, bool shared_cache,
                    SharedBlock<SpectralBank> bank, MorphInterpolation interpolation);
  // Inputs: 0 frequency, 1 pitch offset, 2 linear offset, 3 phase modulation,
  // 4 envelope gate, 5 morph position CV. A frame with fewer partials than
  // processed stops ("compiled spectral bank matches partial controls").
  float tick(std::span<const float> inputs, std::span<const float> controls, bool controls_changed) noexcept;
  // The phases restart on the next tick from "Note start phase".
  void restart_phases(std::span<const float> controls) noexcept;
  void update_partial_envelopes(std::span<const float> controls) noexcept;
  // A restart pending, envelopes idle.
  void reset(std::span<const float> controls) noexcept;
  void copy_state_from(const SpectralMorphNode& twin) noexcept;

  // The box, the partial states and, with 4 or more partials, the cache.
  static StorageSize storage(std::uint64_t count) noexcept {
    const StorageSize set = PartialSet::storage(count, count >= kSharedCurvePartials);
    return {sizeof(SpectralMorphNode) + set.bytes, 1 + set.allocations};
  }
};

}  // namespace tambrelo
