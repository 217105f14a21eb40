/*
 * Checks an upper bound on the part of f = P(Q)·T1···Tm from degree 24 up, summed as absolute
 * values at distance a, and the degree 7 Taylor shift that moves a polynomial to a new origin.
 * Fixed examples cover expected bounds, exact zeros, rejected inputs, the choice of radii and the
 * use of the power cache. Randomised tests then compare with MPFR: true_tail_above rebuilds f
 * coefficient by coefficient, and the shift test evaluates the shifted coefficients by Horner's
 * rule. The generators have fixed seeds, so a failing case number leads back to the same operands
 * under the same standard library.
 */
#include "tambrelo/dsp/bounds/cell_taylor.hpp"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "support/bound_examples.hpp"
#include "support/enclosure_expect.hpp"
#include "support/mpfr_real.hpp"

namespace tambrelo::dsp {
namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

using test::SeventhPower;

// The example is P = y^7, Q = x + x^4 and T1 = 1, so f = x^7·(1 + x^3)^7. From degree 24 up only
// 7·x^25 and x^28 remain, which gives a closed form to compare with.
TEST(CellTaylorBoundTest, SeventhPowerTakesTheBestOfThreeRadii) {
  const SeventhPower f;
  const CellTaylorBound b = f.bound(0.5);
  ASSERT_TRUE(b.bound.has_value());
  EXPECT_EQ(b.evaluations, 3u);
  // The value agrees with (a/ρ)^24·f(ρ)/(1 - a/ρ) at ρ = 2: f(2) = 18^7 ≈ 6.1e8, times 2^-48,
  // divided by 3/4, is about 2.9e-6.
  EXPECT_NEAR(*b.bound, 2.9e-6, 0.01e-6);
  EXPECT_EQ(b.bound, cell_taylor_bound_at_radius(f.terms(0.5), 2.0));
  // The neighbouring radii lose on opposite sides. At ρ = 1 the ratio 1/2 is large: 2^-24·2^7 /
  // (1/2) ≈ 1.5e-5. At ρ = 4 the growth of f outweighs the small ratio: 2^-72·260^7 / (7/8) ≈
  // 1.9e-5.
  EXPECT_NEAR(*cell_taylor_bound_at_radius(f.terms(0.5), 1.0), 1.5e-5, 0.05e-5);
  EXPECT_NEAR(*cell_taylor_bound_at_radius(f.terms(0.5), 4.0), 1.9e-5, 0.05e-5);
  // The true tail: 7·2^-25 + 2^-28.
  EXPECT_GT(*b.bound, 7 * 0x1p-25 + 0x1p-28);
}

TEST(CellTaylorBoundTest, ExactZeroAnswersAndRejections) {
  struct Case {
    const char* what;
    SeventhPower f;
    unsigned m;
    double a;
    std::optional<double> bound;
  };
  // Q becomes x + x^3, so P(Q) has degree 21 and no coefficient reaches degree 24.
  SeventhPower cubic_inner;
  cubic_inner.q[4] = {0, 0};
  cubic_inner.q[3] = {1, 1};
  SeventhPower zero_p;
  // An end point of -0.0 still has to count as zero.
  zero_p.p[7] = {-0.0, 0};
  SeventhPower zero_series;
  zero_series.series[0][0] = {0, 0};
  SeventhPower constant_q;
  // The smallest subnormal as upper end is enough to make the constant term of Q not exactly zero,
  // which is a rejection and not a rounding matter.
  constant_q.q[0] = {0, 0x1p-1074};
  SeventhPower nan_p;
  nan_p.p[2] = {not_a_number, 0};
  SeventhPower infinite_q;
  infinite_q.q[19] = {0, infinity};
  SeventhPower infinite_series;
  infinite_series.series[0][5] = {-infinity, 0};
  // Series past the count are not read.
  SeventhPower unused_series;
  unused_series.series[1][0] = {not_a_number, not_a_number};
  const SeventhPower plain;
  // A bound of 0.0 is an answer, while nullopt is a refusal. The largest radius is 2^30 and has to
  // exceed a, so a = 2^30 is already refused.
  const Case cases[] = {
      {"deg 7 × 3 <= 23", cubic_inner, 1, 0.5, 0.0},
      {"all-zero P", zero_p, 1, 0.5, 0.0},
      {"all-zero series", zero_series, 1, 0.5, 0.0},
      {"Q0 not exactly 0", constant_q, 1, 0.5, std::nullopt},
      {"NaN in P", nan_p, 1, 0.5, std::nullopt},
      {"infinity in Q", infinite_q, 1, 0.5, std::nullopt},
      {"infinity in a series", infinite_series, 1, 0.5, std::nullopt},
      {"m = 0", plain, 0, 0.5, std::nullopt},
      {"m = 4", plain, 4, 0.5, std::nullopt},
      {"a = 0", plain, 1, 0.0, std::nullopt},
      {"a = -0", plain, 1, -0.0, std::nullopt},
      {"a < 0", plain, 1, -0.5, std::nullopt},
      {"a NaN", plain, 1, not_a_number, std::nullopt},
      {"a infinite", plain, 1, infinity, std::nullopt},
      {"a = 2^30", plain, 1, 0x1p30, std::nullopt},
      {"a = 2^40", plain, 1, 0x1p40, std::nullopt},
  };
  for (const Case& c : cases) {
    const CellTaylorBound b = cell_taylor_bound(c.f.p, c.f.q, c.f.series, c.m, c.a);
    EXPECT_EQ(b.bound, c.bound) << c.what;
    // Zero answers and rejections are both settled before a radius is tried.
    EXPECT_EQ(b.evaluations, 0u) << c.what;
  }
  // With m = 1 the NaN in series[1] must neither cause a rejection nor change the result.
  const CellTaylorBound unused = cell_taylor_bound(unused_series.p, unused_series.q, unused_series.series, 1, 0.5);
  EXPECT_EQ(unused.bound, plain.bound(0.5).bound);
}

TEST(CellTaylorBoundTest, StartRadiusAndFailingRadii) {
  const SeventhPower f;
  // 2^29: the start radius 2^30 is the only candidate.
  EXPECT_EQ(f.bound(0x1p29).evaluations, 1u);
  // a/ρ rounds up to 1 at ρ = 2: the bound comes from radius 4.
  const double a = 1.9999999999999998;
  // a is 2 - 2^-52, so a/2 is 1 - 2^-53, and rounding outward takes the upper end to 1. The
  // geometric factor 1/(1 - a/ρ) then has no finite bound.
  EXPECT_FALSE(cell_taylor_bound_at_radius(f.terms(a), 2.0).has_value());
  const CellTaylorBound b = f.bound(a);
  // Radii 2, 4 and 8 are tried, and the failing first one is counted too.
  EXPECT_EQ(b.evaluations, 3u);
  EXPECT_EQ(b.bound, cell_taylor_bound_at_radius(f.terms(a), 4.0));
  // Start radii seen through the entries that the cache fills.
  struct Case {
    double a;
    int first_entry;
  };
  // Entry e belongs to radius 2^e, and the start is the first such radius strictly above a: 0.75
  // starts at 1, exactly 1.0 moves on to 2, and 3.0 starts at 4.
  for (const Case& c : {Case{0.75, 0}, Case{1.0, 1}, Case{3.0, 2}}) {
    // A fresh cache for each case, as entries left by an earlier distance would hide where this
    // one starts.
    RatioPowerCache cache;
    cell_taylor_bound_with_hint(f.p, f.q, f.series, 1, c.a, cache);
    for (int e = 0; e <= c.first_entry; ++e) {
      EXPECT_EQ(cache.entries[static_cast<std::size_t>(e)].computed, e == c.first_entry) << c.a << " entry " << e;
    }
  }
}

// An unclaimed cache is taken over by the first distance that uses it. A call with another
// distance must give the uncached result and leave the cache as it is, because the stored powers
// of a/ρ depend on a.
TEST(CellTaylorBoundTest, PowerCacheIsClaimedForOneRadius) {
  const SeventhPower f;
  RatioPowerCache cache;
  const CellTaylorBound first = cell_taylor_bound_with_hint(f.p, f.q, f.series, 1, 0.5, cache);
  EXPECT_EQ(first.bound, f.bound(0.5).bound);
  EXPECT_TRUE(cache.claimed);
  EXPECT_EQ(cache.distance_key, 0.5);
  // Distance 0.5 tries radii 1, 2 and 4, which fill entries 0 to 2.
  for (std::size_t e = 0; e < cache.entries.size(); ++e) {
    EXPECT_EQ(cache.entries[e].computed, e <= 2) << e;
  }
  // Entry 1 holds the 24th power of 0.5/2, compared bit for bit so that a cached value cannot
  // differ from a fresh one.
  EXPECT_TRUE(test::same_bits(cache.entries[1].value, Enclosure::pow24(Enclosure::div({0.5, 0.5}, {2, 2}))));

  const RatioPowerCache before = cache;
  const CellTaylorBound other = cell_taylor_bound_with_hint(f.p, f.q, f.series, 1, 0.25, cache);
  ASSERT_TRUE(other.bound.has_value());
  // Radius 2 gives the value again: 2^-72·18^7 / (7/8) ≈ 1.5e-13.
  EXPECT_NEAR(*other.bound, 1.5e-13, 0.05e-13);
  EXPECT_EQ(other.bound, f.bound(0.25).bound);
  EXPECT_EQ(cache.claimed, before.claimed);
  EXPECT_EQ(cache.distance_key, before.distance_key);
  for (std::size_t e = 0; e < cache.entries.size(); ++e) {
    EXPECT_EQ(cache.entries[e].computed, before.entries[e].computed) << e;
    EXPECT_TRUE(test::same_bits(cache.entries[e].value, before.entries[e].value)) << e;
  }
}

TEST(CellTaylorBoundTest, Pow24) {
  EXPECT_TRUE(test::same_bits(Enclosure::pow24({0, 0}), {0, 0}));
  EXPECT_TRUE(test::same_bits(Enclosure::pow24({-0.0, 0}), {0, 0}));
  // Even the exact point 1 widens through the outward rounding of the products, here by 24 steps
  // on either side. Below 1 a step is 2^-53 and above it 2^-52, hence the uneven decimals.
  EXPECT_TRUE(test::same_bits(Enclosure::pow24({1, 1}), {0.9999999999999973, 1.0000000000000053}));
}

TEST(TaylorShift7Test, PointOriginsAndRejections) {
  const std::array<double, 8> c{1.5, -2, 0.25, 0, -1e300, 3, -0.125, 7};
  // A shift by zero of either sign must return the coefficients as exact points, without widening
  // them, even next to the large -1e300.
  for (double zero : {0.0, -0.0}) {
    const std::optional<CellCoefficients> same = taylor_shift7(c, zero, 0.0);
    ASSERT_TRUE(same.has_value());
    for (std::size_t k = 0; k < 8; ++k) {
      EXPECT_TRUE(test::same_bits((*same)[k], Enclosure::point(c[k]))) << k;
    }
  }
  const std::optional<CellCoefficients> ones = taylor_shift7({1, 1, 1, 1, 1, 1, 1, 1}, 1.0, 1.0);
  ASSERT_TRUE(ones.has_value());
  // With all coefficients 1 and origin 1, coefficient k is the sum of C(j, k) over j from k to 7,
  // which is C(8, k + 1): for k = 0 that is 8, for k = 3 it is 70.
  const double binomials[7] = {8, 28, 56, 70, 56, 28, 8};
  for (std::size_t k = 0; k < 7; ++k) {
    const Enclosure e = (*ones)[k];
    // The unit in the last place at the size of the expected value; for 70, between 2^6 and 2^7,
    // it is 2^-46.
    const double ulp = std::ldexp(1.0, std::ilogb(binomials[k]) - 52);
    EXPECT_LE(e.lower, binomials[k]);
    EXPECT_GE(e.upper, binomials[k]);
    // About ten units in the last place on either side.
    EXPECT_LE(binomials[k] - e.lower, 16 * ulp) << k;
    EXPECT_LE(e.upper - binomials[k], 16 * ulp) << k;
  }
  // The leading coefficient does not depend on the origin, so it stays an exact point.
  EXPECT_TRUE(test::same_bits((*ones)[7], {1, 1}));

  struct Bad {
    const char* what;
    std::array<double, 8> c;
    double a;
    double b;
  };
  const std::array<double, 8> unit{1, 1, 1, 1, 1, 1, 1, 1};
  // The origins have to lie in [0, 1]. In the overflow case the inputs are finite, but coefficient
  // 6 is 1e308 + 7·1e308 = 8e308, beyond the largest double.
  const Bad bad[] = {
      {"NaN coefficient", {1, not_a_number, 0, 0, 0, 0, 0, 0}, 0.0, 0.5},
      {"infinite coefficient", {0, 0, 0, 0, 0, 0, 0, -infinity}, 0.0, 0.5},
      {"a = -0.1", unit, -0.1, 0.5},
      {"b = 1.5", unit, 0.0, 1.5},
      {"a NaN", unit, not_a_number, 0.5},
      {"b infinite", unit, 0.0, infinity},
      {"a = -infinity", unit, -infinity, 0.5},
      {"overflowing result", {0, 0, 0, 0, 0, 0, 1e308, 1e308}, 1.0, 1.0},
  };
  for (const Bad& x : bad) {
    EXPECT_FALSE(taylor_shift7(x.c, x.a, x.b).has_value()) << x.what;
  }
}

TEST(TaylorShift7Test, HoldsTheExactShiftForEveryOriginInside) {
  std::mt19937_64 rng(0x5417);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Pascal's triangle.
  std::array<std::array<unsigned, 8>, 8> binomial{};
  for (unsigned j = 0; j < 8; ++j) {
    binomial[j][0] = 1;
    for (unsigned k = 1; k <= j; ++k) {
      binomial[j][k] = binomial[j - 1][k - 1] + (k < j ? binomial[j - 1][k] : 0);
    }
  }
  test::MpReal x0(1024);
  test::MpReal sum(1024);
  test::MpReal term(1024);
  for (int i = 0; i < 300; ++i) {
    std::array<double, 8> c{};
    for (double& v : c) {
      v = std::ldexp(2.0 * unit(rng) - 1.0, static_cast<int>(rng() % 20) - 10);
    }
    double a = unit(rng);
    // Every fourth case has a == b, a single origin instead of an interval.
    double b = i % 4 == 0 ? a : unit(rng);
    if (b < a) {
      std::swap(a, b);
    }
    const std::optional<CellCoefficients> d = taylor_shift7(c, a, b);
    ASSERT_TRUE(d.has_value());
    for (int s = 0; s < 4; ++s) {
      // Both end points are tested first, then two random origins between them.
      const double origin = s == 0 ? a : (s == 1 ? b : a + unit(rng) * (b - a));
      // d_k = Σ j>=k c_j·C(j, k)·x0^(j-k), exactly.
      mpfr_set_d(x0.get(), origin, MPFR_RNDN);
      for (unsigned k = 0; k < 8; ++k) {
        mpfr_set_zero(sum.get(), 1);
        // Horner's rule from j = 7 down to k. For k = 5 it yields 21·c7·x0^2 + 6·c6·x0 + c5.
        for (unsigned j = 8; j-- > k;) {
          mpfr_mul(sum.get(), sum.get(), x0.get(), MPFR_RNDN);
          mpfr_set_d(term.get(), c[j], MPFR_RNDN);
          mpfr_mul_ui(term.get(), term.get(), binomial[j][k], MPFR_RNDN);
          mpfr_add(sum.get(), sum.get(), term.get(), MPFR_RNDN);
        }
        ASSERT_TRUE(test::holds((*d)[k], sum.get())) << "case " << i << " k " << k << " origin " << origin;
      }
    }
  }
}

// Σ n>=24 |f_n|·a^n of f = P(Q)·T1···Tm at 256 bits; f has degree at most 190,
// so the sum is complete.
double true_tail_above(const std::array<double, 8>& p, const std::array<double, 20>& q,
                       const std::array<std::array<double, 20>, 3>& series, unsigned m, double a, double bound) {
  // P(Q) has degree at most 7·19 = 133 and three factors add 3·19 = 57, so indices 0 to 190 hold
  // all of f.
  constexpr std::size_t length = 191;
  test::MpVector f(length, 256);
  test::MpVector next(length, 256);
  test::MpReal t(256);
  // Horner in series arithmetic: f = (...(p7·Q + p6)·Q + ...) + p0.
  mpfr_set_d(f[0], p[7], MPFR_RNDN);
  auto times = [&](const std::array<double, 20>& g) {
    // The product goes to next first, because lower coefficients of f are still needed for the
    // higher ones.
    for (std::size_t k = 0; k < length; ++k) {
      mpfr_set_zero(next[k], 1);
      for (std::size_t j = 0; j < g.size() && j <= k; ++j) {
        if (g[j] != 0.0) {
          mpfr_mul_d(t.get(), f[k - j], g[j], MPFR_RNDN);
          mpfr_add(next[k], next[k], t.get(), MPFR_RNDN);
        }
      }
    }
    for (std::size_t k = 0; k < length; ++k) {
      mpfr_set(f[k], next[k], MPFR_RNDN);
    }
  };
  for (std::size_t k = 7; k-- > 0;) {
    times(q);
    mpfr_add_d(f[0], f[0], p[k], MPFR_RNDN);
  }
  for (unsigned j = 0; j < m; ++j) {
    times(series[j]);
  }
  test::MpReal tail(256);
  test::MpReal power(a, 256);
  // Starts at a^24 and is multiplied by a once per step, so it matches the degree k of the
  // coefficient.
  mpfr_pow_ui(power.get(), power.get(), 24, MPFR_RNDN);
  for (std::size_t k = 24; k < length; ++k) {
    mpfr_abs(t.get(), f[k], MPFR_RNDN);
    mpfr_mul(t.get(), t.get(), power.get(), MPFR_RNDN);
    mpfr_add(tail.get(), tail.get(), t.get(), MPFR_RNDN);
    mpfr_mul_d(power.get(), power.get(), a, MPFR_RNDN);
  }
  // Zero means that the bound holds. Otherwise the tail itself is returned, so a failed comparison
  // prints the value that was missed.
  return mpfr_cmp_d(tail.get(), bound) <= 0 ? 0.0 : tail.to_double();
}

TEST(CellTaylorBoundTest, NeverBelowTheTrueTail) {
  const SeventhPower example;
  EXPECT_EQ(true_tail_above({0, 0, 0, 0, 0, 0, 0, 1}, {0, 1, 0, 0, 1}, {{{1}}}, 1, 0.5, *example.bound(0.5).bound),
            0.0);
  std::mt19937_64 rng(0xce11);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  int bounded = 0;
  for (int i = 0; i < 40; ++i) {
    std::array<double, 8> p{};
    std::array<double, 20> q{};
    std::array<std::array<double, 20>, 3> series{};
    const std::size_t p_length = 1 + rng() % 8;
    const std::size_t q_length = 2 + rng() % 19;
    for (std::size_t k = 0; k < p_length; ++k) {
      p[k] = unit(rng);
    }
    // Starts at 1, since a constant term in Q would be rejected. The decaying factors keep the
    // values at the radii moderate.
    for (std::size_t k = 1; k < q_length; ++k) {
      q[k] = unit(rng) * std::ldexp(1.0, -static_cast<int>(k) / 2);
    }
    const auto m = static_cast<unsigned>(1 + rng() % 3);
    for (unsigned j = 0; j < m; ++j) {
      const std::size_t length = 1 + rng() % 20;
      for (std::size_t k = 0; k < length; ++k) {
        series[j][k] = unit(rng) * std::ldexp(1.0, -static_cast<int>(k));
      }
    }
    // The added 2^-20 keeps a above zero, where a distance would be refused.
    const double a = 1.5 * std::fabs(unit(rng)) + 0x1p-20;
    CellCoefficients pe{};
    CellSeries qe{};
    CellFactorSeries se{};
    for (std::size_t k = 0; k < 8; ++k) {
      pe[k] = Enclosure::point(p[k]);
    }
    for (std::size_t k = 0; k < 20; ++k) {
      qe[k] = Enclosure::point(q[k]);
      for (std::size_t j = 0; j < 3; ++j) {
        se[j][k] = Enclosure::point(series[j][k]);
      }
    }
    // Unclaimed for each case, so the odd cases go through the cached path with their own
    // distance.
    RatioPowerCache cache;
    const CellTaylorBound b =
        i % 2 == 0 ? cell_taylor_bound(pe, qe, se, m, a) : cell_taylor_bound_with_hint(pe, qe, se, m, a, cache);
    // Tests for a missing bound, not for the value: a bound of 0 goes on and is compared too.
    if (!b.bound) {
      continue;
    }
    ++bounded;
    EXPECT_EQ(true_tail_above(p, q, series, m, a, *b.bound), 0.0) << "case " << i << " bound " << *b.bound;
  }
  // Without this minimum, a function that refused nearly everything would pass through the skip
  // above.
  EXPECT_GT(bounded, 30);
}

}  // namespace
}  // namespace tambrelo::dsp
