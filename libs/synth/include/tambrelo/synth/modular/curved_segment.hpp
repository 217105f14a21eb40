#pragma once
// One curved segment of the binary64 function generator: n steps from start to
// target along start + (target - start) x expm1(c k / n) / expm1(c) (k / n for
// curvature 0), reaching the target exactly at step n. Gentle curves
// (|c| <= 1/256, and the straight line) are evaluated in closed form as the
// straight line plus a series correction and rounded correctly; steeper ones
// follow the exact recurrence p <- p (1 + e) + r in double-double. Values are
// formed in the 2^512-scaled domain so that subnormal results round correctly.
// advance runs per sample on the audio thread and allocates nothing.

#include <array>
#include <cmath>
#include <cstdint>

#include "tambrelo/synth/modular/runtime/double_double.hpp"

namespace tambrelo {

inline constexpr double kSeriesCurvatureLimit = 0.00390625;  // 1/256

class WideCurvedSegment {
 public:
  WideCurvedSegment() = default;
  // A count of 0 is taken as 1.
  WideCurvedSegment(double start, double target, std::uint64_t count, double curvature) noexcept;

  // The value of the next step; the target from step n on.
  double advance() noexcept;

  double start() const noexcept { return start_; }
  double target() const noexcept { return target_; }
  std::uint64_t count() const noexcept { return count_; }
  std::uint64_t step() const noexcept { return step_; }
  double curvature() const noexcept { return curvature_; }
  double growth() const noexcept { return growth_; }  // expm1(c / n)
  double ratio() const noexcept { return ratio_; }    // the first step's progress
  bool series_form() const noexcept { return std::abs(curvature_) <= kSeriesCurvatureLimit; }
  const std::array<DoubleDouble, 12>& coefficients() const noexcept { return coefficients_; }

 private:
  double series_value() const noexcept;
  double recurrence_value() noexcept;

  double start_ = 0.0;
  double target_ = 0.0;
  std::uint64_t count_ = 1;
  std::uint64_t step_ = 0;
  double curvature_ = 0.0;
  DoubleDouble progress_;
  double growth_ = 0.0;
  double ratio_ = 1.0;
  std::array<DoubleDouble, 12> coefficients_{};
};

}  // namespace tambrelo
