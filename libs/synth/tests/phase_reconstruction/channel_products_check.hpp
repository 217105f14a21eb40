/*
 * Checks interval evaluations of polynomial channels by containment: the enclosure a ChannelView
 * returns must hold the value computed in MPFR from the same coefficients. point_coefficients
 * draws a channel, expect_products_hold_exact evaluates it over a time range on the per-order and
 * packed paths, and holds_exact compares each result with exact_restricted at chosen times.
 * Coefficients have to be points, because the exact sum reads only their lower ends.
 */
#pragma once
// Channel products against exact MPFR sums: seeded point channels and the
// exact restricted Taylor coefficients they must hold.

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>

#include "support/enclosure_expect.hpp"
#include "support/mpfr_real.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/synth/phase_reconstruction/channel_products.hpp"
#include "tambrelo/synth/phase_reconstruction/integration_limits.hpp"

namespace tambrelo::reconstruction::test_products {

using dsp::test::holds;
using dsp::test::MpReal;

inline constexpr Enclosure kZero{0.0, 0.0};
inline constexpr Enclosure kOne{1.0, 1.0};
// A term multiplies a 53-bit coefficient by k factors of u or s, k at most 19, and by a binomial
// of at most 17 bits (92378), so it needs no more than 53 + 19 × 53 + 17 = 1077 bits. The rest is
// room for adding terms of very different size.
inline constexpr mpfr_prec_t kExact = 8192;  // every sum below is exact at this precision

// The packed flag as a source derives it: the detected AVX2 flag and nothing else.
inline bool detected_packed() {
  // Settings that cannot be made also give false, and the packed calls then repeat the per-order
  // path.
  const auto settings = IntegrationSettings::make({3.75e-7, 0.25, 1000, 1000, 64, 32});
  return settings && settings->packed();
}

// T_j(u) × s^j exactly, for point coefficients.
inline void exact_restricted(mpfr_ptr out, const ChannelCoefficients& c, std::size_t degree, std::size_t j, double u,
                             double s) {
  MpReal term(kExact);
  MpReal power(kExact);
  mpfr_set_zero(out, 1);
  // Sums c_k × C(k, j) × u^(k−j); the factor s^j follows after the loop. With degree 2, j = 1, c1
  // = 3, c2 = 5, u = 0.5 and s = 0.25 this is (3 + 5 × 2 × 0.5) × 0.25 = 2. When j exceeds the
  // degree the loop does not run and the result is zero.
  for (std::size_t k = j; k <= degree; ++k) {
    mpfr_set_d(power.get(), u, MPFR_RNDN);
    // MPFR gives 1 for a zero exponent even at u = 0, so the k = j term survives there.
    mpfr_pow_ui(power.get(), power.get(), k - j, MPFR_RNDN);
    mpfr_mul_d(term.get(), power.get(), c[k].lower, MPFR_RNDN);
    mpfr_mul_ui(term.get(), term.get(), kBinomialTable[k][j], MPFR_RNDN);
    mpfr_add(out, out, term.get(), MPFR_RNDN);
  }
  mpfr_set_d(power.get(), s, MPFR_RNDN);
  mpfr_pow_ui(power.get(), power.get(), j, MPFR_RNDN);
  mpfr_mul(out, out, power.get(), MPFR_RNDN);
}

inline ::testing::AssertionResult holds_exact(const Enclosure& e, const ChannelCoefficients& c, std::size_t degree,
                                              std::size_t j, double u, double s = 1.0) {
  MpReal want(kExact);
  exact_restricted(want.get(), c, degree, j, u, s);
  if (holds(e, want.get())) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "order " << j << " at u = " << u << ": [" << e.lower << ", " << e.upper
                                       << "] misses " << want.to_double();
}

inline ChannelCoefficients point_coefficients(std::mt19937_64& rng, std::size_t degree) {
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-20, 20);
  ChannelCoefficients c{};
  for (std::size_t k = 0; k <= degree; ++k) {
    // Scaling by 2^-20 to 2^20 mixes large and small coefficients in one channel; entries above
    // degree stay zero from c{}.
    const double v = std::ldexp(mantissa(rng), exponent(rng));
    c[k] = {v, v};
  }
  return c;
}

// Trials of every degree from 1 to 19, a third of them at a point: value,
// slope, Taylor coefficients per order and packed, and restrictions, each
// holding the exact result at the range's ends and middle, allocating nothing.
inline void expect_products_hold_exact(std::uint64_t seed, int trials) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> time(-0.5, 0.5);
  std::uniform_real_distribution<double> scale(-0.07, 0.07);
  const bool packed = detected_packed();
  for (int trial = 0; trial < trials; ++trial) {
    const std::size_t degree = 1 + static_cast<std::size_t>(trial % 19);
    const ChannelCoefficients c = point_coefficients(rng, degree);
    double a = time(rng);
    // Since 3 and 19 share no factor, any 57 consecutive trials give each degree both a point and
    // a drawn range.
    double b = trial % 3 == 0 ? a : time(rng);
    if (b < a) std::swap(a, b);
    const Enclosure u{a, b};
    const double s = scale(rng);
    ValueProducts values;
    SlopeProducts slopes;
    // Cells are filled once and then reused, so with a shared table the packed run would read the
    // per-order products instead of making its own.
    FullProducts per_order_table;
    FullProducts packed_table;
    const ChannelView per_order_view(c, per_order_table, degree);
    const ChannelView packed_view(c, packed_table, degree);
    tambrelo::test::RealtimeGuard guard;
    const Enclosure value = ChannelView::value(ChannelView(c, values, degree), 0, u);
    const Enclosure slope = ChannelView::slope(ChannelView(c, slopes, degree), 1, u);
    const ChannelCoefficients single = ChannelView::taylor_coefficients(per_order_view, u, false);
    const ChannelCoefficients rows = ChannelView::taylor_coefficients(packed_view, u, packed);
    const ChannelCoefficients restricted = ChannelView::restrict(per_order_view, u, {s, s}, false);
    const ChannelCoefficients restricted_rows = ChannelView::restrict(packed_view, u, {s, s}, packed);
    // Disarmed before the expectations, whose messages may allocate; only the six evaluations are
    // counted.
    guard.disarm();
    EXPECT_EQ(guard.allocations(), 0u);
    for (const double at : {a, b, 0.5 * a + 0.5 * b}) {
      EXPECT_TRUE(holds_exact(value, c, degree, 0, at)) << trial;
      EXPECT_TRUE(holds_exact(slope, c, degree, 1, at)) << trial;
      // Orders above the degree are included: their exact value is zero and the enclosures must
      // hold it.
      for (std::size_t j = 0; j < 20; ++j) {
        EXPECT_TRUE(holds_exact(single[j], c, degree, j, at)) << trial;
        EXPECT_TRUE(holds_exact(rows[j], c, degree, j, at)) << trial;
        EXPECT_TRUE(holds_exact(restricted[j], c, degree, j, at, s)) << trial;
        EXPECT_TRUE(holds_exact(restricted_rows[j], c, degree, j, at, s)) << trial;
      }
    }
  }
}

}  // namespace tambrelo::reconstruction::test_products
