/*
 * Checks upper bounds on the tail Σ k>=n |a_k|·y^k of a product of polynomials and e^(i·2π·d·φ),
 * and the two caches used while computing them. A hand-checked linear phase pins which radii are
 * tried and what each gives, tables list the inputs answered by exact zero or by nothing, and
 * random cases are compared with a 256-bit sum. The cache tests read slots, keys and cursor
 * directly, so they depend on the order in which radii are requested. Wherever a cache takes part,
 * its answer must equal the one computed without it.
 */
#include "tambrelo/dsp/bounds/cauchy_bound.hpp"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "support/bound_examples.hpp"
#include "support/mpfr_real.hpp"

namespace tambrelo::dsp {
namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// Radius keys are stored as bit patterns; comparing bits also tells 0.0 from -0.0, which == does
// not.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// φ(z) = z, d = 1, one list [1], x = 1, y = 0.1, n = 24.
struct LinearPhase : test::LinearPhase {
  // `phase` belongs to the base class, which is constructed before this member, so it is ready
  // when the cache is built on it.
  PhasePlanCache cache{phase};

  std::optional<double> bound(double y, RatioPowerCache* powers = nullptr, unsigned n = 24) {
    return cauchy_bound(cache, lists, 1.0, 1, y, n, powers);
  }
  // The inputs of bound() in the form cauchy_bound_at_radius takes, so that one radius can be
  // evaluated apart from the search over candidates. The magnitude 1 set below is the single
  // coefficient of the list [1].
  CauchyTerms terms(double y) {
    CauchyTerms t{&cache, {}, 1, 1.0, 1, y, 24, two_pi_times(1), nullptr};
    t.list_magnitudes[0][0] = 1.0;
    return t;
  }
};

TEST(CauchyBoundTest, LinearPhaseTakesTheBestOfFourRadii) {
  LinearPhase f;
  const std::optional<double> bound = f.bound(0.1);
  ASSERT_TRUE(bound.has_value());
  // At radius 4, e^(2π·4) is about 8.2e10 and (0.1/4)^24 about 3.6e-39; their product over 1 -
  // 0.025 is 3.0e-28.
  EXPECT_NEAR(*bound, 3.0e-28, 0.01e-28);
  // Candidates 1, 2, 4 and 8 (the repeat of 1 skipped), in that order.
  const double radii[] = {1, 2, 4, 8};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(f.cache.plans()[i].radius_key, bits(radii[i]));
    EXPECT_EQ(f.cache.plans()[i].state, PhasePlanState::ExpReady);
  }
  EXPECT_EQ(f.cache.plans()[4].state, PhasePlanState::Empty);
  // Four plans were made in a new cache, so the cursor points at the fifth slot, the next to be
  // filled.
  EXPECT_EQ(f.cache.cursor(), 4u);

  const CauchyTerms terms = f.terms(0.1);
  // A larger radius shrinks (y/ρ)^24 but raises e^(2πρ). The two balance best at 4, and the search
  // must return exactly that candidate's value, the smallest of the four.
  EXPECT_EQ(cauchy_bound_at_radius(terms, 4.0), bound);
  EXPECT_NEAR(*cauchy_bound_at_radius(terms, 1.0), 5.9e-22, 0.05e-22);
  EXPECT_NEAR(*cauchy_bound_at_radius(terms, 2.0), 1.8e-26, 0.05e-26);
  EXPECT_NEAR(*cauchy_bound_at_radius(terms, 8.0), 1.4e-24, 0.05e-24);
}

// One call's inputs; `zero` marks an exact-zero answer.
struct BoundCase {
  const char* what;
  // Both spans are views of arrays owned by the test, which must outlive the case.
  std::span<const Enclosure> phase;
  std::span<const CoefficientList> lists;
  double x;
  std::uint64_t d;
  double y;
  unsigned n;
  bool zero = false;
};

