// Block lookup in the moment tree and the transfer of a block's moments onto
// a piece of the sample interval, against exact rational moments.
#include "tambrelo/dsp/periodic/moment_tree/tree.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "support/cell_segments.hpp"
#include "support/enclosure_expect.hpp"
#include "support/moment_oracle.hpp"

namespace tambrelo::dsp {
namespace {

using test::contains;
using test::Rational;
using test::same_bits;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

Enclosures8 filled(Enclosure e) {
  Enclosures8 m{};
  m.fill(e);
  return m;
}

TEST(MomentTreeTest, AlignedBlockForSixtyFourCells) {
  // Fifteen nodes are a full binary tree over 64 cells with leaves of 8 cells: 1 + 2 + 4 + 8. The
  // tree refers to this vector rather than copying it, as the pointer difference below relies on,
  // so the vector must outlive the tree.
  std::vector<Enclosures8> nodes(15, filled({0, 0}));
  const MomentTree tree{nodes, 64};
  struct Case {
    std::size_t s, c;
    std::size_t index, length;
  };
  // The block is the longest power-of-two run of at least 8 cells that starts at s, is aligned to
  // its own length and has no more than c cells. Its index is 64 / length − 1 + s / length. For s
  // = 48 and c = 100 the alignment allows 16 cells, giving 3 + 3 = 6; for s = 0 and c = 63 the
  // count limits it to 32, giving 1 + 0 = 1.
  const Case found[] = {{0, 64, 0, 64},  {8, 100, 8, 8}, {16, 100, 4, 16}, {0, 15, 7, 8},
                        {32, 32, 2, 32}, {56, 8, 14, 8}, {0, 63, 1, 32},   {48, 100, 6, 16}};
  for (const Case& c : found) {
    const auto block = MomentTree::aligned_block(tree, c.s, c.c);
    ASSERT_TRUE(block) << c.s << ", " << c.c;
    EXPECT_EQ(block->node - nodes.data(), static_cast<std::ptrdiff_t>(c.index)) << c.s << ", " << c.c;
    EXPECT_EQ(block->length, c.length) << c.s << ", " << c.c;
  }
  // In turn: fewer cells than a leaf, a start that is not a multiple of 8, a start exactly at the
  // end of the 64 cells, and one beyond it.
  const std::pair<std::size_t, std::size_t> none[] = {{0, 7}, {4, 100}, {64, 8}, {72, 8}};
  for (const auto& [s, c] : none) {
    EXPECT_FALSE(MomentTree::aligned_block(tree, s, c)) << s << ", " << c;
  }
}

TEST(MomentTreeDeathTest, IndexBeyondTheNodesStops) {
  std::vector<Enclosures8> nodes(3, filled({0, 0}));
  const MomentTree tree{nodes, 64};
  // The root is node 0 and is present, so this lookup works although the tree is too short for its
  // 64 cells. The bound is checked for the node being looked up, not when the tree is built.
  EXPECT_TRUE(MomentTree::aligned_block(tree, 0, 64));
  // Leaf 1 of 64 cells is node 8, past the three that were built.
  EXPECT_DEATH(MomentTree::aligned_block(tree, 8, 8), "moment tree node index out of bounds");
  // Leaf 0 is node 7, so even the first leaf lies outside the three nodes.
  EXPECT_DEATH(MomentTree::aligned_block(tree, 0, 8), "moment tree node index out of bounds");
}

// The block moments of g ≡ 1 are ∫ B_j = 1/8.
const Enclosures8 ones = filled({0.125, 0.125});

TEST(MomentTransferTest, KnownCases) {
  // Route A: from the start of the interval.
  const auto first_half = bernstein7_transfer_moments(ones, {0, 0}, {0.5, 0.5}, false);
  // For g ≡ 1 the moment over [0, t] is (1 − (1 − t)^8) / 8 for index 0 and t^8 / 8 for index 7.
  // At t = 0.5 these are 255/2048 and 1/2048.
  ASSERT_TRUE(first_half);
  EXPECT_TRUE(contains((*first_half)[0], Rational(0.12451171875)));
  EXPECT_TRUE(contains((*first_half)[7], Rational(0.00048828125)));
  // Route B: 1 − t0 is below t1.
  const auto second_half = bernstein7_transfer_moments(ones, {0.5, 0.5}, {1, 1}, false);
  // The second half swaps the two values, because B_j(1 − t) = B_(7−j)(t).
  ASSERT_TRUE(second_half);
  EXPECT_TRUE(contains((*second_half)[0], Rational(0.00048828125)));
  EXPECT_TRUE(contains((*second_half)[7], Rational(0.12451171875)));
  // (0.75^8 − 0.25^8) / 8.
  const auto middle = bernstein7_transfer_moments(ones, {0.25, 0.25}, {0.75, 0.75}, false);
  ASSERT_TRUE(middle);
  EXPECT_TRUE(contains((*middle)[0], Rational(0.01251220703125)));
  // Containment alone would also hold for a uselessly wide result, so the widths are limited too.
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_LT((*first_half)[k].upper - (*first_half)[k].lower, 1e-14);
    EXPECT_LT((*second_half)[k].upper - (*second_half)[k].lower, 1e-14);
    EXPECT_LT((*middle)[k].upper - (*middle)[k].lower, 1e-14);
  }
  // No duration: exact zeros.
  const auto instant = bernstein7_transfer_moments(ones, {0.3, 0.3}, {0.3, 0.3}, false);
  ASSERT_TRUE(instant);
  for (const Enclosure& e : *instant) {
    EXPECT_TRUE(same_bits(e, {0.0, 0.0}));
  }
}

TEST(MomentTransferTest, WholeIntervalKeepsTheMomentsAndMirrorReversesThem) {
  Enclosures8 m{};
  for (std::size_t j = 0; j < 8; ++j) {
    // The entries differ from index to index, so a wrong or missing reversal cannot go unnoticed.
    m[j] = {0.01 * static_cast<double>(j), 0.01 * static_cast<double>(j) + 0x1p-40};
  }
  const auto same = bernstein7_transfer_moments(m, {0, 0}, {1, 1}, false);
  const auto mirrored = bernstein7_transfer_moments(m, {0, 0}, {1, 1}, true);
  ASSERT_TRUE(same && mirrored);
  // The comparison is bitwise: over the whole interval the moments are passed on without outward
  // rounding, and mirroring only reorders them.
  for (std::size_t j = 0; j < 8; ++j) {
    EXPECT_TRUE(same_bits((*same)[j], m[j])) << j;
    EXPECT_TRUE(same_bits((*mirrored)[j], m[7 - j])) << j;
  }
}

TEST(MomentTransferTest, Nothing) {
  struct Case {
    const char* what;
    Enclosures8 m;
    Enclosure t0, t1;
  };
  // Bad times and non-finite results both give nothing. The infinite moment shows that the whole
  // interval, which otherwise hands its moments through unchanged, still rejects them. In the last
  // case the moments are finite on entry, but two of 1.7e308 already add up to more than a double
  // can hold.
  const Case cases[] = {
      {"t0 after t1", ones, {0.6, 0.6}, {0.4, 0.4}},
      {"route B with t1 reaching 0", ones, {0, 1}, {0, 1}},
      {"t0 below 0", ones, {-0x1p-60, 0}, {0.5, 0.5}},
      {"t1 above 1", ones, {0, 0}, {0.5, 1.0000000000000002}},
      {"NaN time", ones, {0, 0}, {nan, 0.5}},
      {"infinite moment over the whole interval", filled({0, inf}), {0, 0}, {1, 1}},
      {"overflowing moments", filled({1e308, 1.7e308}), {0.25, 0.25}, {0.5, 0.5}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(bernstein7_transfer_moments(c.m, c.t0, c.t1, false)) << c.what;
  }
}

TEST(MomentTransferTest, LiftsAtTheEndsOfTheParentSpan) {
  Enclosures8 m{};
  for (std::size_t j = 0; j < 8; ++j) {
    m[j] = {static_cast<double>(j), static_cast<double>(j) + 0.5};
  }
  // A prefix that ends at 1 and a suffix that starts at 0 both cover the whole parent, so the lift
  // must return the moments bit for bit.
  const auto prefix = bernstein7_lift_prefix(m, {1, 1});
  const auto suffix = bernstein7_lift_suffix(m, {0, 0});
  ASSERT_TRUE(prefix && suffix);
  for (std::size_t j = 0; j < 8; ++j) {
    EXPECT_TRUE(same_bits((*prefix)[j], m[j])) << j;
    EXPECT_TRUE(same_bits((*suffix)[j], m[j])) << j;
  }
  // A piece of no length at the start of the parent: moment 0 is Σ m_j, the
  // others vanish exactly.
  const auto start = bernstein7_lift_prefix(m, {0, 0});
  ASSERT_TRUE(start);
  // The lower ends add up to 0 + 1 + … + 7 = 28 and the upper ends to 28 + 8 · 0.5 = 32. The width
  // is therefore 4, plus a little for rounding.
  EXPECT_LE((*start)[0].lower, 28.0);
  EXPECT_GE((*start)[0].upper, 32.0);
  EXPECT_LT((*start)[0].upper - (*start)[0].lower, 4.0 + 1e-12);
  // At the parent's start B_0 is 1 and the other basis polynomials are 0, which is why no rounding
  // residue is accepted here.
  for (std::size_t k = 1; k < 8; ++k) {
    EXPECT_TRUE(same_bits((*start)[k], {0.0, 0.0})) << k;
  }
  EXPECT_FALSE(bernstein7_lift_prefix(filled({0, inf}), {0.5, 0.5}));
}

// Block moments of random degree-7 waveforms, transferred onto random pieces
// (both routes, mirrored or not), contain the moments integrated directly.
TEST(MomentTransferRigourTest, ContainsTheDirectlyIntegratedMoments) {
  test::SegmentSource source(0x5eed'0106);
  int route_b = 0;
  for (int n = 0; n < 300; ++n) {
    const CellPolynomial g = source.cell();
    Enclosures8 node{};
    // The block's exact moments, with the phase running from 0 to 1 over the whole time span, are
    // rational. They are bracketed by doubles to form the node that a tree would hold.
    const auto block = test::exact_affine_moments(g.coefficients, 0, 1, 0, 1);
    for (std::size_t j = 0; j < 8; ++j) {
      node[j] = test::bracket(block[j]);
    }
    const test::Segment s = source.segment(false);
    const bool mirror = n % 2 == 1;
    // This only counts how often the draw falls on the side of 1 − t0 < t1; it has no influence on
    // the transfer.
    route_b += (1.0 - s.t0.upper < s.t1.lower) ? 1 : 0;
    const auto m = bernstein7_transfer_moments(node, s.t0, s.t1, mirror);
    ASSERT_TRUE(m) << n;
    for (const auto& point : source.sample_points(s, 3)) {
      // Mirroring means the block is read backwards, so the direct integral runs the phase from 1
      // to 0. Entries 2 and 3 of the point are its start and end times.
      const auto exact = test::exact_affine_moments(g.coefficients, mirror ? 1 : 0, mirror ? 0 : 1, point[2], point[3]);
      for (std::size_t k = 0; k < 8; ++k) {
        ASSERT_TRUE(contains((*m)[k], exact[k])) << "case " << n << " moment " << k << " [" << (*m)[k].lower << ", "
                                                 << (*m)[k].upper << "] exact " << exact[k].approx();
      }
    }
  }
  // Together the two limits ensure that more than 50 of the 300 cases fall on either side, so
  // neither route goes untested if the random source changes.
  EXPECT_GT(route_b, 50);
  EXPECT_LT(route_b, 250);
}

}  // namespace
}  // namespace tambrelo::dsp
