#pragma once
// The partials of the additive and spectral morph nodes, and the additive
// node. Each partial keeps a binary64 phase and its own contour envelope;
// envelopes of one node share a ContourCurveCache from four partials on. A
// partial nearing the Nyquist frequency fades out between 0.40 and 0.45
// cycles per sample; silent and faded partials skip their sine. The additive
// node sums ratio-tuned sines with signed levels and phase offsets under
// "Level". Built on the construction thread; the tick allocates nothing.

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/synth/envelope/contour_envelope.hpp"
#include "tambrelo/synth/modular/nodes/node_state.hpp"
#include "tambrelo/synth/modular/tuning.hpp"

namespace tambrelo {

inline constexpr std::size_t kPartialControls = 14;
inline constexpr std::size_t kAdditiveControls = 7;
inline constexpr std::size_t kAdditiveInputs = 5;
// From this many partials the envelopes share a curve cache.
inline constexpr std::uint64_t kSharedCurvePartials = 4;
inline constexpr std::size_t kMaxPartials = 64;

struct PartialState {
  double phase = 0.0;  // cycles in [0, 1)
  ContourEnvelopeState envelope;
};

// Partial i from controls 14i + 4 .. 14i + 12 of `partial_controls` (the
// settings sanitised) at the internal rate (8000..1536000, 48000 when not
// finite); a shorter list stops the program.
std::vector<PartialState> build_partial_states(std::size_t count, std::span<const float> partial_controls,
                                               float internal_rate);

// The per-sample values every partial of a node shares.
struct PartialContext {
  double f0 = 0.0;           // Hz
  double sample_rate = 1.0;  // Hz
  double pm = 0.0;           // control 4 x input 3
  bool gate = false;
  bool controls_changed = false;
};

// One partial's sample: the weight (fade x envelope factor, 0 when it
// contributes nothing) and its sine's argument.
struct PartialTurn {
  double weight = 0.0;
  double theta = 0.0;
};

struct PartialSet {
  std::vector<PartialState> states;
  TuningCache tuning;
  std::unique_ptr<ContourCurveCache> cache;  // shared by the envelopes, or none
  double sample_rate = 48000.0;
  // The sines of a sample are taken side by side at the tier fixed when the
  // set is built (the C library's on the scalar tier).
  SimdTier sine_tier = SimdTier::Scalar;
  std::array<double, kMaxPartials> lane_theta{};
  std::array<double, kMaxPartials> lane_sine{};

  PartialSet() = default;
  PartialSet(std::size_t count, std::span<const float> partial_controls, float sample_rate, bool shared_cache);

  // The shared values of a sample: f0 from inputs 0 to 2 and controls 0 to
  // 2, pm = control 4 x input 3, the gate from input 4.
  PartialContext context(std::span<const float> inputs, std::span<const float> controls,
                         bool controls_changed) noexcept;
  // The partial's phase and envelope advanced by one sample; `silent` says
  // its amplitude is 0 (no sine is taken then).
  PartialTurn step(std::size_t k, std::span<const float> pc, double ratio, bool silent, double extra,
                   const PartialContext& context) noexcept;
  // Every phase at fract(ratio x start phase) for the ratio of each partial.
  void restart_phases(std::span<const float> partial_controls, float start_phase) noexcept;
  // The note start of the envelopes: changed settings through the cache,
  // the level reset when +13 is on, the Delay entered, the gate latch high.
  void update_partial_envelopes(std::span<const float> partial_controls) noexcept;
  // Idle at 0, every running field and the latch cleared.
  void clear_envelopes() noexcept;
  // lane_sine[i] = sin(lane_theta[i]) for the first n.
  void take_sines(std::size_t n) noexcept;
  // Equal counts and both with or both without a cache, else the program
  // stops ("checkpoint construction shape").
  void copy_state_from(const PartialSet& twin) noexcept;

  // The partial states and, when shared, the cache.
  static StorageSize storage(std::uint64_t count, bool shared_cache) noexcept {
    return {count * sizeof(PartialState) + (shared_cache ? sizeof(ContourCurveCache) : 0),
            1 + static_cast<std::uint64_t>(shared_cache)};
  }
};

// A phase in [0, 1): [1, 2) loses 1, (-1, 0) gains 1, else fmod(x, 1) plus 1
// when negative. Inline: every partial calls it per sample.
inline double wrap_partial_phase(double x) noexcept {
  if (x >= 0.0 && x < 1.0) return x;
  if (x >= 1.0 && x < 2.0) return x - 1.0;
  if (x > -1.0 && x < 0.0) return x + 1.0;
  const double r = std::fmod(x, 1.0);
  return r < 0.0 ? r + 1.0 : r;
}

struct AdditiveNode final : BoxedNodeState {
  PartialSet partials;

  // Controls: the node's binary32 values; phases at their note start.
  AdditiveNode(std::size_t count, std::span<const float> controls, float sample_rate, bool shared_cache);
  // Inputs: 0 frequency, 1 pitch offset, 2 linear offset, 3 phase modulation,
  // 4 envelope gate.
  float tick(std::span<const float> inputs, std::span<const float> controls, bool controls_changed) noexcept;
  // With "Restart phase on note" on (read by the caller): the phases again.
  void restart_phases(std::span<const float> controls) noexcept;
  void update_partial_envelopes(std::span<const float> controls) noexcept;
  // Phases as at build, envelopes idle.
  void reset(std::span<const float> controls) noexcept;

  // The box, the partial states and, with 4 or more partials, the cache.
  static StorageSize storage(std::uint64_t count) noexcept {
    const StorageSize set = PartialSet::storage(count, count >= kSharedCurvePartials);
    return {sizeof(AdditiveNode) + set.bytes, 1 + set.allocations};
  }
};

}  // namespace tambrelo