TEST(CauchyBoundTest, ExactZeroAnswers) {
  const std::array<Enclosure, 2> linear{{{0, 0}, {1, 1}}};
  // The phase is constant although it has three coefficients: the higher ones are zero, and a
  // lower bound of -0.0 counts as zero too.
  const std::array<Enclosure, 3> constant_phase{{{0.5, 0.5}, {0, 0}, {-0.0, 0}}};
  const std::array<Enclosure, 4> cubic{{{1, 1}, {0, 0}, {0, 0}, {2, 2}}};
  // Degree 4, not 5: the trailing {0, 0} adds nothing, while {-1, 1} counts because it may be
  // nonzero. With the cubic the product reaches degree 7, so without a varying exponential the
  // tail from n = 8 is empty and the one from n = 7 is not.
  const std::array<Enclosure, 6> quartic{{{1, 1}, {0, 0}, {0, 0}, {0, 0}, {-1, 1}, {0, 0}}};
  const std::array<Enclosure, 2> zeros{{{0, 0}, {-0.0, 0}}};
  const std::array<CoefficientList, 2> degrees_3_and_4{{cubic, quartic}};
  const std::array<CoefficientList, 2> with_zeros{{cubic, zeros}};
  using Case = BoundCase;
  const Case cases[] = {
      {"x = 0", linear, degrees_3_and_4, 0.0, 1, 0.1, 24, true},
      {"x = -0", linear, degrees_3_and_4, -0.0, 1, 0.1, 24, true},
      {"y = 0", linear, degrees_3_and_4, 1.0, 1, 0.0, 24, true},
      {"an all-zero list", linear, with_zeros, 1.0, 1, 0.1, 24, true},
      {"d = 0, degrees 3 + 4 < 8", linear, degrees_3_and_4, 1.0, 0, 0.1, 8, true},
      {"constant phase, degrees 3 + 4 < 8", constant_phase, degrees_3_and_4, 1.0, 9, 0.1, 8, true},
      {"d = 0, degrees 3 + 4 = 7", linear, degrees_3_and_4, 1.0, 0, 0.1, 7, false},
      {"d = 1, degrees 3 + 4 < 8", linear, degrees_3_and_4, 1.0, 1, 0.1, 8, false},
  };
  for (const Case& c : cases) {
    // Each case gets a new cache, so the state of slot 0 tells whether a radius was tried at all.
    PhasePlanCache cache(c.phase);
    const std::optional<double> bound = cauchy_bound(cache, c.lists, c.x, c.d, c.y, c.n, nullptr);
    ASSERT_TRUE(bound.has_value()) << c.what;
    if (c.zero) {
      EXPECT_EQ(*bound, 0.0) << c.what;
      // Answered before any radius was tried.
      EXPECT_EQ(cache.plans()[0].state, PhasePlanState::Empty) << c.what;
    } else {
      EXPECT_GT(*bound, 0.0) << c.what;
      EXPECT_NE(cache.plans()[0].state, PhasePlanState::Empty) << c.what;
    }
  }
}

