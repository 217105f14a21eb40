#include "tambrelo/synth/modular/runtime/double_double.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "mpfr_value.hpp"

namespace tambrelo {
namespace {

using test::exact_sum;
using test::Mpfr;
using test::rounded;

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

bool normalised(const DoubleDouble& x) { return x.hi == x.hi + x.lo; }

// |got - exact| within rel x |exact| plus a few subnormal quanta.
::testing::AssertionResult close(const DoubleDouble& got, const Mpfr& exact, double rel) {
  const Mpfr error = (exact_sum(got.hi, got.lo) - exact).abs();
  const Mpfr bound = exact.abs() * Mpfr(rel) + Mpfr(4.0 * 0x1p-1074);
  if (bound < error) {
    return ::testing::AssertionFailure() << "(" << got.hi << ", " << got.lo << ") is " << error.to_double() << " from "
                                         << exact.to_double();
  }
  if (!normalised(got)) return ::testing::AssertionFailure() << "not normalised: " << got.hi << ", " << got.lo;
  return ::testing::AssertionSuccess();
}

// A double-double of random magnitude around 2^exponent, normalised or not.
struct Operands {
  std::mt19937_64 rng{20240611};
  DoubleDouble next(int low_exponent, int high_exponent) {
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    std::uniform_int_distribution<int> exponent(low_exponent, high_exponent);
    std::bernoulli_distribution negative(0.5), unnormalised(0.15);
    double hi = std::ldexp(mantissa(rng), exponent(rng));
    if (negative(rng)) hi = -hi;
    double lo = std::ldexp(mantissa(rng) - 1.5, std::ilogb(hi) - 53);
    if (unnormalised(rng)) lo = std::ldexp(mantissa(rng), std::ilogb(hi) - 20);
    return {hi, lo};
  }
};

TEST(DoubleDouble, EdgeValues) {
  // The smallest subnormal's half: ties to the even 0, or up to quantum 1.
  EXPECT_EQ(bits(dd_round_nearest({0x1p-563, 0.0}, 0)), bits(0.0));
  EXPECT_EQ(bits(dd_round_nearest({0x1p-563, 0.0}, 1)), 1u);
  EXPECT_EQ(bits(dd_round_nearest({0x1p-563, 0.0}, -1)), bits(0.0));
  EXPECT_EQ(bits(dd_round_nearest({-0x1p-563, 0.0}, -1)), bits(-0x1p-1074));
  EXPECT_EQ(bits(dd_round_nearest({-0.0, 0.0}, 0)), bits(-0.0));
  EXPECT_EQ(bits(dd_round_nearest({-0x1p-600, 0.0}, 0)), bits(-0.0)) << "a tiny negative value rounds to -0";
  EXPECT_EQ(bits(dd_to_binary64({0x1p-500, 0.0})), bits(0x1p-1012));
  EXPECT_EQ(bits(dd_to_binary64({-0.0, 0.0})), bits(-0.0));

  const DoubleDouble product = dd_mul({1.0 + 0x1p-52, 0.0}, {1.0 - 0x1p-52, 0.0});
  EXPECT_EQ(product.hi, 1.0);
  EXPECT_EQ(product.lo, -0x1p-104);

  const DoubleDouble third = dd_div({1.0, 0.0}, {3.0, 0.0});
  EXPECT_EQ(third.hi, 1.0 / 3.0);
  const Mpfr exact = Mpfr(1.0) / Mpfr(3.0);
  EXPECT_FALSE(exact * Mpfr(0x1p-106) < (exact_sum(third.hi, third.lo) - exact).abs());

  DoubleDouble sum{1e16, 0.0};
  sum.add_double(1.0);
  sum.add_double(-1e16);
  EXPECT_EQ(sum.hi, 1.0);
  EXPECT_EQ(sum.lo, 0.0);
}

TEST(DoubleDouble, ScaledConversionsRoundLikeMpfr) {
  // 2^-520 + 2^-600 and a table of adversarial pairs around the subnormal
  // range, against the value rounded by each tie rule.
  std::vector<DoubleDouble> cases = {
      {0x1p-520, 0x1p-600},
      {0x1.8p-562, 0.0},        // 1.5 quanta: a tie
      {0x1.8p-562, 0x1p-700},   // just above the tie
      {0x1.8p-562, -0x1p-700},  // just below it
      {-0x1.4p-561, 0.0},       // -2.5 quanta
      {0x1p-510, 0.0},          // the bound itself
      {0x1p-510, -0x1p-600},    // just inside it
      {0x1.fffffffffffffp-511, 0x1p-564},
      {0x1p-400, 0x1p-453},  // normal: exactly half an ulp above
      {0x1.0000000000002p-400, -0x1p-453},
      {-0x1p-400, -0x1p-453},
      {0x1p-400, -0x1p-454},  // half the smaller gap below a power of two
      {0.0, 0x1p-563},        // unnormalised
      {-0.0, 0.0},
  };
  Operands ops;
  for (int i = 0; i < 4000; ++i) cases.push_back(ops.next(-580, -495));
  for (int i = 0; i < 2000; ++i) {
    // An exact tie in the subnormal range: (2k + 1) / 2 quanta.
    const double quanta = static_cast<double>(2 * (i % 5000) + 1) * 0.5;
    cases.push_back({std::ldexp(quanta, -562) * (i % 2 == 0 ? 1.0 : -1.0), 0.0});
  }
  for (const DoubleDouble& x : cases) {
    const Mpfr value = exact_sum(x.hi, x.lo).scaled(-512);
    for (const int mode : {0, 1, -1}) {
      // An exact zero keeps the leading part's sign (MPFR's -0 + 0 is +0).
      const double want = x.hi == 0.0 && x.lo == 0.0 ? x.hi : rounded(value, mode);
      const double got = dd_to_binary64_mode(x, static_cast<TieMode>(mode));
      ASSERT_EQ(bits(got), bits(want)) << x.hi << " + " << x.lo << " mode " << mode;
      if (std::abs(want) <= 0x1p-1022) {
        ASSERT_EQ(bits(dd_round_nearest(x, static_cast<TieMode>(mode))), bits(want)) << x.hi << " + " << x.lo;
      }
    }
    ASSERT_EQ(bits(dd_to_binary64(x)), bits(dd_to_binary64_mode(x, 0))) << x.hi << " + " << x.lo;
  }
}

TEST(DoubleDouble, InfinitiesAndNanPassThrough) {
  const double inf = std::numeric_limits<double>::infinity();
  for (const int mode : {0, 1, -1}) {
    EXPECT_EQ(dd_to_binary64_mode({inf, 0.0}, static_cast<TieMode>(mode)), inf);
    EXPECT_EQ(dd_to_binary64_mode({-inf, 0.0}, static_cast<TieMode>(mode)), -inf);
    EXPECT_TRUE(std::isnan(dd_to_binary64_mode({std::nan(""), 0.0}, static_cast<TieMode>(mode))));
    EXPECT_TRUE(std::isnan(dd_to_binary64_mode({1.0, std::nan("")}, static_cast<TieMode>(mode))));
  }
}

TEST(DoubleDouble, ArithmeticAgainstMpfr) {
  Operands ops;
  struct Range {
    int low, high;
  };
  // Ordinary magnitudes, wide spreads, and tiny operands whose results are
  // subnormal.
  for (const Range r : {Range{-30, 30}, Range{-500, 500}, Range{-1070, -1000}}) {
    for (int i = 0; i < 3000; ++i) {
      const DoubleDouble a = ops.next(r.low, r.high);
      DoubleDouble b = ops.next(r.low, r.high);
      if (i % 7 == 0) b = {-a.hi, -a.lo * 0.5};  // cancellation
      const Mpfr ea = exact_sum(a.hi, a.lo);
      const Mpfr eb = exact_sum(b.hi, b.lo);
      DoubleDouble sum = a;
      dd_add_assign(sum, b);
      ASSERT_TRUE(close(sum, ea + eb, 0x1p-104)) << i;
      if (r.low > -1000) {
        ASSERT_TRUE(close(dd_mul(a, b), ea * eb, 0x1p-102)) << i;
        ASSERT_TRUE(close(dd_div(a, b), ea / eb, 0x1p-101)) << i;
      }
    }
  }
  // Products and quotients into the subnormal range keep their absolute error
  // within a few quanta.
  for (int i = 0; i < 2000; ++i) {
    const DoubleDouble a = ops.next(-540, -520);
    const DoubleDouble b = ops.next(-530, -515);
    const DoubleDouble c = ops.next(500, 530);
    ASSERT_TRUE(close(dd_mul(a, b), exact_sum(a.hi, a.lo) * exact_sum(b.hi, b.lo), 0x1p-102)) << i;
    ASSERT_TRUE(close(dd_div(a, c), exact_sum(a.hi, a.lo) / exact_sum(c.hi, c.lo), 0x1p-101)) << i;
  }
}

// A million seeded pairs, random and adversarial (zeros, subnormal parts,
// exponents near the ends, unnormalised pairs, cancellations), against MPFR
// at 320 bits: every finite result normalised, and within 2^-100 of the
// exact value wherever that lies between 2^-960 and 2^1000.
TEST(DoubleDouble, AMillionPairsAgainstMpfr) {
  constexpr mpfr_prec_t kBits = 320;
  Operands ops;
  const Mpfr low(0x1p-960, kBits);
  const Mpfr high(0x1p1000, kBits);
  const auto exact = [&](const DoubleDouble& x) { return Mpfr(x.hi, kBits) + Mpfr(x.lo, kBits); };
  const auto fits = [&](const DoubleDouble& got, const Mpfr& want) {
    if (!std::isfinite(got.hi)) return true;
    if (!normalised(got)) return false;
    const Mpfr size = want.abs();
    if (size < low || high < size) return true;
    return !(size.scaled(-100) < (exact(got) - want).abs());
  };
  for (int i = 0; i < 1'000'000; ++i) {
    DoubleDouble a;
    DoubleDouble b;
    DoubleDouble c;  // the divisor and the second factor
    switch (i % 8) {
      case 0:  // ordinary magnitudes
        a = ops.next(-40, 40);
        b = ops.next(-40, 40);
        c = ops.next(-40, 40);
        break;
      case 1:  // the whole range
        a = ops.next(-470, 490);
        b = ops.next(-960, 1000);
        c = ops.next(-470, 490);
        break;
      case 2:  // cancellation, of the leading parts or of nearly everything
        a = ops.next(-500, 500);
        b = i % 16 == 2 ? DoubleDouble{-a.hi, -a.lo * 0.5} : DoubleDouble{-a.hi, 0x1p-20 * a.lo};
        c = {1.0, -0x1p-60};
        break;
      case 3:  // zeros
        a = i % 16 == 3 ? DoubleDouble{0.0, 0.0} : ops.next(-100, 100);
        b = i % 16 == 3 ? ops.next(-100, 100) : DoubleDouble{-0.0, 0.0};
        c = {ops.next(-10, 10).hi, 0.0};
        break;
      case 4:  // unnormalised pairs whose low part rivals the high one
        a = {ops.next(-30, 30).hi, ops.next(-30, 30).hi};
        b = {ops.next(-30, 30).hi, ops.next(-60, 0).hi};
        c = {ops.next(-30, 30).hi, ops.next(-30, 30).hi};
        break;
      case 5:  // subnormal parts, results below the checked range
        a = ops.next(-1070, -975);
        b = ops.next(-1070, -975);
        c = ops.next(-3, 3);
        break;
      case 6:  // exponents near 1023
        a = ops.next(1015, 1022);
        b = ops.next(990, 1022);
        c = ops.next(-1022, -1000);
        break;
      default:  // near 1
        a = {1.0, ops.next(-80, -53).hi};
        b = {-1.0, ops.next(-80, -53).hi};
        c = {1.0, ops.next(-70, -53).hi};
        break;
    }
    const Mpfr ea = exact(a);
    DoubleDouble sum = a;
    dd_add_assign(sum, b);
    ASSERT_TRUE(fits(sum, ea + exact(b))) << "sum " << i << ": " << a.hi << " + " << b.hi;
    ASSERT_TRUE(fits(dd_mul(a, c), ea * exact(c))) << "product " << i << ": " << a.hi << " x " << c.hi;
    if (c.hi != 0.0) {
      ASSERT_TRUE(fits(dd_div(a, c), ea / exact(c))) << "quotient " << i << ": " << a.hi << " / " << c.hi;
    }
  }
}

TEST(DoubleDouble, SignedZerosAndShortcuts) {
  DoubleDouble acc{0.0, 0.0};
  dd_add_assign(acc, {0.0, 0x1p-80});  // only the addend's low part
  EXPECT_EQ(acc.hi, 0x1p-80);
  EXPECT_EQ(acc.lo, 0.0);
  acc = {1.0, 0.0};
  dd_add_assign(acc, {-1.0, 0.0});
  EXPECT_EQ(acc.hi, 0.0);
}

}  // namespace
}  // namespace tambrelo
