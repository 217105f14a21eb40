#pragma once
// The periodic Taylor series of random frames over random phase intervals
// against the frames' exact Taylor coefficients at 256 bits; shared by the
// unit tests (small sets) and the slow tests (large ones).

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "support/mip_table_builder.hpp"
#include "support/wavetable_oracle.hpp"
#include "tambrelo/synth/phase_reconstruction/periodic_taylor.hpp"

namespace tambrelo::reconstruction::test_taylor {

// Frames of 1 to `max_harmonics` random coefficients (some exactly zero),
// one of them silent, built into a table.
inline tambrelo::test::BuiltWavetable random_frames(std::mt19937_64& rng, std::size_t count,
                                                    std::size_t max_harmonics) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<tambrelo::test::Harmonics> frames;
  for (std::size_t f = 0; f < count; ++f) {
    const std::size_t h =
        1 + static_cast<std::size_t>((unit(rng) + 1.0) * 0.5 * static_cast<double>(max_harmonics - 1));
    tambrelo::test::Harmonics c(h);
    for (std::size_t z = 0; z < h; ++z) {
      if (f + 1 == count && count > 1) continue;  // the silent one
      if (unit(rng) > 0.8) continue;
      c[z] = {unit(rng) / static_cast<double>(z + 1), unit(rng) / static_cast<double>(z + 1)};
    }
    frames.push_back(c);
  }
  return *tambrelo::test::build_mip_table(frames);
}

// A phase interval: a point, a width from 2^-40 to 0.01, a start up to 2^20
// turns away, or ends on quarter turns.
inline std::pair<double, double> random_interval(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double kind = unit(rng);
  const double magnitude = std::ldexp(1.0, static_cast<int>(unit(rng) * 21.0)) * (unit(rng) < 0.5 ? -1.0 : 1.0);
  const double lo = unit(rng) < 0.3 ? unit(rng) : magnitude * unit(rng);
  if (kind < 0.2) return {lo, lo};
  if (kind < 0.35) {
    const double q = std::floor(lo * 4.0) / 4.0;
    return {q, q + 0.25 * std::floor(unit(rng) * 2.0)};
  }
  const double width = std::pow(2.0, -40.0 + unit(rng) * (40.0 - 6.64));
  return {lo, lo + width};
}

// Every present coefficient k holds f^(k)(θ)/k! at θ in [lo, hi] and lies in [−B_k, B_k].
inline void check_series(const WavetableFrame& frame, const PeriodicTaylorSlot& slot, double lo, double hi,
                         std::mt19937_64& rng, int points) {
  using tambrelo::test::kOracleBits;
  ASSERT_TRUE(slot.present());
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  tambrelo::test::MpReal theta(kOracleBits);
  tambrelo::test::MpVector exact(25, kOracleBits);
  for (int i = 0; i < points; ++i) {
    // θ = lo + u·(hi − lo) exactly; the ends themselves first.
    const double u = i == 0 ? 0.0 : (i == 1 ? 1.0 : unit(rng));
    mpfr_set_d(theta.get(), hi, MPFR_RNDN);
    mpfr_sub_d(theta.get(), theta.get(), lo, MPFR_RNDN);
    mpfr_mul_d(theta.get(), theta.get(), u, MPFR_RNDN);
    mpfr_add_d(theta.get(), theta.get(), lo, MPFR_RNDN);
    tambrelo::test::series_taylor_all(exact, frame.coefficients, theta.get());
    for (std::size_t k = 0; k < 25; ++k) {
      const dsp::Enclosure c = slot.series.coefficients[k];
      ASSERT_TRUE(tambrelo::test::holds(c, exact[k]))
          << "coefficient " << k << " over [" << lo << ", " << hi << "] u " << u << ": [" << c.lower << ", " << c.upper
          << "] exact " << mpfr_get_d(exact[k], MPFR_RNDN);
      ASSERT_GE(c.lower, -frame.taylor_bounds[k]);
      ASSERT_LE(c.upper, frame.taylor_bounds[k]);
    }
  }
}

}  // namespace tambrelo::reconstruction::test_taylor