TEST(CauchyBoundTest, RejectionsAnswerNothing) {
  const std::array<Enclosure, 21> long_phase{};
  const std::array<Enclosure, 2> linear{{{0, 0}, {1, 1}}};
  const std::array<Enclosure, 2> nan_phase{{{0, 0}, {not_a_number, 1}}};
  const std::array<Enclosure, 2> infinite_phase{{{0, 0}, {1, infinity}}};
  const std::array<Enclosure, 1> one{{{1, 1}}};
  std::array<Enclosure, 21> long_list{};
  // A nonzero entry keeps the list from being all zero, which could be answered by an exact 0
  // instead of a refusal.
  long_list[0] = {1, 1};
  const std::array<Enclosure, 2> nan_list{{{1, 1}, {0, not_a_number}}};
  const std::array<Enclosure, 2> infinite_list{{{-infinity, 1}, {1, 1}}};
  const std::array<CoefficientList, 1> single{{one}};
  const std::array<CoefficientList, 4> four{{one, one, one, one}};
  const std::array<CoefficientList, 1> too_long{{long_list}};
  const std::array<CoefficientList, 1> empty_list{{CoefficientList{}}};
  const std::array<CoefficientList, 2> with_nan{{one, nan_list}};
  const std::array<CoefficientList, 1> with_infinity{{infinite_list}};
  // 2^53 + 1 is the first whole number a double cannot represent.
  const std::uint64_t too_big = (std::uint64_t{1} << 53) + 1;
  using Case = BoundCase;
  // A linear phase with the list [1], x = 1, d = 1, y = 0.1 and n = 24 does have a bound, so each
  // row is refused because of the one input its label names.
  const Case cases[] = {
      {"no phase coefficient", {}, single, 1, 1, 0.1, 24},
      {"21 phase coefficients", long_phase, single, 1, 1, 0.1, 24},
      {"NaN phase bound", nan_phase, single, 1, 1, 0.1, 24},
      {"infinite phase bound", infinite_phase, single, 1, 1, 0.1, 24},
      {"no list", linear, {}, 1, 1, 0.1, 24},
      {"four lists", linear, four, 1, 1, 0.1, 24},
      {"a list of 21", linear, too_long, 1, 1, 0.1, 24},
      {"an empty list", linear, empty_list, 1, 1, 0.1, 24},
      {"NaN list bound", linear, with_nan, 1, 1, 0.1, 24},
      {"infinite list bound", linear, with_infinity, 1, 1, 0.1, 24},
      {"negative x", linear, single, -1, 1, 0.1, 24},
      {"NaN x", linear, single, not_a_number, 1, 0.1, 24},
      {"infinite x", linear, single, infinity, 1, 0.1, 24},
      {"negative y", linear, single, 1, 1, -0.1, 24},
      {"infinite y", linear, single, 1, 1, infinity, 24},
      {"d = 2^53 + 1", linear, single, 1, too_big, 0.1, 24},
      {"n = 0", linear, single, 1, 1, 0.1, 0},
      {"n = 65", linear, single, 1, 1, 0.1, 65},
      {"y = 2^30", linear, single, 1, 1, 0x1p30, 24},
      {"y = 2^40", linear, single, 1, 1, 0x1p40, 24},
      // e^(2π·1000·G(1)) overflows on every candidate.
      {"no finite candidate", linear, single, 1, 1000, 0.1, 24},
  };
  for (const Case& c : cases) {
    PhasePlanCache cache(c.phase);
    EXPECT_FALSE(cauchy_bound(cache, c.lists, c.x, c.d, c.y, c.n, nullptr).has_value()) << c.what;
  }
}

TEST(CauchyBoundTest, StartRadiusIsThePowerOfTwoAboveTheDistance) {
  // `start` is the first radius tried. It lies strictly above y, so a distance that is itself a
  // power of two moves on to the next: 1.0 starts at 2.
  struct Case {
    double y;
    double start;
    bool answers;
  };
  // At 2^30 the exponential bound e^(2π·2^30) overflows.
  for (const Case& c : {Case{0.75, 1.0, true}, Case{1.0, 2.0, true}, Case{1.9999999999999998, 2.0, true},
                        Case{0x1.8p29, 0x1p30, false}}) {
    LinearPhase f;
    const std::optional<double> bound = f.bound(c.y);
    // The key is recorded even when the candidate then fails, as the row starting at 2^30 shows.
    EXPECT_EQ(f.cache.plans()[0].radius_key, bits(c.start)) << c.y;
    EXPECT_EQ(bound.has_value(), c.answers) << c.y;
  }
  // y/ρ rounds up to 1 at ρ = 2: that radius fails and a larger one answers.
  LinearPhase f;
  // The largest double below 2.
  const double y = 1.9999999999999998;
  EXPECT_FALSE(cauchy_bound_at_radius(f.terms(y), 2.0).has_value());
  const std::optional<double> bound = f.bound(y);
  ASSERT_TRUE(bound.has_value());
  EXPECT_EQ(bound, cauchy_bound_at_radius(f.terms(y), 4.0));
}

