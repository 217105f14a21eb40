#pragma once
// The boxed state-variable and filter-bank nodes: key tracking, gain laws,
// response mixing and the tap layout around the filter cores. The cores
// sanitise their own parameters and redesign only on change; these nodes add
// caches so that a still control costs a comparison. Audio thread, but for
// construction.

#include <cstddef>
#include <span>

#include "tambrelo/filters/filter_bank.hpp"
#include "tambrelo/filters/svf.hpp"
#include "tambrelo/synth/modular/nodes/filter_node_laws.hpp"
#include "tambrelo/synth/modular/nodes/node_state.hpp"

namespace tambrelo {

// Controls: 0 cutoff, 1 Q, 2 key tracking, 3..5 low-pass, band-pass and
// high-pass mix gains, 6 input gain dB, 7 output gain dB. Inputs: 0 signal,
// 1 cutoff modulation in semitones, 2 Q offset, 3 input-gain offset in dB.
// Writes up to 7 taps, as many as the node has.
struct StateVariableFilterNode final : BoxedNodeState {
  PreciseSvf svf;
  CutoffTracking<float> tracking;
  DecibelGain<float, true> input_gain;
  DecibelGain<float, true> output_gain;

  explicit StateVariableFilterNode(float sample_rate) noexcept : svf(sample_rate) {}
  // Returns the taps written.
  std::size_t tick(std::span<const float> controls, std::span<const float> inputs, float pitch,
                   std::span<float> taps) noexcept;
};

// The same in binary64 throughout; binary64 signals and controls only.
struct PreciseStateVariableFilterNode final : BoxedNodeState {
  PreciseSvf svf;
  CutoffTracking<double> tracking;
  DecibelGain<double, true> input_gain;
  DecibelGain<double, true> output_gain;

  explicit PreciseStateVariableFilterNode(float sample_rate) noexcept : svf(sample_rate) {}
  std::size_t tick(std::span<const double> controls, std::span<const double> inputs, double pitch,
                   std::span<double> taps) noexcept;
};

inline constexpr std::size_t kStateVariableFilterControls = 8;
inline constexpr std::size_t kStateVariableFilterTaps = 7;
inline constexpr std::size_t kFilterBankControls = 34;
inline constexpr std::size_t kFilterBankNodeTaps = 15;

// Controls: 0 tuning st, 1 band-pass Q, 2 spacing, 3 low-pass and 4 high-pass
// cutoffs, 5 output gain dB, 6 dry/wet, 7 key tracking, 8..21 levels of the
// low-pass, bands 1 to 12 and the high-pass, 22..33 band centres. Inputs: 0
// signal, 1 tuning offset st, 2 Q offset, 3 dry/wet offset, 4..17 level
// offsets. Taps: 0 the dry/wet mix, 1..14 the weighted sections, all times
// the output gain.
struct FilterBankNode final : BoxedNodeState {
  FilterBank bank;
  DecibelGain<float, false> output_gain;  // the dB as given; a NaN silences its sample

  explicit FilterBankNode(float sample_rate) noexcept : bank(sample_rate) {}
  // Writes exactly 15 taps.
  void tick(std::span<const float> controls, std::span<const float> inputs, float pitch,
            std::span<float> taps) noexcept;
};

}  // namespace tambrelo
