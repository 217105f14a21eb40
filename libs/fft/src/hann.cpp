#include "tambrelo/fft/hann.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "tambrelo/fft/transform.hpp"

namespace tambrelo {
namespace {

constexpr float kTwoPi = 6.2831855f;

}  // namespace

std::size_t spectrum_transform_size(std::size_t size) noexcept {
  // The largest power of two a size_t holds stands in for anything above it.
  constexpr std::size_t largest = std::size_t{1} << (std::numeric_limits<std::size_t>::digits - 1);
  return std::bit_ceil(std::clamp<std::size_t>(size, 2, largest));
}

std::vector<float> hann_magnitude_spectrum(std::span<const float> samples, std::size_t size) {
  const std::size_t n_points = spectrum_transform_size(size);
  const std::size_t n = std::min(n_points, samples.size());
  std::vector<float> magnitudes(n_points / 2 + 1, 0.0f);
  if (n == 0) {
    return magnitudes;
  }

  // Mean, summed in index order.
  float sum = 0.0f;
  for (std::size_t j = 0; j < n; ++j) {
    sum += samples[j];
  }
  const float mean = sum / static_cast<float>(n);

  // Symmetric Hann window over the n samples used, zero at both ends; the
  // rest of the block stays zero.
  const float denominator = n >= 2 ? static_cast<float>(n - 1) : 1.0f;
  std::vector<float> real(n_points, 0.0f);
  std::vector<float> imaginary(n_points, 0.0f);
  for (std::size_t j = 0; j < n; ++j) {
    const float angle = (static_cast<float>(j) * kTwoPi) / denominator;
    const float weight = 0.5f - std::cos(angle) * 0.5f;
    real[j] = (samples[j] - mean) * weight;
  }

  radix2_fft(real, imaginary, false);

  for (std::size_t k = 0; k <= n_points / 2; ++k) {
    magnitudes[k] = std::sqrt(imaginary[k] * imaginary[k] + real[k] * real[k]);
  }
  return magnitudes;
}

}  // namespace tambrelo