TEST(CauchyBoundTest, ExpUpperBound) {
  // The bound at zero must be exactly 1, not merely just above it, and the sign of the zero must
  // not matter.
  EXPECT_EQ(bits(*exp_upper_bound(0.0)), bits(1.0));
  EXPECT_EQ(bits(*exp_upper_bound(-0.0)), bits(1.0));
  const double e = *exp_upper_bound(1.0);
  EXPECT_GT(e, 2.718281828459045);
  EXPECT_LT(e, 2.718281828459045 + 1e-12);
  // Negative arguments are refused however small, and 1024 is refused because e^1024 is beyond the
  // largest double.
  for (double bad : {1024.5, -1e-300, -1.0, infinity, not_a_number, 1024.0}) {
    EXPECT_FALSE(exp_upper_bound(bad).has_value()) << bad;
  }
  // Never below e^a (128 bits, rounded down).
  std::mt19937_64 rng(0xe4b);
  test::MpReal exact(128);
  for (int i = 0; i < 2000; ++i) {
    // Even cases spread evenly over [0, 1024); odd ones take a value in [1, 2) times a power of
    // two down to 2^-59, which covers the small arguments an even spread would hardly reach.
    const double a =
        i % 2 == 0 ? std::uniform_real_distribution<double>(0.0, 1024.0)(rng)
                   : std::ldexp(std::uniform_real_distribution<double>(1.0, 2.0)(rng), -static_cast<int>(rng() % 60));
    const std::optional<double> upper = exp_upper_bound(a);
    // The logarithm of the largest double is about 709.78, so below 709 a bound has to exist.
    // Above that an absent answer is accepted, but one that is given is still checked.
    if (a < 709.0) {
      ASSERT_TRUE(upper.has_value()) << a;
    }
    if (upper) {
      mpfr_set_d(exact.get(), a, MPFR_RNDN);
      // Rounding down keeps the reference at or below the true e^a, so the reference's own
      // rounding cannot fail a valid bound.
      mpfr_exp(exact.get(), exact.get(), MPFR_RNDD);
      ASSERT_LE(mpfr_cmp_d(exact.get(), *upper), 0) << a;
    }
  }
}

TEST(PhasePlanCacheTest, SlotsAreReplacedRoundRobinAndKeyedByMultiplier) {
  const std::array<Enclosure, 3> phase{{{0, 0}, {-0.5, 0.25}, {0.125, 0.125}}};
  PhasePlanCache cache(phase);
  // The magnitude is the larger absolute end, max(0.5, 0.25), and an index past the given
  // coefficients reads as 0.
  EXPECT_EQ(cache.magnitudes()[1], 0.5);
  EXPECT_EQ(cache.magnitudes()[3], 0.0);
  for (double radius : {1.0, 2.0, 4.0, 8.0, 16.0}) {
    cache.plan(radius);
  }
  // Five radii fill the five slots and bring the cursor back to 0, so the sixth radius replaces
  // the oldest plan.
  EXPECT_EQ(cache.cursor(), 0u);
  const Enclosure growth = cache.plan(32.0);
  EXPECT_EQ(cache.plans()[0].radius_key, bits(32.0));
  // plan() works out the growth sum alone; the exponential is added when exp_bound() asks for it.
  EXPECT_EQ(cache.plans()[0].state, PhasePlanState::GrowthOnly);
  EXPECT_EQ(cache.plans()[1].radius_key, bits(2.0));
  EXPECT_EQ(cache.cursor(), 1u);
  // G(32) = 0.5·32 + 0.125·32², outward.
  EXPECT_LT(growth.lower, 144.0);
  EXPECT_GT(growth.upper, 144.0);
  // A radius already held does not move the cursor.
  EXPECT_EQ(cache.plan(8.0).upper, cache.plans()[3].growth.upper);
  // Radius 8 was found in slot 3. If a hit moved the cursor, the next new radius would replace the
  // wrong slot.
  EXPECT_EQ(cache.cursor(), 1u);
  // S(2^e) = Σ k·m_k·2^(ek): 0.5·4 + 2·0.125·16.
  EXPECT_EQ(cache.growth_sum(4.0), 6.0);

  // G(2) = 1.5: e^(2π·1.5) is bounded, e^(2π·100·1.5) overflows.
  const Enclosure small = cache.plan(2.0);
  // Radius 2 still sits in slot 1. The slot has room for one exponential, tagged with the
  // multiplier it was computed for.
  const std::optional<double> once = cache.exp_bound(2.0, 1, two_pi_times(1), small);
  ASSERT_TRUE(once.has_value());
  // 2π·1.5 = 3π, and an upper bound has to lie above the rounded value.
  EXPECT_GT(*once, std::exp(3 * M_PI));
  EXPECT_EQ(cache.plans()[1].state, PhasePlanState::ExpReady);
  EXPECT_EQ(cache.plans()[1].exp_key, 1u);
  // Another multiplier goes through the computation again and takes the slot.
  EXPECT_FALSE(cache.exp_bound(2.0, 100, two_pi_times(100), small).has_value());
  EXPECT_EQ(cache.plans()[1].state, PhasePlanState::ExpFailed);
  EXPECT_EQ(cache.plans()[1].exp_key, 100u);
  // Returning to multiplier 1 replaces the failed entry and gives the same value as before, so a
  // failure stored for one multiplier does not spill over to another.
  EXPECT_EQ(cache.exp_bound(2.0, 1, two_pi_times(1), small), once);
}

