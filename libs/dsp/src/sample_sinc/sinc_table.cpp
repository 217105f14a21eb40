#include "tambrelo/dsp/sample_sinc/sinc_table.hpp"

#include <emmintrin.h>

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
float pairwise(const float (&p)[8]) noexcept {
  return ((p[0] + p[1]) + (p[2] + p[3])) + ((p[4] + p[5]) + (p[6] + p[7]));
}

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
        const int grid =
            static_cast<int>(j * kSincPhases) - 31 * static_cast<int>(kSincPhases) - static_cast<int>(phase);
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
  return std::span<const float, kSincTaps>(taps_.data() + (level * kSincPhaseRows + phase_row) * kSincTaps, kSincTaps);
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

SincBlendWeights sinc_blend_weights(const SincAddress& address) noexcept {
  const auto p = static_cast<float>(address.phase_fraction);
  const auto l = static_cast<float>(address.level_fraction);
  return {(1.0f - p) * (1.0f - l), p * (1.0f - l), (1.0f - p) * l, p * l};
}

StereoFrame SincTable::read_one(const SincAddress& address, SincWindowPair windows) const noexcept {
  // Rows (r, o), (r, o + 1), (r + 1, o), (r + 1, o + 1), blended tap by tap.
  const float* h00 = taps_.data() + static_cast<std::size_t>(address.row) * kSincTaps;
  const float* h01 = h00 + kSincTaps;
  const float* h10 = h00 + kSincPhaseRows * kSincTaps;
  const float* h11 = h10 + kSincTaps;
  const SincBlendWeights w = sinc_blend_weights(address);

  // Partial sums by tap j mod 8, in tap order: taps j mod 8 = 0..3 in the low
  // register, 4..7 in the high one. SSE2 is part of every x86-64 processor;
  // without contraction each lane computes exactly the scalar expression.
  const __m128 v00 = _mm_set1_ps(w.w00);
  const __m128 v01 = _mm_set1_ps(w.w01);
  const __m128 v10 = _mm_set1_ps(w.w10);
  const __m128 v11 = _mm_set1_ps(w.w11);
  const auto blended = [&](std::size_t j) {
    return _mm_add_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(v00, _mm_loadu_ps(h00 + j)), _mm_mul_ps(v01, _mm_loadu_ps(h01 + j))),
                   _mm_mul_ps(v10, _mm_loadu_ps(h10 + j))),
        _mm_mul_ps(v11, _mm_loadu_ps(h11 + j)));
  };
  __m128 left_low = _mm_setzero_ps();
  __m128 left_high = _mm_setzero_ps();
  __m128 right_low = _mm_setzero_ps();
  __m128 right_high = _mm_setzero_ps();
  for (std::size_t j = 0; j < kSincTaps; j += 8) {
    const __m128 low = blended(j);
    const __m128 high = blended(j + 4);
    left_low = _mm_add_ps(left_low, _mm_mul_ps(low, _mm_loadu_ps(windows.left + j)));
    left_high = _mm_add_ps(left_high, _mm_mul_ps(high, _mm_loadu_ps(windows.left + j + 4)));
    right_low = _mm_add_ps(right_low, _mm_mul_ps(low, _mm_loadu_ps(windows.right + j)));
    right_high = _mm_add_ps(right_high, _mm_mul_ps(high, _mm_loadu_ps(windows.right + j + 4)));
  }
  float partial_left[8];
  float partial_right[8];
  _mm_storeu_ps(partial_left, left_low);
  _mm_storeu_ps(partial_left + 4, left_high);
  _mm_storeu_ps(partial_right, right_low);
  _mm_storeu_ps(partial_right + 4, right_high);
  return {pairwise(partial_left), pairwise(partial_right)};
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
