#pragma once
// Numeric inputs are sanitised at the boundary that receives them: a non-finite
// value becomes a stated default, then the value is clamped to a stated range.

#include <algorithm>
#include <cmath>
#include <concepts>

namespace tambrelo {

template <std::floating_point T>
constexpr T finite_or(T value, T fallback) noexcept {
  return std::isfinite(value) ? value : fallback;
}

// Non-finite -> fallback, then clamp to lo..hi. NaN never survives.
template <std::floating_point T>
constexpr T sanitize(T value, T fallback, T lo, T hi) noexcept {
  return std::clamp(finite_or(value, fallback), lo, hi);
}

// Non-finite -> fallback, then round half away from zero, then clamp.
template <std::floating_point T>
constexpr T sanitize_rounded(T value, T fallback, T lo, T hi) noexcept {
  if (!std::isfinite(value)) {
    return std::clamp(fallback, lo, hi);
  }
  return std::clamp(std::round(value), lo, hi);
}

// Non-finite -> 0, then clamp to -limit..limit.
template <std::floating_point T>
constexpr T sanitize_sample(T value, T limit) noexcept {
  return sanitize(value, T{0}, -limit, limit);
}

}  // namespace tambrelo