TEST(PhasePlanCacheTest, PanelCellIsFilledOnceAndKeptAfterwards) {
  std::array<Enclosure, 20> phase{};
  phase[1] = {1, 1};
  PhasePlanCell cell;
  PhasePlanCache& first = panel_phase_plan_cache(cell, phase);
  // The cache refers to the caller's array and does not copy it, so the array must outlive the
  // cell.
  EXPECT_EQ(first.coefficients().data(), phase.data());
  EXPECT_EQ(first.coefficients().size(), 20u);
  // This moves the cursor to 1; a cache built anew by the second call would show 0 again.
  first.plan(2.0);
  PhasePlanCache& again = panel_phase_plan_cache(cell, phase);
  EXPECT_EQ(&again, &first);
  EXPECT_EQ(again.cursor(), 1u);
}

TEST(PhasePlanCacheDeathTest, ReenteringThePanelCellsInitialisationStops) {
  std::array<Enclosure, 20> phase{};
  PhasePlanCell cell;
  // Setting the flag by hand imitates a call made while the cell is still being filled.
  cell.initialising = true;
  EXPECT_DEATH(panel_phase_plan_cache(cell, phase), "phase plan cache re-entered while it was being built");
}

// Entries are compared whether computed or not, and by their bits, so any write to the cache shows
// up.
bool same_cache(const RatioPowerCache& a, const RatioPowerCache& b) {
  bool same = a.claimed == b.claimed && bits(a.distance_key) == bits(b.distance_key);
  for (std::size_t e = 0; e < a.entries.size(); ++e) {
    same = same && a.entries[e].computed == b.entries[e].computed &&
           bits(a.entries[e].value.lower) == bits(b.entries[e].value.lower) &&
           bits(a.entries[e].value.upper) == bits(b.entries[e].value.upper);
  }
  return same;
}

TEST(CauchyBoundTest, PowerCacheServesOnlyItsOwnDistance) {
  RatioPowerCache powers;
  LinearPhase f;
  // A separate fixture and no power cache, so this reference shares no stored plan or power with
  // f.
  const std::optional<double> direct = LinearPhase{}.bound(0.5);
  EXPECT_EQ(f.bound(0.5, &powers), direct);
  EXPECT_TRUE(powers.claimed);
  EXPECT_EQ(powers.distance_key, 0.5);
  // Candidates 1, 2, 4 and 8: entries 0 to 3.
  for (int e = 0; e < RatioPowerCache::entry_count; ++e) {
    // Entry e belongs to radius 2^e; the radii beyond 8 were not candidates, so their entries must
    // stay uncomputed.
    EXPECT_EQ(powers.entries[static_cast<std::size_t>(e)].computed, e <= 3) << e;
  }
  // Now the powers come from the cache and must reproduce the same double exactly.
  EXPECT_EQ(f.bound(0.5, &powers), direct);

  // Another distance is computed directly and leaves the cache as it was.
  const RatioPowerCache before = powers;
  EXPECT_EQ(f.bound(0.25, &powers), LinearPhase{}.bound(0.25));
  EXPECT_TRUE(same_cache(before, powers));
  // Only n = 24 uses the cache.
  EXPECT_EQ(f.bound(0.5, &powers, 23), LinearPhase{}.bound(0.5, nullptr, 23));
  EXPECT_TRUE(same_cache(before, powers));
}

