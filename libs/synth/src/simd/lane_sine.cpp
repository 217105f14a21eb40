/*
 * Hands a span of doubles or floats to the chosen tier's array kernel, over the shorter span's
 * length; without a kernel it returns false and leaves the output untouched.
 */
#include "tambrelo/synth/voice/lane_sine.hpp"

#include <algorithm>
#include <optional>

#include "tambrelo/synth/voice/lane_tier.hpp"

namespace tambrelo {
namespace {

template <class T>
bool apply(SimdTier tier, std::span<const T> x, std::span<T> out) noexcept {
  using Sine = void (*)(const T*, T*, std::size_t) noexcept;
  // The pointer type Sine picks the double or float overload of each kernel name.
  const std::optional<Sine> sine = for_simd_tier<Sine>(tier, lane_sine_sse41, lane_sine_avx2, lane_sine_avx512);
  if (!sine) return false;
  (*sine)(x.data(), out.data(), std::min(x.size(), out.size()));
  return true;
}

}  // namespace

bool lane_sine(SimdTier tier, std::span<const double> x, std::span<double> out) noexcept { return apply(tier, x, out); }
bool lane_sine(SimdTier tier, std::span<const float> x, std::span<float> out) noexcept { return apply(tier, x, out); }

}  // namespace tambrelo
