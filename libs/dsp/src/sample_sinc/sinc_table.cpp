#include "tambrelo/dsp/sample_sinc/sinc_table.hpp"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "tambrelo/dsp/fractional_delay.hpp"
#include "tambrelo/dsp/sample_sinc/window.hpp"

namespace tambrelo::dsp {

namespace {

// Taps sit at t = j - 31 - p/512 for p in 0..512, so every t is a multiple of
// 1/512 with |t| <= 32.
constexpr int kGridHalf = 32 * static_cast<int>(kSincPhases);
constexpr double kHalfWidth = 32.0;
// Cutoff at rate 1 as a fraction of the source Nyquist frequency: the 64-tap
// window's transition band (about 0.087 of the rate) then ends at Nyquist.
constexpr double kCutoffAtRateOne = 0.9;

// Eight partial sums, added pairwise.
float pairwise(const float (&p)[8]) noexcept { return ((p[0] + p[1]) + (p[2] + p[3])) + ((p[4] + p[5]) + (p[6] + p[7])); }

}  // namespace

std::shared_ptr<const SincTable> SincTable::build() {
  // The window depends on |t| only: one value per grid point.
  std::vector<double> window(kGridHalf + 1);
  for (int k = 0; k <= kGridHalf; ++k) {
    window[k] = fractional_delay_window(static_cast<double>(k) / kSincPhases / kHalfWidth);
  }

  std::shared_ptr<SincTable> table(new SincTable());
  table->taps_.resize(kSincTableValues);
  std::vector<double> kernel(kGridHalf + 1);
  std::array<double, kSincTaps> row{};
  for (std::size_t level = 0; level < kSincLevels; ++level) {
    // h(t) = fc sinc(fc t) under the window, fc narrowing with the rate.
    const double fc = kCutoffAtRateOne / (1.0 + static_cast<double>(level) / 32.0);
    for (int k = 0; k <= kGridHalf; ++k) {
      const double x = std::numbers::pi * fc * static_cast<double>(k) / kSincPhases;
      kernel[k] = fc * (k == 0 ? 1.0 : std::sin(x) / x) * window[k];
    }
    // Each row normalised to sum 1, so a constant reads back unchanged.
    for (std::size_t phase = 0; phase < kSincPhaseRows; ++phase) {
      double sum = 0.0;
      for (std::size_t j = 0; j < kSincTaps; ++j) {
        const int grid = static_cast<int>(j * kSincPhases) - 31 * static_cast<int>(kSincPhases) - static_cast<int>(phase);
        row[j] = kernel[std::abs(grid)];
        sum += row[j];
      }
      float* out = table->taps_.data() + (level * kSincPhaseRows + phase) * kSincTaps;
      for (std::size_t j = 0; j < kSincTaps; ++j) out[j] = static_cast<float>(row[j] / sum);
    }
  }
  return table;
}

std::span<const float, kSincTaps> SincTable::row(std::size_t level, std::size_t phase_row) const noexcept {
  return std::span<const float, kSincTaps>(taps_.data() + (level * kSincPhaseRows + phase_row) * kSincTaps,
                                           kSincTaps);
}

std::shared_ptr<const SincTable> shared_sinc_table() {
  static const std::shared_ptr<const SincTable> table = SincTable::build();
  return table;
}

StereoFrame SincTable::read_stereo(std::span<const float> left, std::span<const float> right, double position,
                                   double rate, bool looping) const noexcept {
  const SincAddressing a = sinc_address(normalise_sinc_position(position, left.size(), looping), rate);
  if (const auto direct = sinc_direct_window(left, right, a.window_start())) return read_one(a.address, *direct);
  SincGatherBuffer buffer;
  return read_one(a.address, gather_sinc_window(left, right, a.window_start(), looping, buffer));
}

StereoFrame SincTable::read_one(const SincAddress& address, SincWindowPair windows) const noexcept {
  // Rows (r, o), (r, o + 1), (r + 1, o), (r + 1, o + 1), blended tap by tap.
  const float* h00 = taps_.data() + static_cast<std::size_t>(address.row) * kSincTaps;
  const float* h01 = h00 + kSincTaps;
  const float* h10 = h00 + kSincPhaseRows * kSincTaps;
  const float* h11 = h10 + kSincTaps;
  const auto p = static_cast<float>(address.phase_fraction);
  const auto l = static_cast<float>(address.level_fraction);
  const float w00 = (1.0f - p) * (1.0f - l);
  const float w01 = p * (1.0f - l);
  const float w10 = (1.0f - p) * l;
  const float w11 = p * l;

  // Partial sums by tap j mod 8, in tap order.
  float left[8] = {};
  float right[8] = {};
  for (std::size_t m = 0; m < kSincTaps; m += 8) {
    for (std::size_t k = 0; k < 8; ++k) {
      const std::size_t j = m + k;
      const float tap = ((w00 * h00[j] + w01 * h01[j]) + w10 * h10[j]) + w11 * h11[j];
      left[k] = left[k] + tap * windows.left[j];
      right[k] = right[k] + tap * windows.right[j];
    }
  }
  return {pairwise(left), pairwise(right)};
}

void SincTable::read_four(std::span<const SincAddress, 4> addresses, std::span<const SincWindowPair, 4> windows,
                          std::span<StereoFrame, 4> output) const noexcept {
  for (std::size_t lane = 0; lane < 4; ++lane) output[lane] = read_one(addresses[lane], windows[lane]);
}

void SincTable::read_eight(std::span<const SincAddress, 8> addresses, std::span<const SincWindowPair, 8> windows,
                           std::span<StereoFrame, 8> output) const noexcept {
  for (std::size_t lane = 0; lane < 8; ++lane) output[lane] = read_one(addresses[lane], windows[lane]);
}

}  // namespace tambrelo::dsp
