/*
 * Reduces one, two or four consecutive values to a single output with FIR filters. With four
 * values, two half-band passes produce the pair that the decimator turns into one; with two, the
 * decimator runs alone. Both filters keep their past in mirrored rings, so a window is read as one
 * contiguous stretch. Each filter call moves its ring on by two values, so groups must arrive in
 * stream order.
 */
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
  // The max keeps the square root real beyond half_width, where the window stays at 1 / I0(beta);
  // at e = 0 it is 1.
  const double r = e / half_width;
  return bessel_i0(beta * std::sqrt(std::max(1.0 - r * r, 0.0))) / bessel_i0(beta);
}

std::size_t checked_tap_count(std::size_t count) noexcept {
  // Zero taps would make n - 1 in decimate wrap around, and a window of up to 127 fits the
  // 128-place ring.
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
    // e is odd, from -23 to 23, so the division below never meets zero; halfband adds the centre
    // tap itself.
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
    // At e = 0 the quotient would be 0 / 0, so its limit 0.435 stands in. The centre is index 39,
    // which makes a set of 79 taps symmetric.
    const float s = e == 0 ? 0.435f : std::sin(ef * cutoff_angle) / (ef * pi);
    taps[i] = static_cast<float>(static_cast<double>(s) * kaiser(e, 39.0, 7.0));
  }
  return taps;
}

Oversampler::Oversampler(std::uint8_t mode, std::size_t tap_count)
    : decimator_kernel_(decimator_taps(checked_tap_count(tap_count))), halfband_taps_(halfband_taps()), mode_(mode) {}

namespace {

// Four history values ending at `last`, newest first, to meet taps k .. k + 3.
inline __m128 newest_first(const float* last) noexcept {
  const __m128 h = _mm_loadu_ps(last - 3);
  return _mm_shuffle_ps(h, h, _MM_SHUFFLE(0, 1, 2, 3));
}

inline float lane_sum(__m128 v) noexcept {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, v);
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

}  // namespace

float Oversampler::decimate(float a, float b) noexcept {
  const std::size_t p = decimator_position_ & kDecimatorMask;
  write_decimator((p + 1) & kDecimatorMask, a);
  write_decimator((p + 2) & kDecimatorMask, b);
  // out = sum of tap_k x d[p + 2 - k]; the window d[p + 2 - (n - 1) .. p + 2]
  // lies contiguous in the mirrored ring, newest last. The two values just
  // written are taken from the registers (a wide load over fresh stores would
  // stall), the rest four lanes at a time. The order of the sum is fixed, so
  // every processor gives the same bits.
  const std::size_t n = decimator_kernel_.size();
  // Unsigned wrap-around and the mask handle a window that starts before place 0: p = 0 and n = 79
  // give start 52, so newest is place 130, the mirror of place 2.
  const float* newest = decimator_history_.data() + ((p + 2 - (n - 1)) & kDecimatorMask) + (n - 1);
  const float* taps = decimator_kernel_.data();
  float rest = taps[0] * b + (n > 1 ? taps[1] * a : 0.0f);
  __m128 acc0 = _mm_setzero_ps(), acc1 = _mm_setzero_ps(), acc2 = _mm_setzero_ps(), acc3 = _mm_setzero_ps();
  auto product = [&](std::size_t at) { return _mm_mul_ps(_mm_loadu_ps(taps + at), newest_first(newest - at)); };
  std::size_t k = 2;
  for (; k + 16 <= n; k += 16) {
    acc0 = _mm_add_ps(acc0, product(k));
    acc1 = _mm_add_ps(acc1, product(k + 4));
    acc2 = _mm_add_ps(acc2, product(k + 8));
    acc3 = _mm_add_ps(acc3, product(k + 12));
  }
  // Fewer than 16 taps remain, so three groups of four at most. With 79 taps the loop above ends
  // at k = 66, three groups reach 78 and one tap is left for the scalar loop.
  __m128* spare[3] = {&acc0, &acc1, &acc2};
  for (std::size_t j = 0; k + 4 <= n; k += 4, ++j) *spare[j] = _mm_add_ps(*spare[j], product(k));
  for (; k < n; ++k) rest += taps[k] * newest[-static_cast<std::ptrdiff_t>(k)];
  decimator_position_ = (decimator_position_ + 2) & kDecimatorMask;
  return lane_sum(_mm_add_ps(_mm_add_ps(acc0, acc1), _mm_add_ps(acc2, acc3))) + rest;
}

float Oversampler::halfband(float a, float b) noexcept {
  const std::size_t p = halfband_position_;
  const std::size_t q = (p + 2) & kHalfbandMask;
  for (const std::size_t at : {(p + 1) & kHalfbandMask, q}) {
    halfband_history_[at] = at == q ? b : a;
    halfband_history_[at + 64] = at == q ? b : a;
  }
  halfband_position_ = static_cast<std::uint8_t>(q);
  // sum of tap_j x h[q - 2j]: with i = 23 - j these are the even places
  // base + 2i of the mirrored ring, base = q - 46, met by the taps reversed.
  const float* h = halfband_history_.data() + ((q - 46) & kHalfbandMask);
  // Group g covers i = 4g .. 4g + 3: the shuffle keeps h[8g], h[8g + 2], h[8g + 4] and h[8g + 6],
  // and the taps loaded from 20 - 4g are reversed to match.
  auto product = [&](std::size_t g) {
    const __m128 even = _mm_shuffle_ps(_mm_loadu_ps(h + 8 * g), _mm_loadu_ps(h + 8 * g + 4), _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 t = _mm_loadu_ps(halfband_taps_.data() + 20 - 4 * g);
    return _mm_mul_ps(_mm_shuffle_ps(t, t, _MM_SHUFFLE(0, 1, 2, 3)), even);
  };
  const __m128 first = _mm_add_ps(_mm_add_ps(product(0), product(2)), product(4));
  const __m128 second = _mm_add_ps(_mm_add_ps(product(1), product(3)), product(5));
  // The centre tap 0.5, the limit of the tap formula at e = 0, meets the value 23 places back.
  return 0.5f * halfband_history_[(q - 23) & kHalfbandMask] + lane_sum(_mm_add_ps(first, second));
}

float Oversampler::process(std::span<const float> values) noexcept {
  if (mode_ == 0) return values[0];
  if (mode_ == 1) return decimate(values[0], values[1]);
  // The earlier pair goes first because both calls advance the same history. This path reads four
  // values from the span, mode 1 reads two and mode 0 one.
  const float first = halfband(values[0], values[1]);
  const float second = halfband(values[2], values[3]);
  return decimate(first, second);
}

bool Oversampler::copy_state_from(const Oversampler& other) noexcept {
  // Differing modes are refused before the first write, so this object keeps its state.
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
