#pragma once
// The ladder filter nodes, held inline in the node row: key tracking and the
// output gain around the ladder core, and its ten responses laid out as
// eight taps. Audio thread, but for construction.

#include <cstddef>
#include <span>

#include "tambrelo/filters/ladder.hpp"
#include "tambrelo/synth/modular/node_kind.hpp"
#include "tambrelo/synth/modular/nodes/filter_node_laws.hpp"

namespace tambrelo {

inline constexpr std::size_t kLadderNodeTaps = 8;

// Controls: 0 cutoff, 1 resonance, 2 key tracking, 3 drive dB, 4 saturation,
// 5 compensation, 6 output slope dB/oct, 7 output gain dB. Inputs: 0 signal,
// 1 cutoff modulation in semitones, 2 resonance offset, 3 drive offset in dB.
// Taps: the slope response of the mode, low-pass 1 to 4 stages, four-stage
// high-pass, two- and four-stage band-pass, all times the output gain.
struct LadderFilterNode {
  Ladder ladder;
  CutoffTracking<float> tracking;
  DecibelGain<float, false> output_gain;  // the dB as given; a NaN silences its sample
  LadderMode mode = LadderMode::Lowpass;

  LadderFilterNode(float sample_rate, LadderMode response) noexcept : ladder(sample_rate), mode(response) {}
  // Writes exactly 8 taps.
  void tick(std::span<const float> controls, std::span<const float> inputs, float pitch,
            std::span<float> taps) noexcept;
};

// The same on the ladder's binary64 operations, with binary64 controls.
struct PreciseLadderFilterNode {
  Ladder ladder;
  CutoffTracking<double> tracking;
  DecibelGain<double, true> output_gain;  // sanitised
  LadderMode mode = LadderMode::Lowpass;

  PreciseLadderFilterNode(float sample_rate, LadderMode response) noexcept : ladder(sample_rate), mode(response) {}
  // Writes the first min(8, tap count) taps; returns their count.
  std::size_t tick(std::span<const double> controls, std::span<const double> inputs, double pitch,
                   std::span<double> taps) noexcept;
};

// The stage states back to rest; settings, coefficients and caches stay.
void clear_ladder_stages(Ladder& ladder) noexcept;

}  // namespace tambrelo
