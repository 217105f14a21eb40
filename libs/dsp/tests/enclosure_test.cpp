/*
 * Pins down interval arithmetic on Enclosure, a lower and an upper double, by comparing results
 * with hand-written bounds. A computed result is rounded as usual, tested for NaN and for inverted
 * order, then moved one representable value outward at either end, so the true value stays inside;
 * a failed test gives the entire line. Tables cover single operations, two tests sweep NaN and
 * infinite operands, and the last one checks the outward step itself, on which the other bounds
 * rest. Negation, clamping and the zero short-cuts are exact and take no step.
 */
#include "tambrelo/dsp/enclosure/enclosure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "support/enclosure_expect.hpp"
#include "support/enclosure_oracle.hpp"

namespace tambrelo::dsp {
namespace {

using test::same_bits;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// The step away from zero in either direction; it shows up wherever a zero bound was computed
// rather than short-cut.
constexpr double tiny = std::numeric_limits<double>::denorm_min();
constexpr double big = std::numeric_limits<double>::max();
constexpr Enclosure entire = Enclosure::entire();

TEST(EnclosureTest, EdgeValuesBitForBit) {
  struct Case {
    const char* what;
    Enclosure got;
    Enclosure want;
  };
  // A computed bound sits one value outside the rounded result: 1 + 1 = 2 becomes [2 - 2^-52, 2 +
  // 2^-51], uneven because the spacing doubles at 2. The order test looks at the computed bounds,
  // not the operands, so [2,1]+[0,5] gives 2 and 6 and passes, while [2,1]+[0,0] stays inverted
  // and gives the entire line.
  const Case cases[] = {
      {"[1,1]+[1,1]", Enclosure::add({1, 1}, {1, 1}), {0x1.fffffffffffffp0, 0x1.0000000000001p1}},
      {"[0,0]+[0,0]", Enclosure::add({0, 0}, {0, 0}), {-tiny, tiny}},
      {"[0,0]+[0,0] exact zero", Enclosure::add_exact_zero({0, 0}, {0, 0}), {0, 0}},
      {"[-0,0]+[1,2] passes through", Enclosure::add_exact_zero({-0.0, 0}, {1, 2}), {1, 2}},
      {"[1,2]+[-0,0] passes through", Enclosure::add_exact_zero({1, 2}, {-0.0, 0}), {1, 2}},
      {"[1,2]*[0,0]", Enclosure::mul({1, 2}, {0, 0}), {-tiny, tiny}},
      {"[1,2]*[0,0] exact zero", Enclosure::mul_exact_zero({1, 2}, {0, 0}), {0, 0}},
      {"entire*[0,0] exact zero", Enclosure::mul_exact_zero(entire, {0, 0}), {0, 0}},
      {"[-0,-0]*[NaN,1] exact zero", Enclosure::mul_exact_zero({-0.0, -0.0}, {nan, 1}), {0, 0}},
      {"entire*[0,0]", Enclosure::mul(entire, {0, 0}), entire},
      {"[0,1]*[1,inf]", Enclosure::mul({0, 1}, {1, inf}), entire},
      {"[1,2]*[1,inf]", Enclosure::mul({1, 2}, {1, inf}), {0x1.fffffffffffffp-1, inf}},
      {"[1,2]/[2,4]", Enclosure::div({1, 2}, {2, 4}), {0x1.fffffffffffffp-3, 0x1.0000000000001p0}},
      {"[1,2]/[-4,-2]", Enclosure::div({1, 2}, {-4, -2}), {-0x1.0000000000001p0, -0x1.fffffffffffffp-3}},
      {"[1,2]/[0,1]", Enclosure::div({1, 2}, {0, 1}), entire},
      {"[1,2]/[-1,0]", Enclosure::div({1, 2}, {-1, 0}), entire},
      {"[1,2]/[0,0]", Enclosure::div({1, 2}, {0, 0}), entire},
      {"[inf,inf]/[inf,inf]", Enclosure::div({inf, inf}, {inf, inf}), entire},
      {"[2,1]+[0,0]", Enclosure::add({2, 1}, {0, 0}), entire},
      {"[2,1]+[0,5] still ordered", Enclosure::add({2, 1}, {0, 5}), {0x1.fffffffffffffp0, 0x1.8000000000001p2}},
      {"[-inf,0]+[1,1]", Enclosure::add({-inf, 0}, {1, 1}), {-inf, 0x1.0000000000001p0}},
      {"[-inf,0]+[inf,inf]", Enclosure::add({-inf, 0}, {inf, inf}), entire},
      {"[3,4]-[1,2]", Enclosure::sub({3, 4}, {1, 2}), {0x1.fffffffffffffp-1, 0x1.8000000000001p1}},
      {"max+max", Enclosure::add({big, big}, {big, big}), {big, inf}},
      {"-max-max", Enclosure::sub({-big, -big}, {big, big}), {-inf, -big}},
      {"clamp [NaN,5] into [0,1]", Enclosure::clamp_to({nan, 5}, 0, 1), {nan, 1}},
      {"clamp into [1,-1]", Enclosure::clamp_to({0, 0}, 1, -1), entire},
      {"clamp into [NaN,1]", Enclosure::clamp_to({0, 0}, nan, 1), entire},
      {"clamp [-3,5] into [-1,1]", Enclosure::clamp_to({-3, 5}, -1, 1), {-1, 1}},
      {"neg [1,2]", Enclosure::neg({1, 2}), {-2, -1}},
      {"point NaN", Enclosure::point(nan), entire},
      {"point -inf", Enclosure::point(-inf), {-inf, -inf}},
  };
  // Plain == would reject the expected NaN bound and take -0 for +0, hence the comparison by bits.
  for (const Case& c : cases) {
    EXPECT_TRUE(same_bits(c.got, c.want)) << c.what;
  }
}

// The scale by a point: exact zeros short-cut, two products otherwise.
TEST(EnclosureTest, ScaleByAPoint) {
  struct Case {
    const char* what;
    Enclosure e;
    double x;
    Enclosure want;
  };
  // The two products are sorted before the step: [1,2] times -1 gives -1 and -2, and -2 becomes
  // the lower bound. Times +inf both products are +inf, and the lower one steps down to the
  // largest finite double.
  const Case cases[] = {
      {"exact zero times NaN", {0, 0}, nan, {0, 0}},
      {"-0 times the entire line", entire, -0.0, {0, 0}},
      {"[1,2] times 2", {1, 2}, 2, {0x1.fffffffffffffp0, 0x1.0000000000001p2}},
      {"[1,2] times -1 is reordered", {1, 2}, -1, {-0x1.0000000000001p1, -0x1.fffffffffffffp-1}},
      {"[-1,0] times 3: the zero end steps outward", {-1, 0}, 3, {-0x1.8000000000001p1, tiny}},
      {"[0,2] times +inf: 0 times inf is NaN", {0, 2}, inf, entire},
      {"[1,2] times +inf", {1, 2}, inf, {big, inf}},
      {"[1,2] times NaN", {1, 2}, nan, entire},
      {"overflow", {big, big}, 2, {big, inf}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(same_bits(Enclosure::scale(c.e, c.x), c.want)) << c.what;
  }
}

TEST(EnclosureTest, MidpointAndRadius) {
  struct Case {
    Enclosure a;
    double midpoint;
    double radius;
  };
  // The radius is rounded up: [5,5] has radius 0 and reports the smallest subnormal. A NaN or
  // infinite bound carries into the midpoint, and the radius is then infinite.
  const Case cases[] = {
      {{1, 3}, 2, 0x1.0000000000001p0},
      {{5, 5}, 5, tiny},
      {{-inf, 0}, -inf, inf},
      {{nan, 1}, nan, inf},
  };
  for (const Case& c : cases) {
    const auto [m, r] = Enclosure::midpoint_radius(c.a);
    EXPECT_TRUE(test::same_bound(m, c.midpoint)) << c.a.lower << " " << c.a.upper;
    EXPECT_TRUE(test::same_bound(r, c.radius)) << c.a.lower << " " << c.a.upper;
  }
  // The ball covers the enclosure even where the halving rounds.
  const Enclosure odd{0x1p-1074, 0x1p-1073 + 0x1p-1074};
  // The bounds are 1 and 3 times the smallest subnormal, and half of either has no exact double.
  // Sums and differences this small are exact, so the two checks add no rounding of their own.
  const auto [m, r] = Enclosure::midpoint_radius(odd);
  EXPECT_LE(m - r, odd.lower);
  EXPECT_GE(m + r, odd.upper);
}

TEST(EnclosureTest, CheckedConstructorWantsFiniteOrderedBounds) {
  // The arithmetic accepts infinite bounds; this constructor does not. [-0, +0] passes because the
  // two zeros compare equal.
  EXPECT_TRUE(Enclosure::make(1, 2).has_value());
  EXPECT_TRUE(Enclosure::make(-0.0, 0.0).has_value());
  // The first element names std::pair because bare braces alone give auto nothing to deduce from.
  for (const auto& [lo, hi] : {std::pair{2.0, 1.0}, {-inf, 0.0}, {0.0, inf}, {nan, 1.0}, {1.0, nan}}) {
    EXPECT_FALSE(Enclosure::make(lo, hi).has_value()) << lo << " " << hi;
  }
}

TEST(EnclosureTest, NanAnywhereGivesTheEntireLine) {
  const Enclosure nans[] = {{nan, 1}, {0, nan}, {nan, nan}};
  for (const Enclosure& n : nans) {
    for (const Enclosure& other : {Enclosure{1, 2}, Enclosure{-1, 1}, Enclosure{0, 0}}) {
      EXPECT_TRUE(same_bits(Enclosure::add(n, other), entire));
      EXPECT_TRUE(same_bits(Enclosure::sub(other, n), entire));
      EXPECT_TRUE(same_bits(Enclosure::mul(n, other), entire));
      // The divisor is fixed at [1,2] because two of the values of other contain zero and would
      // give the entire line without any NaN.
      EXPECT_TRUE(same_bits(Enclosure::div(n, Enclosure{1, 2}), entire));
      EXPECT_TRUE(same_bits(Enclosure::div(other, n), entire));
    }
  }
}

TEST(EnclosureTest, EntireLineIsAbsorbing) {
  for (const Enclosure& other : {Enclosure{1, 2}, Enclosure{-1, 1}, Enclosure{-inf, 0}}) {
    EXPECT_TRUE(same_bits(Enclosure::add(entire, other), entire));
    EXPECT_TRUE(same_bits(Enclosure::sub(other, entire), entire));
    EXPECT_TRUE(same_bits(Enclosure::mul(entire, other), entire));
    EXPECT_TRUE(same_bits(Enclosure::div(entire, Enclosure{1, 2}), entire));
  }
}

using EnclosureDeathTest = ::testing::Test;

// Negation aborts on a bad operand, where add, sub, mul and div answer a NaN with the entire line.
TEST_F(EnclosureDeathTest, NegationOfNonFiniteOrInvertedOperandStops) {
  for (const Enclosure& bad : {Enclosure{1, inf}, Enclosure{2, 1}, Enclosure{nan, 1}, Enclosure{-inf, 0}}) {
    EXPECT_DEATH(static_cast<void>(Enclosure::neg(bad)), "negation of a non-finite or inverted enclosure");
  }
}

// The outward step against the next representable value, towards each side.
TEST(EnclosureTest, OutwardStepAgreesWithNextAfter) {
  const auto check = [](double v) {
    const Enclosure r = round_outward(v, v);
    // Both zeros must step to -tiny below and tiny above, so the sign of a zero argument has no
    // effect.
    const double want_lower = v == 0.0 ? -tiny : test::next_down(v);
    const double want_upper = v == 0.0 ? tiny : test::next_up(v);
    EXPECT_TRUE(test::same_bound(r.lower, want_lower)) << std::hexfloat << v;
    EXPECT_TRUE(test::same_bound(r.upper, want_upper)) << std::hexfloat << v;
  };
  // These are the places where the spacing or the kind of value changes: the zeros, the largest
  // subnormal beside the smallest normal 0x1p-1022, powers of two such as 1.0, where the step down
  // is half the step up, and the largest finite value, whose upper step is +inf.
  for (double v : {0.0, -0.0, tiny, -tiny, big, -big, inf, -inf, 1.0, -1.0, 0x1p-1022, -0x1p-1022,
                   0x0.fffffffffffffp-1022, 0x1p1023, -0x1p-1023}) {
    check(v);
  }
  // +infinity as a lower bound steps to the largest finite value, and
  // -infinity as an upper bound to its negation.
  EXPECT_EQ(round_outward(inf, inf).lower, big);
  EXPECT_EQ(round_outward(-inf, -inf).upper, -big);
  test::OperandSource source(0x5eed0001);
  for (int i = 0; i < 200000; ++i) {
    const double v = source.bound();
    // NaN has no neighbour to compare with.
    if (!std::isnan(v)) {
      check(v);
    }
  }
}

}  // namespace
}  // namespace tambrelo::dsp
