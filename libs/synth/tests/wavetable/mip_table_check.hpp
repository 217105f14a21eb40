/*
 * Recomputes in MPFR what a built mip table states about itself, and fails where a stored bound is
 * too small or a stored enclosure misses the recomputed value. check_bounds is the entry point: it
 * makes one list of phases per level, shared by that level's frames, then tests each frame first
 * by sums over its coefficients and then by evaluating its cells. The sums limit the harmonic
 * series at every phase, while the sampled values test the stored cells themselves. A failed
 * ASSERT ends check_bounds at once; a failed EXPECT lets it go on.
 */
#pragma once
// Every stored bound of a built mip table against what it bounds, at 256 bits:
// on a phase grid (dense, with every cell boundary of the coarsest levels
// and seeded random phases) and against its analytic form. Shared by the unit
// tests (small grids) and the slow tests (large ones).

#include <gtest/gtest.h>

#include <mpfr.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "support/mip_table_builder.hpp"
#include "support/wavetable_oracle.hpp"
#include "tambrelo/dsp/rotor/turn_trigonometry.hpp"

namespace tambrelo::reconstruction::test_tables {

using tambrelo::test::holds;
using tambrelo::test::kOracleBits;
using tambrelo::test::MpReal;
using tambrelo::test::MpVector;

// |v| <= bound, exactly.
inline bool within(mpfr_srcptr v, double bound) { return mpfr_cmpabs(v, MpReal(bound, kOracleBits).get()) <= 0; }

// Σ 2|c_z|·ω^k/k! over z in [from, to), exactly (to 256 bits).
inline void analytic_bound(mpfr_ptr out, const std::vector<HarmonicCoefficient>& c, std::size_t from, std::size_t to,
                           unsigned k) {
  // Doubling by a power of two is exact, so the only rounding in 2π is that of π itself.
  MpReal two_pi(kOracleBits), m(kOracleBits), p(kOracleBits);
  mpfr_const_pi(two_pi.get(), MPFR_RNDN);
  mpfr_mul_2ui(two_pi.get(), two_pi.get(), 1, MPFR_RNDN);
  // An empty range therefore gives 0.
  mpfr_set_zero(out, 1);
  // The end is clipped to the coefficient count, so a caller may pass a larger one.
  for (std::size_t z = from; z < std::min(to, c.size()); ++z) {
    MpReal im(c[z].im, kOracleBits);
    mpfr_set_d(m.get(), c[z].re, MPFR_RNDN);
    mpfr_hypot(m.get(), m.get(), im.get(), MPFR_RNDN);
    mpfr_mul_2ui(m.get(), m.get(), 1, MPFR_RNDN);
    // Index 0 holds harmonic 1, so ω = 2π(z + 1).
    mpfr_mul_ui(p.get(), two_pi.get(), z + 1, MPFR_RNDN);
    mpfr_pow_ui(p.get(), p.get(), k, MPFR_RNDN);
    mpfr_mul(m.get(), m.get(), p.get(), MPFR_RNDN);
    // Divides by k! one factor at a time: k = 3 divides by 2 and then by 3, while k = 0 and k = 1
    // need no division.
    for (unsigned j = 2; j <= k; ++j) mpfr_div_ui(m.get(), m.get(), j, MPFR_RNDN);
    mpfr_add(out, out, m.get(), MPFR_RNDN);
  }
}

// Sets how much is sampled, trading run time for coverage. Callers fill it by position, as in
// {128, 16, 8, 4, 7100}, so reordering the fields would silently change their meaning.
struct BoundCheck {
  std::size_t grid = 256;          // evenly spaced phases per level
  std::size_t random = 32;         // random phases per level
  std::size_t taylor_points = 16;  // phases at which all 25 coefficients are checked
  std::size_t nodes = 6;           // moment-tree nodes checked per frame (all for small trees)
  std::uint64_t seed = 71;
};

// Expects at least one level, and at least one frame in each, since the first of both is read
// without a check.
inline void check_bounds(const tambrelo::test::BuiltWavetable& built, const BoundCheck& check) {
  const MipTable& table = *built.geometry.table;
  const WavetableSource& source = *table.source;
  std::mt19937_64 rng(check.seed);
  // Scratch numbers, reused throughout to avoid setting up new ones at each phase.
  MpReal theta(kOracleBits), a(kOracleBits), b(kOracleBits), d(kOracleBits), exact(kOracleBits);
  // Most phases need only the value and the slope; the full set of 25 coefficients is computed for
  // the first few phases alone.
  MpVector series(2, kOracleBits), taylor(25, kOracleBits);
  const double r = table.residual_bound;
  // The reader's bound must equal the upper end of the product 2 · r exactly, not just lie above
  // it.
  ASSERT_EQ(table.reader_residual_bound, dsp::Enclosure::mul_exact_zero({2, 2}, {r, r}).upper);
  for (std::size_t l = 0; l < table.levels.size(); ++l) {
    const MipLevel& level = table.levels[l];
    const std::span<const FrameView> views = source.views(l);
    const std::size_t n = views[0].count();
    ASSERT_EQ(n, tambrelo::test::mip_cells(level.harmonics));
    // The phases: a grid, every cell boundary of a small level (and beside it), random ones.
    std::vector<double> phases;
    // The offset 0.37 keeps these phases off the cell boundaries, which are covered separately
    // below.
    for (std::size_t i = 0; i < check.grid; ++i) phases.push_back((static_cast<double>(i) + 0.37) / check.grid);
    // Three phases per cell, so at most 768 extra; larger levels rely on the grid and the random
    // phases.
    if (n <= 256) {
      for (std::size_t i = 0; i < n; ++i) {
        // Exact, because n is a power of two. The phases added are the cell's left edge, the next
        // double above it and the last double below its right edge, which stays under 1 for the
        // last cell.
        const double edge = static_cast<double>(i) / static_cast<double>(n);
        phases.insert(phases.end(), {edge, std::nextafter(edge, 1.0), std::nextafter(edge + 1.0 / n, 0.0)});
      }
    }
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (std::size_t i = 0; i < check.random; ++i) phases.push_back(unit(rng));
    for (std::size_t f = 0; f < level.frames.size(); ++f) {
      const WavetableFrame& frame = level.frames[f];
      SCOPED_TRACE(testing::Message() << "level " << l << " frame " << f);
      // Analytic forms
      for (unsigned k = 0; k < 25; ++k) {
        analytic_bound(exact.get(), frame.coefficients, 0, frame.coefficients.size(), k);
        ASSERT_TRUE(within(exact.get(), frame.taylor_bounds[k])) << "B" << k;
      }
      analytic_bound(exact.get(), frame.coefficients, 0, frame.coefficients.size(), 0);
      // The cells may differ from the series by up to r, so a bound on stored values needs r on
      // top of the sum.
      mpfr_add_d(exact.get(), exact.get(), r, MPFR_RNDN);
      EXPECT_TRUE(within(exact.get(), table.value_bound));
      analytic_bound(exact.get(), frame.coefficients, 0, frame.coefficients.size(), 1);
      EXPECT_TRUE(within(exact.get(), table.slope_bound));
      // B8·(2N)^-8 is the cells' Taylor remainder: within r.
      analytic_bound(exact.get(), frame.coefficients, 0, frame.coefficients.size(), 8);
      // n is a power of two, so the division is a plain shift: for n = 16, 2n = 32 = 2^5 and the
      // sum is divided by 2^40.
      mpfr_div_2ui(exact.get(), exact.get(), 8 * static_cast<unsigned>(std::countr_zero(2 * n)), MPFR_RNDN);
      EXPECT_TRUE(within(exact.get(), r));
      if (l + 1 < table.levels.size()) {
        // Sums just the harmonics that the next level drops, for example 33 to 64 when going from
        // 64 to 32. The 2r added next allows r for the cells of each of the two levels.
        analytic_bound(exact.get(), frame.coefficients, table.levels[l + 1].harmonics, frame.coefficients.size(), 0);
        mpfr_add_d(exact.get(), exact.get(), 2 * r, MPFR_RNDN);
        EXPECT_TRUE(within(exact.get(), table.level_scales[l]));
      } else {
        // The last level has no coarser one to step to.
        EXPECT_EQ(table.level_scales[l], 0.0);
      }
      bool zero = true;
      for (const HarmonicCoefficient& c : frame.coefficients) zero = zero && c.is_zero();
      EXPECT_EQ(frame.silent, zero ? 1 : 0);
      EXPECT_TRUE(frame.slope.lower <= 6.283185307179586 && 6.283185307179586 <= frame.slope.upper);
      // On the phases
      const std::span<const dsp::CellPolynomial> cells = views[f].cells;
      const dsp::Enclosure hull = table.stored_hulls[l][f];
      for (std::size_t i = 0; i < phases.size(); ++i) {
        mpfr_set_d(theta.get(), phases[i], MPFR_RNDN);
        tambrelo::test::series_taylor_all(series, frame.coefficients, theta.get());
        // a keeps this cell value for the frame-step and level-step checks below, so it must not
        // be overwritten before them.
        tambrelo::test::cells_value(a.get(), cells, theta.get());
        ASSERT_TRUE(within(a.get(), table.value_bound)) << phases[i];
        ASSERT_TRUE(holds(hull, a.get())) << phases[i];
        ASSERT_TRUE(within(series[1], table.slope_bound)) << phases[i];
        // The distance between stored cells and exact series is what r promises to limit.
        mpfr_sub(d.get(), a.get(), series[0], MPFR_RNDN);
        ASSERT_TRUE(within(d.get(), r)) << "cells against series at " << phases[i];
        if (f + 1 < level.frames.size()) {
          tambrelo::test::cells_value(b.get(), views[f + 1].cells, theta.get());
          mpfr_sub(d.get(), b.get(), a.get(), MPFR_RNDN);
          ASSERT_TRUE(within(d.get(), table.frame_step_bound)) << phases[i];
        }
        if (l + 1 < table.levels.size()) {
          // Compares the same frame and phase one level coarser.
          tambrelo::test::cells_value(b.get(), source.views(l + 1)[f].cells, theta.get());
          mpfr_sub(d.get(), b.get(), a.get(), MPFR_RNDN);
          ASSERT_TRUE(within(d.get(), table.level_scales[l])) << phases[i];
        }
        if (i < check.taylor_points) {
          tambrelo::test::series_taylor_all(taylor, frame.coefficients, theta.get());
          for (std::size_t k = 0; k < 25; ++k) {
            ASSERT_TRUE(within(taylor[k], frame.taylor_bounds[k])) << "B" << k << " at " << phases[i];
          }
        }
      }
      // The frame step's analytic form
      if (f + 1 < level.frames.size()) {
        const auto& next = level.frames[f + 1].coefficients;
        // Starts at 2r, one r for the cells of each frame, and then adds 2|x − y| for each
        // harmonic.
        mpfr_set_d(exact.get(), 2 * r, MPFR_RNDN);
        // Frames may differ in length; harmonics missing from the shorter one count as zero.
        for (std::size_t z = 0; z < std::max(next.size(), frame.coefficients.size()); ++z) {
          const HarmonicCoefficient x = z < next.size() ? next[z] : HarmonicCoefficient{};
          const HarmonicCoefficient y = z < frame.coefficients.size() ? frame.coefficients[z] : HarmonicCoefficient{};
          mpfr_set_d(a.get(), x.re, MPFR_RNDN);
          mpfr_sub_d(a.get(), a.get(), y.re, MPFR_RNDN);
          mpfr_set_d(b.get(), x.im, MPFR_RNDN);
          mpfr_sub_d(b.get(), b.get(), y.im, MPFR_RNDN);
          mpfr_hypot(a.get(), a.get(), b.get(), MPFR_RNDN);
          mpfr_mul_2ui(a.get(), a.get(), 1, MPFR_RNDN);
          mpfr_add(exact.get(), exact.get(), a.get(), MPFR_RNDN);
        }
        EXPECT_TRUE(within(exact.get(), table.frame_step_bound));
      }
      // Gauss data: |p| and |dp/du| on nine points of every cell
      const FrameMoments* record = table.moments(l, f);
      ASSERT_NE(record, nullptr);
      ASSERT_TRUE(record->gauss);
      for (const dsp::CellPolynomial& cell : cells) {
        // Steps of 1/8 from 0 to 1, so both ends of the cell are included.
        for (int q = 0; q <= 8; ++q) {
          mpfr_set_d(theta.get(), q / 8.0, MPFR_RNDN);
          tambrelo::test::cell_value(a.get(), cell, theta.get());
          ASSERT_TRUE(within(a.get(), record->gauss->value));
          // Horner's rule for the derivative: it starts from 7·c7 and the loop runs k from 6 down
          // to 1, adding k·ck each time. The constant term drops out.
          mpfr_set_d(b.get(), 7.0 * cell.coefficients[7], MPFR_RNDN);
          for (std::size_t k = 7; k-- > 1;) {
            mpfr_mul(b.get(), b.get(), theta.get(), MPFR_RNDN);
            mpfr_set_d(d.get(), cell.coefficients[k], MPFR_RNDN);
            mpfr_mul_ui(d.get(), d.get(), k, MPFR_RNDN);
            mpfr_add(b.get(), b.get(), d.get(), MPFR_RNDN);
          }
          ASSERT_TRUE(within(b.get(), record->gauss->slope));
        }
      }
      // Frame grid: the same cells
      ASSERT_EQ(table.frame_grids[l].frames[f].size(), n);
      for (std::size_t k = 0; k < n; ++k) {
        // Compared for equality, not within a tolerance: the frame grid must hold the same
        // coefficients.
        ASSERT_EQ(table.frame_grids[l].frames[f][k].coefficients, cells[k].coefficients);
      }
      // Moment-tree nodes against the quadrature reference
      const auto tree = record->tree();
      ASSERT_TRUE(tree);
      ASSERT_EQ(tree->node_count(), n / 4 - 1);
      std::vector<std::size_t> chosen;
      if (tree->node_count() <= check.nodes) {
        for (std::size_t i = 0; i < tree->node_count(); ++i) chosen.push_back(i);
      } else {
        // First, last and middle nodes are checked whenever the tree is too large to check in
        // full. The random picks that fill the rest may repeat a node.
        chosen = {0, tree->node_count() - 1, tree->node_count() / 2};
        std::uniform_int_distribution<std::size_t> pick(0, tree->node_count() - 1);
        while (chosen.size() < check.nodes) chosen.push_back(pick(rng));
      }
      MpVector moments(8, kOracleBits);
      for (std::size_t index : chosen) {
        // Node index = n/e − 1 + s/e.
        std::size_t e = n;
        while (index + 1 >= 2 * (n / e)) e /= 2;
        // Worked example for n = 32 and index 4: index + 1 = 5, so e halves from 32 to 8, where
        // n/e = 4, and s = (5 − 4) · 8 = 8. Putting these back gives 4 − 1 + 1 = 4.
        const std::size_t s = (index + 1 - n / e) * e;
        const tambrelo::test::ReferenceTerm term{cells, 1.0};
        tambrelo::test::reference_moments(moments, {&term, 1}, static_cast<double>(s) / static_cast<double>(n),
                                          32.0 * static_cast<double>(e) / static_cast<double>(n), 0);
        for (std::size_t k = 0; k < 8; ++k) {
          ASSERT_TRUE(holds(tree->nodes[index][k], moments[k])) << "node " << index << " moment " << k;
        }
      }
    }
  }
  // One factor table of the harmonic count's rows
  const WavetableFrame& top = table.levels[0].frames[0];
  ASSERT_NE(top.factors, nullptr);
  ASSERT_EQ(top.factors->row_count(), table.levels[0].harmonics);
  MpReal omega(kOracleBits);
  for (std::size_t z = 0; z < top.factors->row_count(); ++z) {
    mpfr_const_pi(omega.get(), MPFR_RNDN);
    mpfr_mul_ui(omega.get(), omega.get(), 2 * (z + 1), MPFR_RNDN);
    ASSERT_TRUE(holds(top.factors->rows[z][0], omega.get())) << z;
    // Entry 0 of a row is ω itself; entry k holds ω²/(k(k + 1)), for example ω²/6 at k = 2.
    for (unsigned k = 1; k < 24; ++k) {
      mpfr_sqr(a.get(), omega.get(), MPFR_RNDN);
      mpfr_div_ui(a.get(), a.get(), k * (k + 1), MPFR_RNDN);
      ASSERT_TRUE(holds(top.factors->rows[z][k], a.get())) << z << ", " << k;
    }
  }
  for (const MipLevel& level : table.levels) {
    // Compares pointers: every frame of every level must share the one table, not hold an equal
    // copy.
    for (const WavetableFrame& frame : level.frames) EXPECT_EQ(frame.factors, top.factors);
  }
}

}  // namespace tambrelo::reconstruction::test_tables
