#pragma once
// The curved ramp of the contour envelope and the binary32 function
// generator: n steps from start to target along
// start + (target - start) x expm1(c k / n) / expm1(c) (k / n for c = 0),
// its progress summed with compensation. Its owner sets the target exactly
// on the last step. Audio thread.

#include <cstdint>

namespace tambrelo {

// The per-step growth factor and increment over `steps` (at least 1):
// expm1(c / m) and expm1(c / m) / expm1(c), or 0 and 1 / m for c = 0.
struct CurveCoefficients {
  double factor = 0.0;
  double increment = 1.0;
};
CurveCoefficients curve_coefficients(std::uint64_t steps, float curvature) noexcept;

struct CurvedRamp {
  double start = 0.0;
  double target = 0.0;
  double progress = 0.0;  // the progress sum
  double compensation = 0.0;
  double factor = 0.0;
  double increment = 0.0;

  void aim(double from, double to, const CurveCoefficients& coefficients) noexcept {
    *this = {from, to, 0.0, 0.0, coefficients.factor, coefficients.increment};
  }
  // One step: the value, the progress limited to 0..1.
  double step() noexcept {
    const double y = factor * progress + increment - compensation;
    const double t = progress + y;
    compensation = (t - progress) - y;
    progress = t;
    const double p = progress < 0.0 ? 0.0 : (progress > 1.0 ? 1.0 : progress);
    return start + p * (target - start);
  }
};

}  // namespace tambrelo
