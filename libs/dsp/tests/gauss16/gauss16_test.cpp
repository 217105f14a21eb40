// The 16-point rule's tables against Newton's method at 256 bits, the rule on
// a panel, and the Bernstein basis and its re-expansion against exact values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "support/enclosure_expect.hpp"
#include "support/moment_oracle.hpp"
#include "tambrelo/dsp/gauss16/bernstein.hpp"
#include "tambrelo/dsp/gauss16/rule.hpp"

namespace tambrelo::dsp {
namespace {

using test::contains;
using test::Rational;
using test::same_bits;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Table and oracle must agree bit for bit, and the two bounds of a node must be neighbouring
// doubles, which leaves no double strictly inside the bracket.
TEST(Gauss16TableTest, EveryEntryIsTheAdjacentBinary64Bracket) {
  const auto rule = test::gauss_legendre_unit(16);
  ASSERT_EQ(rule.size(), 16U);
  for (std::size_t i = 0; i < 16; ++i) {
    const auto& [node, weight] = rule[i];
    EXPECT_TRUE(same_bits(GAUSS16_NODES[i], {node.lower, node.upper})) << "node " << i;
    EXPECT_TRUE(same_bits(GAUSS16_WEIGHTS[i], {weight.lower, weight.upper})) << "weight " << i;
    EXPECT_EQ(std::nextafter(node.lower, inf), node.upper) << i;
  }
  // Two literals hold the table in place without the oracle, in case both should go wrong
  // together.
  EXPECT_TRUE(same_bits(GAUSS16_NODES[0], {0.005299532504175033, 0.005299532504175034}));
  EXPECT_TRUE(same_bits(GAUSS16_WEIGHTS[7], {0.09472530522753424, 0.09472530522753425}));
}

// A panel [a, b] maps node x to a + (b - a)x and weight w to (b - a)w: entry 7 on [0.25, 0.5]
// turns the weight 0.0947253 into 0.0236813. Even on [0, 1] the result is slightly wider than the
// table entry, since the mapping rounds outward.
TEST(Gauss16NodeTest, KnownCases) {
  const auto first = gauss16_node(0, 0, 1);
  ASSERT_TRUE(first);
  EXPECT_TRUE(same_bits(first->first, {0.005299532504175031, 0.005299532504175036}));
  EXPECT_TRUE(same_bits(first->second, {0.013576229705877043, 0.01357622970587705}));
  const auto seventh = gauss16_node(7, 0.25, 0.5);
  ASSERT_TRUE(seventh);
  EXPECT_TRUE(same_bits(seventh->first, {0.36312343627029525, 0.3631234362702954}));
  EXPECT_TRUE(same_bits(seventh->second, {0.023681326306883552, 0.023681326306883573}));
  // An empty or reversed panel, an index past 15, and an end that is NaN, infinite or outside [0,
  // 1] all give no result.
  const struct {
    std::size_t index;
    double a, b;
  } nothing[] = {{0, 0.5, 0.5}, {16, 0, 1}, {0, 0, 1.5}, {0, -0.1, 0.5}, {0, 0.6, 0.4}, {0, nan, 1}, {0, 0, inf}};
  for (const auto& c : nothing) {
    EXPECT_FALSE(gauss16_node(c.index, c.a, c.b)) << c.index << " " << c.a << " " << c.b;
  }
}

TEST(Gauss16NodeTest, ContainsTheMappedRuleOnRandomPanels) {
  std::mt19937_64 rng(0x5eed'0110);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int n = 0; n < 2000; ++n) {
    double a = unit(rng);
    // Every fifth panel is a single step wide, where rounding in the map is large beside the
    // width.
    double b = n % 5 == 0 ? std::nextafter(a, inf) : unit(rng);
    if (b < a) {
      std::swap(a, b);
    }
    // Two equal draws make an empty panel, for which gauss16_node returns nothing.
    if (!(a < b)) {
      continue;
    }
    // Rational arithmetic makes the target exact; a width taken in double could bring its own
    // rounding into the check.
    const Rational width = Rational(b) - Rational(a);
    for (std::size_t i = 0; i < 16; ++i) {
      const auto r = gauss16_node(i, a, b);
      ASSERT_TRUE(r);
      // Both ends of each table bracket, mapped exactly, lie inside.
      for (double x : {GAUSS16_NODES[i].lower, GAUSS16_NODES[i].upper}) {
        // The map is linear, so an enclosure that holds both mapped ends also holds the true node
        // between them.
        ASSERT_TRUE(contains(r->first, Rational(a) + width * Rational(x))) << n << " node " << i;
      }
      for (double w : {GAUSS16_WEIGHTS[i].lower, GAUSS16_WEIGHTS[i].upper}) {
        ASSERT_TRUE(contains(r->second, width * Rational(w))) << n << " weight " << i;
      }
    }
  }
}

TEST(Bernstein7BasisTest, KnownCases) {
  // At 1/2 the exact values are B_3 = 35/128 = 0.2734375 and B_0 = 1/128 = 0.0078125.
  const auto half = bernstein7_basis(0.5, 0.5);
  ASSERT_TRUE(half);
  EXPECT_TRUE(same_bits((*half)[3], {0.27343749999999956, 0.2734375000000008}));
  EXPECT_TRUE(same_bits((*half)[0], {0.007812499999999986, 0.007812500000000028}));

  const auto zero = bernstein7_basis(0, 0);
  ASSERT_TRUE(zero);
  // Terms are kept within [0, 1], so the 1 widens only downwards. The argument is an exact zero,
  // which makes the other terms exact zeros.
  EXPECT_TRUE(same_bits((*zero)[0], {0.9999999999999982, 1}));
  for (std::size_t k = 1; k < 8; ++k) {
    EXPECT_TRUE(same_bits((*zero)[k], {0, 0})) << k;
  }

  // The complement [0, 0] steps out to [−5e−324, 5e−324] and is never exactly zero.
  const auto one = bernstein7_basis(1, 1);
  ASSERT_TRUE(one);
  EXPECT_TRUE(same_bits((*one)[7], {0.999999999999999, 1}));
  for (std::size_t k = 0; k < 7; ++k) {
    EXPECT_EQ((*one)[k].lower, 0.0) << k;
    EXPECT_GT((*one)[k].upper, 0.0) << k;
    // What is left from stepping off zero has to stay below the smallest normal double.
    EXPECT_LT((*one)[k].upper, std::numeric_limits<double>::min()) << k;
  }

  const auto all = bernstein7_basis(0, 1);
  ASSERT_TRUE(all);
  for (const Enclosure& e : *all) {
    EXPECT_TRUE(same_bits(e, {0, 1}));
  }

  // Inverted: the basis over [0.4, 0.6].
  const auto inverted = bernstein7_basis(0.6, 0.4);
  ASSERT_TRUE(inverted);
  // Term 7 runs from 0.4^7 = 0.0016384 to 0.6^7 = 0.0279936 although the bounds came in reversed;
  // terms 0 to 5 widen to all of [0, 1].
  EXPECT_TRUE(same_bits((*inverted)[7], {0.0016383999999999984, 0.02799360000000003}));
  for (std::size_t k = 0; k < 6; ++k) {
    EXPECT_TRUE(same_bits((*inverted)[k], {0, 1})) << k;
  }

  const std::pair<double, double> nothing[] = {{nan, 0.5}, {0, 1.5}, {-0.1, 0.5}, {0, inf}, {0, nan}};
  for (const auto& [a, b] : nothing) {
    EXPECT_FALSE(bernstein7_basis(a, b)) << a << " " << b;
  }
}

TEST(Bernstein7BasisTest, TermBeyondSevenStops) {
  std::array<Enclosure, 8> powers{};
  // Both power arrays hold plain ones, so the index 8 alone can cause the stop.
  powers.fill({1, 1});
  EXPECT_DEATH(bernstein7_term(8, powers, powers), "bernstein term index out of bounds of 8");
}

TEST(Bernstein7BasisTest, ContainsTheBasisOverRandomIntervals) {
  std::mt19937_64 rng(0x5eed'b7);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int n = 0; n < 2000; ++n) {
    double a = unit(rng);
    // A quarter of the intervals are single points, a quarter are at most 2^-30 wide and capped at
    // 1, and the rest have any width.
    double b = n % 4 == 0 ? a : (n % 4 == 1 ? std::min(1.0, a + std::ldexp(unit(rng), -30)) : unit(rng));
    if (b < a) {
      std::swap(a, b);
    }
    const auto values = bernstein7_basis(a, b);
    ASSERT_TRUE(values);
    for (double t : {a, b, a + (b - a) * unit(rng), a + (b - a) * unit(rng)}) {
      // Rounding in a + (b - a)u can land past b, and the enclosure promises nothing outside [a,
      // b].
      t = std::min(std::max(t, a), b);
      for (std::size_t k = 0; k < 8; ++k) {
        ASSERT_TRUE(contains((*values)[k], test::bernstein7(k, t))) << n << " k " << k << " t " << t;
      }
    }
  }
}

TEST(Bernstein7TaylorTest, KnownCases) {
  const auto zero = bernstein7_basis_taylor(0, 0, 0);
  ASSERT_TRUE(zero);
  // B_0 about 0 is (1 - x)^7, whose coefficients are the signed binomials. The degree is 7, so
  // coefficient 8 is an exact zero.
  const long binomials[8] = {1, -7, 21, -35, 35, -21, 7, -1};
  for (std::size_t j = 0; j < 8; ++j) {
    EXPECT_TRUE(contains((*zero)[j], Rational(binomials[j], 1))) << j;
    EXPECT_LT((*zero)[j].upper - (*zero)[j].lower, 1e-12) << j;
  }
  EXPECT_TRUE(same_bits((*zero)[8], {0, 0}));

  const auto top = bernstein7_basis_taylor(7, 0, 0);
  ASSERT_TRUE(top);
  // B_7 about 0 is x^7, a single 1 in place 7.
  for (std::size_t j = 0; j < 9; ++j) {
    if (j == 7) {
      EXPECT_TRUE(contains((*top)[j], Rational(1, 1)));
      EXPECT_LT((*top)[j].upper - (*top)[j].lower, 1e-14);
    } else {
      EXPECT_TRUE(same_bits((*top)[j], {0, 0})) << j;
    }
  }

  const auto middle = bernstein7_basis_taylor(3, 0.5, 0.5);
  ASSERT_TRUE(middle);
  // B_3 is 35 t^3 (1 - t)^4: its value at 1/2 is 35/128, and its leading coefficient is 35 because
  // (-1)^4 = 1.
  EXPECT_TRUE(contains((*middle)[0], Rational(35, 128)));
  EXPECT_NEAR((*middle)[0].lower, 0.2734375, 1e-14);
  EXPECT_TRUE(contains((*middle)[7], Rational(35, 1)));
  EXPECT_NEAR((*middle)[7].upper, 35, 1e-12);
  EXPECT_TRUE(same_bits((*middle)[8], {0, 0}));

  const struct {
    std::size_t k;
    double a, b;
  } nothing[] = {{0, nan, 0.5}, {0, 0.5, nan}, {8, 0, 0}, {0, 0, 1.5}, {0, -0.1, 0}, {0, 0, inf}};
  // An index of 8 gives no result here, while bernstein7_term aborts on it.
  for (const auto& c : nothing) {
    EXPECT_FALSE(bernstein7_basis_taylor(c.k, c.a, c.b)) << c.k << " " << c.a << " " << c.b;
  }
}

TEST(Bernstein7TaylorTest, ContainsTheExactExpansionForEveryOrigin) {
  std::mt19937_64 rng(0x5eed'7a);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int n = 0; n < 500; ++n) {
    double a = unit(rng);
    // A third of the origins are single points; the others span at most 2^-11 down to 2^-39. One
    // set of coefficients has to hold for every origin in [a, b].
    double b = n % 3 == 0 ? a : std::min(1.0, a + std::ldexp(unit(rng), -static_cast<int>(10 + n % 30)));
    const std::size_t k = static_cast<std::size_t>(n % 8);
    const auto poly = bernstein7_basis_taylor(k, a, b);
    ASSERT_TRUE(poly);
    EXPECT_TRUE(same_bits((*poly)[8], {0, 0}));
    for (double x0 : {a, b, a + (b - a) * unit(rng)}) {
      x0 = std::min(std::max(x0, a), b);
      // B_k(x0 + x), expanded exactly in x.
      const test::Poly exact = test::bernstein7_affine(k, Rational(x0), Rational(1, 1));
      for (std::size_t j = 0; j < 8; ++j) {
        ASSERT_TRUE(contains((*poly)[j], exact[j])) << n << " k " << k << " coefficient " << j;
      }
    }
  }
}

}  // namespace
}  // namespace tambrelo::dsp
