/*
 * Folds a signal back on itself with a triangle-shaped curve, and softens the corners by averaging
 * the curve over the path between two samples. Each tick merges controls with modulation, limits
 * them, scales the input to a fold argument, and passes the last and the new argument to
 * mean_fold. The stored previous input and argument tie each sample to the one before, until a
 * trigger edge or clear_history zeroes them.
 */
#include "tambrelo/synth/modular/nodes/wavefolder_node.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/sanitize.hpp"

namespace tambrelo {

namespace {

constexpr double kFloatMax = 3.4028234663852886e38;

}  // namespace

// A triangle wave of period 4: fold(2.5) is -0.5 and fold(-3.5) is 0.5. fmod keeps the sign of u,
// hence the branches on both sides of 0. An infinite u gives NaN, so mean_fold tests for it first.
double fold(double u) noexcept {
  const double r = std::fmod(u, 4.0);
  if (r >= -1.0 && r < 1.0) return r;
  if (r >= 1.0 && r < 3.0) return 2.0 - r;
  if (r >= 3.0) return r - 4.0;
  if (r >= -3.0) return -2.0 - r;
  return r + 4.0;
}

// fold is odd and sums to zero over a period, so its integral is even and repeats every 4, and the
// size of the remainder is enough. It rises from 0 at 0 to 1 at 2 and returns to 0 at 4.
double fold_antiderivative(double u) noexcept {
  const double q = std::fabs(std::fmod(u, 4.0));
  if (q <= 1.0) return 0.5 * q * q;
  if (q <= 3.0) return 1.0 - 0.5 * (q - 2.0) * (q - 2.0);
  return 0.5 * (q - 4.0) * (q - 4.0);
}

double mean_fold(double h, double u) noexcept {
  if (u == h) return std::isfinite(u) ? fold(u) : 0.0;
  const double lo = std::min(u, h);
  const double hi = std::max(u, h);
  const double length = std::fabs(u - h);
  // Shorter spans take the piecewise path below, because subtracting two nearly equal integrals
  // and dividing by a small length would lose digits.
  if (length >= 2.0) return (fold_antiderivative(hi) - fold_antiderivative(lo)) / length;
  // Below 2 the interval holds at most one corner.
  const double r = std::fmod(lo, 4.0);
  double corner = 5.0;
  for (const double c : {-3.0, -1.0, 1.0, 3.0}) {
    if (c > r) {
      corner = c;
      break;
    }
  }
  const double gap = corner - r;
  const double s = (r >= -1.0 && r < 1.0) || r >= 3.0 || r < -3.0 ? 1.0 : -1.0;
  const double v = std::isfinite(lo) ? fold(lo) : 0.0;
  if (gap >= length) return v + s * length / 2.0;
  // Up to the corner value s, then back.
  const double rest = length - gap;
  // From 0.5 to 1.5, gap and rest are both 0.5 and s is 1, so the mean is 0.5 * 0.75 + 0.5 * 0.75
  // = 0.75.
  return (gap * (v + s * gap / 2.0) + rest * (s - s * rest / 2.0)) / length;
}

WavefolderSettings WavefolderSettings::from_controls(std::span<const float> c, std::span<const float> inputs) noexcept {
  TAMBRELO_INVARIANT(c.size() >= 6 && inputs.size() >= 5, "index out of bounds");
  return {c[0] + inputs[1], c[1] + inputs[2], c[2] + inputs[3], c[3] + inputs[4], c[4], c[5]};
}

WavefolderSettings WavefolderSettings::sanitized() const noexcept {
  return {sanitize(drive, 2.0f, 0.0f, 32.0f),       sanitize(bias, 0.0f, -8.0f, 8.0f),
          sanitize(threshold, 1.0f, 0.01f, 4.0f),   sanitize(mix, 1.0f, 0.0f, 1.0f),
          sanitize(output_gain, 1.0f, -4.0f, 4.0f), sanitize(output_offset, 0.0f, -4.0f, 4.0f)};
}

WavefolderNode WavefolderNode::make(std::span<const float> controls) noexcept {
  WavefolderNode node;
  const std::array<float, 6> zero{};
  node.settings = WavefolderSettings::from_controls(controls, zero).sanitized();
  return node;
}

void WavefolderNode::clear_history() noexcept {
  previous_input = 0.0;
  previous_argument = 0.0;
  // Unlike the reset inside tick, this also forgets the trigger level, so an input still high
  // counts as a new edge.
  trigger_high = false;
}

void WavefolderNode::tick(std::span<const float> inputs, std::span<const float> controls,
                          std::span<float> taps) noexcept {
  TAMBRELO_INVARIANT(inputs.size() >= 6 && taps.size() >= kWavefolderTaps, "index out of bounds");
  // 1. The reset trigger acts on its rising edge.
  const bool high = inputs[5] >= 0.5f;
  if (high && !trigger_high) {
    previous_input = 0.0;
    previous_argument = 0.0;
  }
  trigger_high = high;
  // 2. and 3.
  settings = WavefolderSettings::from_controls(controls, inputs).sanitized();
  const double x = std::isfinite(inputs[0]) ? static_cast<double>(inputs[0]) : 0.0;
  const double threshold = settings.threshold;
  const double u = (static_cast<double>(settings.bias) + static_cast<double>(settings.drive) * x) / threshold;
  // 4. and 5.
  const double folded = mean_fold(previous_argument, u) * threshold;
  // The mean of two samples has the same half-sample delay as the averaged fold, so the two line
  // up when mixed.
  const double dry = (previous_input + x) / 2.0;
  previous_input = x;
  previous_argument = u;
  // 6.
  const double r = std::fmod(u, 4.0);
  const bool falling = (r >= -3.0 && r < -1.0) || (r >= 1.0 && r < 3.0);
  // 7. and 8.
  const double mix = settings.mix;
  const double out = static_cast<double>(settings.output_offset) +
                     static_cast<double>(settings.output_gain) * ((1.0 - mix) * dry + mix * folded);
  // Converting a double beyond the float range is undefined, so the limit comes before the cast.
  taps[0] = static_cast<float>(std::clamp(out, -kFloatMax, kFloatMax));
  taps[1] = static_cast<float>(folded);
  taps[2] = static_cast<float>(dry);
  taps[3] = falling ? -1.0f : 1.0f;
}

}  // namespace tambrelo