// The Taylor coefficients of x·P1·P2·P3·e^(i·2π·d·φ) at 256 bits, and the
// tail Σ k>=n |a_k|·y^k over the first `terms` of them.
class CauchyOracle {
 public:
  // Cutting the series short can only make the reference smaller than the true tail, so a valid
  // bound is not rejected because of it. The random cases use n up to 64, which leaves at least 56
  // terms to sum.
  static constexpr std::size_t terms = 120;

  void tail(const std::vector<double>& phase, const std::vector<std::vector<double>>& lists, double x, std::uint64_t d,
            double y, unsigned n, test::MpReal& out) {
    // g = 2π·d·(φ - φ0), then E = e^(i·g) by E_k = (i/k)·Σ m·g_m·E_(k-m).
    test::MpVector g(terms, 256);
    test::MpReal two_pi_d(256);
    mpfr_const_pi(two_pi_d.get(), MPFR_RNDN);
    mpfr_mul_2ui(two_pi_d.get(), two_pi_d.get(), 1, MPFR_RNDN);
    mpfr_mul_d(two_pi_d.get(), two_pi_d.get(), static_cast<double>(d), MPFR_RNDN);
    // The constant coefficient is skipped: it multiplies the whole series by a number of modulus
    // 1, which leaves each |a_k| as it is.
    for (std::size_t k = 1; k < phase.size(); ++k) {
      mpfr_mul_d(g[k], two_pi_d.get(), phase[k], MPFR_RNDN);
    }
    test::MpVector re(terms, 256);
    test::MpVector im(terms, 256);
    mpfr_set_ui(re[0], 1, MPFR_RNDN);
    test::MpReal sum_re(256);
    test::MpReal sum_im(256);
    test::MpReal t(256);
    // From E' = i·g'·E, the coefficients of z^(k-1) give k·E_k = i·Σ m·g_m·E_(k-m). The right side
    // needs only earlier entries, so k must rise from E_0 = 1.
    for (std::size_t k = 1; k < terms; ++k) {
      mpfr_set_zero(sum_re.get(), 1);
      mpfr_set_zero(sum_im.get(), 1);
      for (std::size_t m = 1; m <= k && m < phase.size(); ++m) {
        mpfr_mul_ui(t.get(), g[m], m, MPFR_RNDN);
        mpfr_fma(sum_re.get(), t.get(), re[k - m], sum_re.get(), MPFR_RNDN);
        mpfr_fma(sum_im.get(), t.get(), im[k - m], sum_im.get(), MPFR_RNDN);
      }
      // i·(sr + i·si)/k = (-si + i·sr)/k
      mpfr_div_ui(re[k], sum_im.get(), static_cast<unsigned long>(k), MPFR_RNDN);
      mpfr_neg(re[k], re[k], MPFR_RNDN);
      mpfr_div_ui(im[k], sum_re.get(), static_cast<unsigned long>(k), MPFR_RNDN);
    }
    // Times x and each amplitude polynomial.
    for (const std::vector<double>& list : lists) {
      // The list's coefficients are real, so the real and imaginary parts can be multiplied
      // separately.
      multiply(re, list);
      multiply(im, list);
    }
    mpfr_set_zero(out.get(), 1);
    test::MpReal yk(y, 256);
    // Starts at y^n, the power that belongs to the first term of the tail, and gains one factor y
    // per step.
    mpfr_pow_ui(yk.get(), yk.get(), n, MPFR_RNDN);
    for (std::size_t k = n; k < terms; ++k) {
      mpfr_hypot(t.get(), re[k], im[k], MPFR_RNDN);
      mpfr_mul(t.get(), t.get(), yk.get(), MPFR_RNDN);
      mpfr_add(out.get(), out.get(), t.get(), MPFR_RNDN);
      mpfr_mul_d(yk.get(), yk.get(), y, MPFR_RNDN);
    }
    // x scales every coefficient alike, so it is applied once at the end. The caller passes x >=
    // 0, which keeps the sum of moduli from turning negative.
    mpfr_mul_d(out.get(), out.get(), x, MPFR_RNDN);
  }

