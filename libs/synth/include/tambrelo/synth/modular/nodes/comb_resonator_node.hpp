#pragma once
// The comb resonator node: an f64 history of the planned capacity read at
// the designed fractional delay, a one-pole damping filter in the loop, and
// the excitation and dry/resonant mix around it. The design is computed
// again only when a loop parameter changes. Boxed; audio thread, but for
// construction, which allocates the history once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tambrelo/synth/comb/comb_design.hpp"
#include "tambrelo/synth/modular/nodes/node_state.hpp"

namespace tambrelo {

inline constexpr std::size_t kCombResonatorTaps = 10;

// Controls: 0 fundamental ratio, 1 transpose st, 2 fine tune cents, 3
// feedback or decay target ms, 4 damping, 5 excitation gain, 6 output gain,
// 7 dry/resonant mix, 8 clear on note. Inputs: 0 excitation, 1 base
// frequency Hz, 2 pitch offset st, 3 linear frequency offset Hz, 4
// feedback, 5 damping, 6 decay and 7 mix offsets, 8 clear trigger. Taps:
// output, resonator, scaled excitation, loop input, damping memory,
// feedback term, feedback in use, loop delay n + eta, feedback limited,
// design frequency.
struct CombResonatorNode final : BoxedNodeState {
  float semitones;  // all ones at first, so the first tick computes the factor
  float factor = 1.0f;
  CombLayout layout;
  std::vector<double> history;
  std::size_t write = 0;
  std::size_t filled = 0;
  CombParameters parameters;
  double damping_memory = 0.0;
  CombDesign design;
  // Controls 0..7 and inputs 1..7 the design was last checked against.
  static constexpr std::size_t kDesignKey = 15;
  std::array<float, kDesignKey> design_key{};
  bool design_key_valid = false;
  CombMode mode;
  bool clear_high = false;

  // Construction thread: the history of the layout's capacity, the design of
  // the defaults, then the initial controls at a base frequency of 440 Hz.
  CombResonatorNode(const CombLayout& planned, CombMode comb_mode, std::span<const float> controls);

  void update_design(std::span<const float> inputs, std::span<const float> controls) noexcept;
  void tick(std::span<const float> inputs, std::span<const float> controls, std::span<float> taps) noexcept;
  // The damping memory, trigger memory and write position; the history
  // contents stay but are no longer read.
  void clear() noexcept;
  // Everything that runs, history included; capacities must match.
  void copy_state_from(const CombResonatorNode& twin) noexcept;
};

}  // namespace tambrelo
