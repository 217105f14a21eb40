#pragma once
// Seeded cell polynomials and segments for the moment tests, and the exact
// moments at the corners and at random points of a segment's enclosures.

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "support/moment_oracle.hpp"
#include "tambrelo/dsp/enclosure/enclosure.hpp"
#include "tambrelo/dsp/periodic/affine_moments/cell.hpp"

namespace tambrelo::dsp::test {

struct Segment {
  Enclosure p0;
  Enclosure p1;
  Enclosure t0;
  Enclosure t1;
};

class SegmentSource {
 public:
  explicit SegmentSource(std::uint64_t seed) : rng_(seed) {}

  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  bool chance(double p) { return uniform(0.0, 1.0) < p; }

  CellPolynomial cell(double scale = 4.0) {
    CellPolynomial c{};
    for (double& v : c.coefficients) {
      v = chance(0.1) ? 0.0 : uniform(-scale, scale);
    }
    return c;
  }

  // A point, or an enclosure a few to a few million units wide, inside [lo, hi].
  Enclosure narrow(double lo, double hi) {
    const double x = uniform(lo, hi);
    if (chance(0.4)) {
      return {x, x};
    }
    const double width = std::ldexp(1.0, -static_cast<int>(uniform(20, 50)));
    return {std::max(lo, x - width), std::min(hi, x + width)};
  }

  // Positions anywhere in the cell; times ordered, or the whole interval.
  Segment segment(bool whole) {
    Segment s{narrow(0, 1), narrow(0, 1), {0, 0}, {1, 1}};
    if (chance(0.1)) {
      s.p0 = {0, 0};
    }
    if (chance(0.1)) {
      s.p1 = {1, 1};
    }
    if (!whole) {
      const double a = uniform(0, 1);
      const double b = uniform(0, 1);
      s.t0 = narrow(0, std::min(a, b));
      s.t1 = narrow(std::max(a, b), 1);
      if (chance(0.1)) {
        s.t0 = {0, 0};
      }
    }
    return s;
  }

  // The corners of the segment's enclosures with t_a <= t_b, and a few random
  // points inside them.
  std::vector<std::array<double, 4>> sample_points(const Segment& s, int random_points) {
    std::vector<std::array<double, 4>> out;
    for (int corner = 0; corner < 16; ++corner) {
      const std::array<double, 4> p = {(corner & 1) ? s.p0.upper : s.p0.lower, (corner & 2) ? s.p1.upper : s.p1.lower,
                                       (corner & 4) ? s.t0.upper : s.t0.lower, (corner & 8) ? s.t1.upper : s.t1.lower};
      if (p[2] <= p[3]) {
        out.push_back(p);
      }
    }
    for (int i = 0; i < random_points; ++i) {
      const std::array<double, 4> p = {uniform(s.p0.lower, s.p0.upper), uniform(s.p1.lower, s.p1.upper),
                                       uniform(s.t0.lower, s.t0.upper), uniform(s.t1.lower, s.t1.upper)};
      if (p[2] <= p[3]) {
        out.push_back(p);
      }
    }
    return out;
  }

 private:
  std::mt19937_64 rng_;
};

// The exact moments at one sample point (u_a, u_b, t_a, t_b).
inline std::array<Rational, 8> exact_moments_at(const CellPolynomial& cell, const std::array<double, 4>& p) {
  return exact_affine_moments(cell.coefficients, p[0], p[1], p[2], p[3]);
}

}  // namespace tambrelo::dsp::test