 private:
  // Multiplies the truncated series by the polynomial in place. The list must not be empty, since
  // list[0] is always read; products beyond the last kept term are dropped and do not affect the
  // kept ones.
  static void multiply(test::MpVector& series, const std::vector<double>& list) {
    test::MpReal t(256);
    // Runs from the top down because entry k needs the old values of the entries below it. With
    // the list [a, b], entry 1 becomes s1·a + s0·b before entry 0 is overwritten with s0·a.
    for (std::size_t k = series.size(); k-- > 0;) {
      mpfr_mul_d(t.get(), series[k], list[0], MPFR_RNDN);
      for (std::size_t m = 1; m < list.size() && m <= k; ++m) {
        test::MpReal p(256);
        mpfr_mul_d(p.get(), series[k - m], list[m], MPFR_RNDN);
        mpfr_add(t.get(), t.get(), p.get(), MPFR_RNDN);
      }
      mpfr_set(series[k], t.get(), MPFR_RNDN);
    }
  }
};

TEST(CauchyBoundTest, NeverBelowTheTrueTail) {
  std::mt19937_64 rng(0xca0c);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  CauchyOracle oracle;
  test::MpReal tail(256);
  int bounded = 0;
  for (int i = 0; i < 150; ++i) {
    std::vector<double> phase(1 + rng() % 20);
    for (std::size_t k = 0; k < phase.size(); ++k) {
      // Coefficient k stays within 4^-k, so at radius 4 no phase term exceeds 1. With at most 19
      // varying terms and d up to 3, the exponent there is at most 2π·3·19, about 358, well inside
      // the range of doubles.
      phase[k] = unit(rng) * std::ldexp(1.0, -2 * static_cast<int>(k));
    }
    std::vector<std::vector<double>> lists(1 + rng() % 3);
    for (auto& list : lists) {
      list.resize(1 + rng() % 20);
      for (std::size_t k = 0; k < list.size(); ++k) {
        list[k] = unit(rng) * std::ldexp(1.0, -static_cast<int>(k));
      }
    }
    const double x = 4.0 * std::fabs(unit(rng));
    // Includes d = 0, where the exponential drops out and the tail may be exactly zero.
    const std::uint64_t d = rng() % 4;
    const double y = 0.9 * std::fabs(unit(rng));
    const auto n = static_cast<unsigned>(1 + rng() % 64);

    std::vector<Enclosure> phase_points(phase.begin(), phase.end());
    for (std::size_t k = 0; k < phase.size(); ++k) {
      // Enclosures of zero width make the bound apply to exactly the polynomial the oracle
      // evaluates.
      phase_points[k] = Enclosure::point(phase[k]);
    }
    std::vector<std::vector<Enclosure>> list_points;
    std::vector<CoefficientList> views;
    for (const auto& list : lists) {
      list_points.emplace_back();
      for (double c : list) {
        list_points.back().push_back(Enclosure::point(c));
      }
    }
    // The views point into the inner vectors, so they are taken once those have stopped growing,
    // and list_points has to stay alive while they are used.
    for (const auto& l : list_points) {
      views.emplace_back(l);
    }
    PhasePlanCache cache(phase_points);
    RatioPowerCache powers;
    // Every second case passes a power cache, and the bound has to hold with and without one.
    const std::optional<double> bound = cauchy_bound(cache, views, x, d, y, n, i % 2 == 0 ? &powers : nullptr);
    if (!bound) {
      continue;
    }
    ++bounded;
    oracle.tail(phase, lists, x, d, y, n, tail);
    ASSERT_LE(mpfr_cmp_d(tail.get(), *bound), 0)
        << "case " << i << ": bound " << *bound << " tail " << tail.to_double();
  }
  // Cases without an answer are skipped above; this count keeps the test from passing when most of
  // the 150 are refused.
  EXPECT_GT(bounded, 100);
}

}  // namespace
}  // namespace tambrelo::dsp
