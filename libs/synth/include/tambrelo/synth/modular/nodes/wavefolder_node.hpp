#pragma once
// The wavefolder node: a period-4 triangle fold whose aliasing is mostly
// removed by averaging the fold over each sample's interval of the fold
// argument (first-order antiderivative anti-aliasing). The average lags by
// half a sample, so the dry path is delayed by as much. Held inline in the
// node row. Audio thread, but for construction.

#include <cstddef>
#include <span>

namespace tambrelo {

inline constexpr std::size_t kWavefolderTaps = 4;

// The fold T: a triangle of period 4, T(u) = u near 0, corners at odd u.
double fold(double u) noexcept;
// Its antiderivative F, even and of period 4.
double fold_antiderivative(double u) noexcept;
// The mean of T over [min(h, u), max(h, u)]: T(u) for an empty interval,
// the antiderivative difference over 2 or more, the exact piecewise mean
// (at most one corner) below.
double mean_fold(double h, double u) noexcept;

struct WavefolderSettings {
  float drive = 2.0f;
  float bias = 0.0f;
  float threshold = 1.0f;
  float mix = 1.0f;
  float output_gain = 1.0f;
  float output_offset = 0.0f;

  // Controls 0 to 5, the first four plus inputs 1 to 4.
  static WavefolderSettings from_controls(std::span<const float> controls, std::span<const float> inputs) noexcept;
  WavefolderSettings sanitized() const noexcept;
};

// Controls: 0 drive, 1 bias, 2 threshold, 3 dry/folded mix, 4 output gain,
// 5 output offset, 6 reset on note. Inputs: 0 signal, 1 to 4 offsets of
// controls 0 to 3, 5 reset trigger. Taps: output, folded, aligned dry,
// fold polarity.
struct WavefolderNode {
  WavefolderSettings settings;
  double previous_input = 0.0;
  double previous_argument = 0.0;
  bool trigger_high = false;

  // The settings of the initial controls with zero inputs.
  static WavefolderNode make(std::span<const float> controls) noexcept;
  void tick(std::span<const float> inputs, std::span<const float> controls, std::span<float> taps) noexcept;
  // The previous input and argument and the trigger memory.
  void clear_history() noexcept;
};

}  // namespace tambrelo
