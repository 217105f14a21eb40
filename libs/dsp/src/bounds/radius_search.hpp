#pragma once
// The radius choice shared by the Cauchy and the cell Taylor bounds: powers of
// two in [1, 2^30], so that they serve as exact cache keys.

#include <array>
#include <cstddef>
#include <optional>

namespace tambrelo::dsp::bounds_detail {

inline constexpr double max_radius = 0x1p30;

// The smallest power of two above the distance, at least 1; nothing when that
// would exceed 2^30.
inline std::optional<double> start_radius(double distance) noexcept {
  if (!(distance < max_radius)) {
    return std::nullopt;
  }
  double radius = 1.0;
  while (distance >= radius) {
    radius *= 2.0;
  }
  return radius;
}

// Doubles from the start while the growth test accepts the doubled radius.
template <class Accept>
double search_radius(double start, Accept accepts) noexcept {
  double radius = start;
  while (radius < max_radius && accepts(2.0 * radius)) {
    radius *= 2.0;
  }
  return radius;
}

struct CandidateRadii {
  std::array<double, 5> radii{};
  std::size_t count = 0;
};

// I, max(I, L/2), L, min(2L, 2^30), min(4L, 2^30), repeats skipped.
inline CandidateRadii candidate_radii(double start, double found) noexcept {
  const double half = found / 2.0;
  const double twice = 2.0 * found;
  const double four = 4.0 * found;
  const double all[5] = {start, half > start ? half : start, found, twice < max_radius ? twice : max_radius,
                         four < max_radius ? four : max_radius};
  CandidateRadii out;
  for (double radius : all) {
    bool repeat = false;
    for (std::size_t i = 0; i < out.count; ++i) {
      repeat = repeat || out.radii[i] == radius;
    }
    if (!repeat) {
      out.radii[out.count++] = radius;
    }
  }
  return out;
}

// Σ c_k·x^k and Σ k·c_k·x^k by Horner's rule in round-to-nearest.
struct GrowthSums {
  double value;
  double derivative;
};
template <std::size_t N>
GrowthSums growth_sums(const std::array<double, N>& c, double x) noexcept {
  double value = 0.0;
  double derivative = 0.0;
  for (std::size_t k = N; k-- > 0;) {
    value = value * x + c[k];
    derivative = derivative * x + static_cast<double>(k) * c[k];
  }
  return {value, derivative};
}

}  // namespace tambrelo::dsp::bounds_detail
