// The moment table, the known cases of both methods, containment of the exact
// moments over seeded cells and segments, and identical bits with and without
// AVX2.
#include "tambrelo/dsp/periodic/affine_moments/cell.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/cell_segments.hpp"
#include "support/enclosure_expect.hpp"
#include "support/enclosure_oracle.hpp"
#include "support/moment_oracle.hpp"

namespace tambrelo::dsp {
namespace {

using test::contains;
using test::Rational;
using test::same_bits;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
const AffineMomentTable& table = lazy_affine_moment_table();

std::vector<bool> flags() {
  std::vector<bool> out{false};
  if (cpu_has_avx2()) {
    out.push_back(true);
  }
  return out;
}

// Coefficients belong to powers, lowest first: {0, 1, 0, ...} further down is the identity.
CellPolynomial constant(double c0) { return {{c0, 0, 0, 0, 0, 0, 0, 0}}; }

// Narrower than 2 units in the last place past the lower bound.
bool tight(const Enclosure& e) { return test::next_up(test::next_up(e.lower)) >= e.upper; }

// Row k, column j holds the integral of t^j B_k(t) over [0, 1], equal to (k + 1)...(k + j) /
// (8*9...(8 + j)). For k = 1 and j = 2 that is 2*3 / (8*9*10) = 1/120.
TEST(AffineMomentTableTest, RowsEncloseTheExactRationalsWithinOneStep) {
  for (std::size_t k = 0; k < 8; ++k) {
    Rational factorial_ratio(1, 1);  // (k + j)! / k!
    Rational denominator(8, 1);      // 8·9…(8 + j)
    for (std::size_t j = 0; j < 8; ++j) {
      // Column 0 has an empty product above and 8 below, so each row starts at 1/8.
      if (j > 0) {
        factorial_ratio = factorial_ratio * Rational(static_cast<long>(k + j), 1);
        denominator = denominator * Rational(static_cast<long>(8 + j), 1);
      }
      // The factor 7*6*5*4*3*2 stands above and below and cancels.
      const Rational exact =
          factorial_ratio * Rational(7 * 6 * 5 * 4 * 3 * 2, 1) / (denominator * Rational(7 * 6 * 5 * 4 * 3 * 2, 1));
      const Enclosure e = table.bernstein_moment_rows[k][j];
      EXPECT_TRUE(contains(e, exact)) << "row " << k << " column " << j;
      EXPECT_TRUE(tight(e)) << "row " << k << " column " << j;
    }
  }
  const long row0[8] = {8, 72, 360, 1320, 3960, 10296, 24024, 51480};
  // Rows 7 and 0 are checked again from closed forms, 1/(8 + j) and the reciprocals of row0,
  // independently of the running products.
  for (std::size_t j = 0; j < 8; ++j) {
    EXPECT_TRUE(contains(table.bernstein_moment_rows[7][j], Rational(1, 8 + j))) << j;
    EXPECT_TRUE(contains(table.bernstein_moment_rows[0][j], Rational(1, static_cast<unsigned long>(row0[j])))) << j;
  }
  EXPECT_TRUE(same_bits(table.bernstein_moment_rows[0][1], {0.013888888888888886, 0.01388888888888889}));
  EXPECT_TRUE(same_bits(table.bernstein_moment_rows[3][0], {0.12499999999999999, 0.12500000000000003}));
}

TEST(AffineMomentTableTest, GaussNodesAndWeightsContainTheTrueRule) {
  const auto rule = test::gauss_legendre_unit(8);
  for (std::size_t i = 0; i < 8; ++i) {
    const auto& [node, weight] = rule[i];
    // A table entry that covers the oracle's bracket also covers the true value inside it. The
    // entry may be wider than the bracket, hence inequalities rather than equal bits.
    EXPECT_LE(table.gauss_nodes[i].lower, node.lower) << i;
    EXPECT_GE(table.gauss_nodes[i].upper, node.upper) << i;
    EXPECT_LE(table.gauss_weights[i].lower, weight.lower) << i;
    EXPECT_GE(table.gauss_weights[i].upper, weight.upper) << i;
  }
}

TEST(AffineCellMomentsTest, WholeIntervalCases) {
  // For the constant 1 only the integral of B_k remains, 1/8 for each k. With the position running
  // from 0 to 1 through the identity, moment k is (k + 1)/72: 1/72 at k = 0 and 1/9 at k = 7.
  for (bool avx2 : flags()) {
    const auto ones = affine_cell_moments(table, constant(1), {0.5, 0.5}, {0.5, 0.5}, {0, 0}, {1, 1}, avx2);
    ASSERT_TRUE(ones);
    for (const Enclosure& m : *ones) {
      EXPECT_TRUE(same_bits(m, {0.12499999999999997, 0.12500000000000006})) << avx2;
    }
    const CellPolynomial identity{{0, 1, 0, 0, 0, 0, 0, 0}};
    const auto ramp = affine_cell_moments(table, identity, {0, 0}, {1, 1}, {0, 0}, {1, 1}, avx2);
    ASSERT_TRUE(ramp);
    EXPECT_TRUE(same_bits((*ramp)[0], {0.013888888888888881, 0.013888888888888895})) << avx2;
    EXPECT_TRUE(same_bits((*ramp)[7], {0.11111111111111105, 0.11111111111111116})) << avx2;
  }
}

TEST(AffineCellMomentsTest, HalfIntervalGoesThroughTheGaussMethod) {
  for (bool avx2 : flags()) {
    // An end at 0.5 rules out the table, whose integrals span the whole of [0, 1].
    const auto m = affine_cell_moments(table, constant(1), {0.5, 0.5}, {0.5, 0.5}, {0, 0}, {0.5, 0.5}, avx2);
    ASSERT_TRUE(m);
    // ∫ from 0 to 1/2 of B_0 and of B_7.
    EXPECT_TRUE(contains((*m)[0], Rational(0.12451171875)));
    // The two values are (1 - 2^-8)/8 = 255/2048 and 2^-8/8 = 1/2048. Both are exact doubles, so
    // the rationals carry no error.
    EXPECT_TRUE(contains((*m)[7], Rational(0.00048828125)));
    for (const Enclosure& e : *m) {
      // Containment alone would also accept a uselessly wide interval.
      EXPECT_LT(e.upper - e.lower, 1e-14);
    }
  }
}

TEST(AffineCellMomentsTest, AllZeroCellGivesExactZerosByEitherMethod) {
  // The first end selects the table and the second the Gauss method. A zero cell must give zeros
  // without an outward step, although the start position is uncertain.
  const Enclosure t1s[] = {{1, 1}, {0.5, 0.75}};
  for (bool avx2 : flags()) {
    for (const Enclosure& t1 : t1s) {
      const auto m = affine_cell_moments(table, constant(0), {0.2, 0.3}, {0.9, 0.9}, {0, 0}, t1, avx2);
      ASSERT_TRUE(m);
      for (const Enclosure& e : *m) {
        EXPECT_TRUE(same_bits(e, {0.0, 0.0}));
      }
    }
  }
}

TEST(AffineCellMomentsTest, AnEndJustBelowOneIsNotTheWholeInterval) {
  for (bool avx2 : flags()) {
    const auto whole = affine_cell_moments(table, constant(1), {0.5, 0.5}, {0.5, 0.5}, {0, 0}, {1, 1}, avx2);
    // The lower bound is the double just below 1, so the end is not exactly 1 and the table no
    // longer applies.
    const auto almost =
        affine_cell_moments(table, constant(1), {0.5, 0.5}, {0.5, 0.5}, {0, 0}, {0.9999999999999999, 1}, avx2);
    ASSERT_TRUE(whole && almost);
    // The Gauss method scales by an uncertain span: wider than the table's moments.
    for (std::size_t k = 0; k < 8; ++k) {
      EXPECT_GT((*almost)[k].upper - (*almost)[k].lower, (*whole)[k].upper - (*whole)[k].lower) << k;
      // An end of exactly 1 still lies in the input, so the whole-interval moment 1/8 has to stay
      // inside.
      EXPECT_TRUE(contains((*almost)[k], Rational(1, 8))) << k;
    }
  }
}

TEST(AffineCellMomentsTest, InvalidInputGivesNothing) {
  struct Case {
    const char* what;
    CellPolynomial cell;
    Enclosure p0, p1, t0, t1;
  };
  const CellPolynomial with_nan{{1, nan, 0, 0, 0, 0, 0, 0}};
  const CellPolynomial with_inf{{1, 0, 0, 0, 0, 0, 0, inf}};
  // The limits have no tolerance: 1.0000000000000002 is the next double above 1, and even -1e-300
  // is refused. Coefficient faults and P1 above 1 appear once per method, so neither path can
  // leave out the check.
  const Case cases[] = {
      {"NaN coefficient, whole", with_nan, {0, 0}, {1, 1}, {0, 0}, {1, 1}},
      {"NaN coefficient, Gauss", with_nan, {0, 0}, {1, 1}, {0, 0}, {0.5, 0.5}},
      {"infinite coefficient, whole", with_inf, {0, 0}, {1, 1}, {0, 0}, {1, 1}},
      {"infinite coefficient, Gauss", with_inf, {0, 0}, {1, 1}, {0.25, 0.25}, {0.5, 0.5}},
      {"P1 above 1, whole", constant(1), {0, 0}, {0.5, 1.0000000000000002}, {0, 0}, {1, 1}},
      {"P1 above 1, Gauss", constant(1), {0, 0}, {0.5, 1.0000000000000002}, {0, 0}, {0.5, 0.5}},
      {"P0 below 0, whole", constant(1), {-1e-300, 0}, {1, 1}, {0, 0}, {1, 1}},
      {"T0 below 0", constant(1), {0, 0}, {1, 1}, {-0.0000001, 0}, {0.5, 0.5}},
      {"T1 above 1", constant(1), {0, 0}, {1, 1}, {0, 0}, {0.5, 1.0000000000000002}},
      {"T0 after T1", constant(1), {0, 0}, {1, 1}, {0.6, 0.6}, {0.2, 0.5}},
      {"NaN time", constant(1), {0, 0}, {1, 1}, {0, nan}, {0.5, 0.5}},
  };
  for (bool avx2 : flags()) {
    for (const Case& c : cases) {
      EXPECT_FALSE(affine_cell_moments(table, c.cell, c.p0, c.p1, c.t0, c.t1, avx2)) << c.what;
    }
  }
}

// The exact moments at every corner and at random points of the input
// enclosures lie inside, by both methods and both forms.
TEST(AffineCellMomentsRigourTest, ContainsTheExactMomentsOfEveryPointOfTheSegment) {
  test::SegmentSource source(0x5eed'0108);
  for (int n = 0; n < 300; ++n) {
    // Every third segment is asked for as a whole one, which gives both methods their share of
    // cases.
    const bool whole = n % 3 == 0;
    const CellPolynomial cell = source.cell();
    const test::Segment s = source.segment(whole);
    // Only the scalar form is compared with exact moments; the next test ties the AVX2 form to it
    // bit for bit.
    const auto scalar = affine_cell_moments(table, cell, s.p0, s.p1, s.t0, s.t1, false);
    ASSERT_TRUE(scalar) << n;
    for (const auto& point : source.sample_points(s, 3)) {
      const auto exact = test::exact_moments_at(cell, point);
      for (std::size_t k = 0; k < 8; ++k) {
        ASSERT_TRUE(contains((*scalar)[k], exact[k])) << "case " << n << " moment " << k << " [" << (*scalar)[k].lower
                                                      << ", " << (*scalar)[k].upper << "] exact " << exact[k].approx();
      }
    }
  }
}

TEST(AffineCellMomentsRigourTest, AvxAndScalarFormsGiveIdenticalBits) {
  if (!cpu_has_avx2()) {
    GTEST_SKIP() << "the processor has no AVX2";
  }
  test::SegmentSource source(0x5eed'a5c2);
  int present = 0;
  int absent = 0;
  for (int n = 0; n < 20000; ++n) {
    // Some cells large enough that vector groups overflow and fall back.
    const double scale = n % 4 == 0 ? std::ldexp(1.0, static_cast<int>(source.uniform(1000, 1024))) : 4.0;
    const CellPolynomial cell = source.cell(scale);
    const test::Segment s = source.segment(n % 5 == 0);
    const auto scalar = affine_cell_moments(table, cell, s.p0, s.p1, s.t0, s.t1, false);
    const auto vector = affine_cell_moments(table, cell, s.p0, s.p1, s.t0, s.t1, true);
    // Both forms must also agree on when there is no result, before either one is read.
    ASSERT_EQ(scalar.has_value(), vector.has_value()) << n;
    if (!scalar) {
      ++absent;
      continue;
    }
    ++present;
    for (std::size_t k = 0; k < 8; ++k) {
      ASSERT_TRUE(same_bits((*vector)[k], (*scalar)[k])) << "case " << n << " moment " << k;
    }
  }
  // The counts keep the loop from passing on too few comparisons: more than half of the 20000
  // cases must yield moments, and more than 100 must yield none.
  EXPECT_GT(present, 10000);
  EXPECT_GT(absent, 100);
}

}  // namespace
}  // namespace tambrelo::dsp
