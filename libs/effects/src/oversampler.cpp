#include "tambrelo/effects/oversampler.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/dsp/fractional_delay.hpp"

namespace tambrelo {
namespace {

constexpr std::size_t kDecimatorMask = 127;
constexpr std::size_t kHalfbandMask = 63;

double kaiser(double e, double half_width, double beta) noexcept {
  const double r = e / half_width;
  return bessel_i0(beta * std::sqrt(std::max(1.0 - r * r, 0.0))) / bessel_i0(beta);
}

std::size_t checked_tap_count(std::size_t count) noexcept {
  if (count == 0 || count > kDecimatorMask) {
    stop_program("assertion failed: decimator tap count within 1 ..= 127");
  }
  return count;
}

}  // namespace

std::array<float, kHalfbandTaps> halfband_taps() noexcept {
  std::array<float, kHalfbandTaps> taps{};
  constexpr float pi = 3.14159265358979323846f;
  for (std::size_t j = 0; j < kHalfbandTaps; ++j) {
    const int e = 2 * static_cast<int>(j) - 23;
    const float ef = static_cast<float>(e);
    const float s = std::sin(ef * pi / 2.0f) / (ef * pi);
    taps[j] = static_cast<float>(static_cast<double>(s) * kaiser(e, 23.0, 8.0));
  }
  return taps;
}

std::vector<float> decimator_taps(std::size_t count) {
  std::vector<float> taps(count);
  constexpr float pi = 3.14159265358979323846f;
  constexpr float cutoff_angle = 1.3665929f;  // 0.435 pi
  for (std::size_t i = 0; i < count; ++i) {
    const int e = static_cast<int>(i) - 39;
    const float ef = static_cast<float>(e);
    const float s = e == 0 ? 0.435f : std::sin(ef * cutoff_angle) / (ef * pi);
    taps[i] = static_cast<float>(static_cast<double>(s) * kaiser(e, 39.0, 7.0));
  }
  return taps;
}

Oversampler::Oversampler(std::uint8_t mode, std::size_t tap_count)
    : decimator_kernel_(decimator_taps(checked_tap_count(tap_count))), halfband_taps_(halfband_taps()), mode_(mode) {}

void Oversampler::write_decimator(std::size_t at, float value) noexcept {
  decimator_history_[at] = value;
  if (at < kDecimatorMask) decimator_history_[at + 128] = value;
}

float Oversampler::decimate(float a, float b) noexcept {
  const std::size_t p = decimator_position_ & kDecimatorMask;
  write_decimator((p + 1) & kDecimatorMask, a);
  write_decimator((p + 2) & kDecimatorMask, b);
  // out = sum of tap_k x d[p + 2 - k]; the window d[p + 2 - (n - 1) .. p + 2]
  // lies contiguous in the mirrored ring, newest last. Four lanes (k mod 4)
  // accumulate in a fixed order, so every processor gives the same bits.
  const std::size_t n = decimator_kernel_.size();
  const float* newest = decimator_history_.data() + ((p + 2 - (n - 1)) & kDecimatorMask) + (n - 1);
  const float* taps = decimator_kernel_.data();
  __m128 acc = _mm_setzero_ps();
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    // history values newest - k - 3 .. newest - k, reversed to match taps k .. k + 3
    const __m128 h = _mm_loadu_ps(newest - k - 3);
    const __m128 reversed = _mm_shuffle_ps(h, h, _MM_SHUFFLE(0, 1, 2, 3));
    acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(taps + k), reversed));
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, acc);
  for (std::size_t lane = 0; k < n; ++k, ++lane) {
    lanes[lane] += taps[k] * newest[-static_cast<std::ptrdiff_t>(k)];
  }
  decimator_position_ = (decimator_position_ + 2) & kDecimatorMask;
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

float Oversampler::halfband(float a, float b) noexcept {
  const std::size_t p = halfband_position_;
  halfband_history_[(p + 1) & kHalfbandMask] = a;
  halfband_history_[(p + 2) & kHalfbandMask] = b;
  const std::size_t q = (p + 2) & kHalfbandMask;
  halfband_position_ = static_cast<std::uint8_t>(q);
  float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (std::size_t j = 0; j < kHalfbandTaps; j += 4) {
    for (std::size_t lane = 0; lane < 4; ++lane) {
      lanes[lane] += halfband_taps_[j + lane] * halfband_history_[(q - 2 * (j + lane)) & kHalfbandMask];
    }
  }
  return 0.5f * halfband_history_[(q - 23) & kHalfbandMask] + ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3]));
}

float Oversampler::process(std::span<const float> values) noexcept {
  if (mode_ == 0) return values[0];
  if (mode_ == 1) return decimate(values[0], values[1]);
  const float first = halfband(values[0], values[1]);
  const float second = halfband(values[2], values[3]);
  return decimate(first, second);
}

bool Oversampler::copy_state_from(const Oversampler& other) noexcept {
  if (other.mode_ != mode_) return false;
  halfband_taps_ = other.halfband_taps_;
  halfband_history_ = other.halfband_history_;
  halfband_position_ = other.halfband_position_;
  std::copy(other.decimator_kernel_.begin(), other.decimator_kernel_.end(), decimator_kernel_.begin());
  decimator_history_ = other.decimator_history_;
  decimator_position_ = other.decimator_position_;
  return true;
}

void Oversampler::reset() noexcept {
  decimator_history_ = {};
  decimator_position_ = 0;
  halfband_history_ = {};
  halfband_position_ = 0;
}

}  // namespace tambrelo
