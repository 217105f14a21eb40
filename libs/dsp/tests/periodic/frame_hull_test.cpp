// The frame enclosure over a phase interval: which cells are evaluated, the
// period boundary, the fallback, and containment of the waveform's values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "support/enclosure_expect.hpp"
#include "support/moment_oracle.hpp"
#include "tambrelo/dsp/periodic/enclosure/hull.hpp"
#include "tambrelo/dsp/periodic/frames/grid.hpp"

namespace tambrelo::dsp {
namespace {

using test::contains;
using test::Rational;
using test::same_bits;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
const Enclosure fallback{-100, 100};

FrameCell constant(double c0) { return {{c0, 0, 0, 0, 0, 0, 0, 0}}; }

// Cell k holds the constant 10 + k, so a hull shows which cells it took.
std::vector<FrameCell> numbered(std::size_t n) {
  std::vector<FrameCell> cells;
  for (std::size_t k = 0; k < n; ++k) {
    cells.push_back(constant(10.0 + static_cast<double>(k)));
  }
  return cells;
}

// The hull spans cells lo … hi of a numbered frame.
::testing::AssertionResult spans(const std::optional<Enclosure>& e, double lo, double hi) {
  if (!e) {
    return ::testing::AssertionFailure() << "no enclosure";
  }
  if (std::abs(e->lower - (10 + lo)) > 1e-12 || std::abs(e->upper - (10 + hi)) > 1e-12) {
    return ::testing::AssertionFailure() << "[" << e->lower << ", " << e->upper << "]";
  }
  return ::testing::AssertionSuccess();
}

TEST(FrameHullTest, CellsTouchedByTheInterval) {
  const auto four = numbered(4);
  const auto eight = numbered(8);
  // Cells 1 and 2, not the end point.
  EXPECT_TRUE(spans(frame_phase_enclosure(four, 0.3, 0.6), 1, 2));
  // Cell 3 and, reaching the period's end, cell 0 at 0; then [1, 1] in cell 0.
  EXPECT_TRUE(spans(frame_phase_enclosure(four, 0.9, 1.0), 0, 3));
  EXPECT_TRUE(spans(frame_cells_hull(four, 0.9, 1.0, 0), 0, 3));
  EXPECT_TRUE(spans(frame_cells_hull(four, 1.0, 1.0, 1), 0, 0));
  // A split interval takes the cells on both sides of the boundary.
  EXPECT_TRUE(spans(frame_phase_enclosure(eight, 0.8, 1.2), 0, 7));
  EXPECT_TRUE(spans(frame_phase_enclosure(eight, 2.9, 3.1), 0, 7));
  // Four cells are evaluated, five are not.
  EXPECT_TRUE(spans(frame_phase_enclosure(eight, 0.1, 0.45), 0, 3));
  EXPECT_FALSE(frame_phase_enclosure(eight, 0.1, 0.6));
  // Each piece of a split interval counts its own cells.
  EXPECT_TRUE(spans(frame_phase_enclosure(eight, 0.7, 1.3), 0, 7));
  EXPECT_FALSE(frame_phase_enclosure(eight, 0.3, 1.3));
  EXPECT_FALSE(frame_phase_enclosure(eight, 0.7, 1.7));
  // Only the phase within the period counts.
  const std::vector<FrameCell> wave = {{{0.5, -1, 2, 0.25, 0, -0.5, 0, 0.125}}, {{1, 0, -3, 0, 1, 0, 0, 0}}};
  const auto shifted = frame_phase_enclosure(wave, 3.25, 3.5);
  const auto base = frame_phase_enclosure(wave, 0.25, 0.5);
  ASSERT_TRUE(shifted && base);
  EXPECT_TRUE(same_bits(*shifted, *base));
}

TEST(FrameHullTest, OneCellFrameIncludesItsValueAtZeroAtThePeriodsEnd) {
  const std::vector<FrameCell> ramp = {{{0, 1, 0, 0, 0, 0, 0, 0}}};  // p(u) = u
  const auto inside = frame_phase_enclosure(ramp, 0.5, 0.75);
  ASSERT_TRUE(inside);
  EXPECT_NEAR(inside->lower, 0.5, 1e-12);
  EXPECT_NEAR(inside->upper, 0.75, 1e-12);
  const auto to_end = frame_phase_enclosure(ramp, 0.5, 1.0);
  ASSERT_TRUE(to_end);
  EXPECT_LE(to_end->lower, 0.0);
  EXPECT_GE(to_end->upper, 1.0);
}

TEST(FrameHullTest, FallbackAndInvertedIntervals) {
  const FrameGrid grid{{numbered(8), numbered(4), numbered(2)}};
  EXPECT_TRUE(same_bits(grid.enclosure_or(0, 0.1, 0.6, fallback), fallback));
  EXPECT_TRUE(same_bits(grid.enclosure_or(0, 0.5, 2.5, fallback), fallback));
  EXPECT_TRUE(same_bits(grid.enclosure_or(0, nan, 0.5, fallback), fallback));
  EXPECT_TRUE(same_bits(grid.enclosure_or(0, 0.25, nan, fallback), fallback));
  EXPECT_TRUE(same_bits(grid.enclosure_or(1, 0.25, std::numeric_limits<double>::infinity(), fallback), fallback));
  EXPECT_TRUE(spans(grid.enclosure_or(1, 0.3, 0.6, fallback), 1, 2));
  // Inverted within one period: the whole period for N <= 4, the fallback beyond.
  EXPECT_TRUE(spans(grid.enclosure_or(1, 0.6, 0.3, fallback), 0, 3));
  EXPECT_TRUE(spans(grid.enclosure_or(2, 0.6, 0.3, fallback), 0, 1));
  EXPECT_TRUE(same_bits(grid.enclosure_or(0, 0.6, 0.3, fallback), fallback));
}

TEST(FrameHullDeathTest, BadIndexOrEmptyFrameStops) {
  const FrameGrid grid{{numbered(4), {}}};
  EXPECT_DEATH(grid.enclosure_or(2, 0.1, 0.2, fallback), "frame index out of bounds");
  EXPECT_DEATH(grid.enclosure_or(1, 0.1, 0.2, fallback), "frame without cells");
  EXPECT_DEATH(frame_cells_hull({}, 0.1, 0.2, 0), "frame without cells");
}

TEST(FrameHullTest, CellPolynomialEnclosure) {
  const FrameCell cell{{1, 2, 3, 0, 0, 0, 0, 0}};  // 1 + 2u + 3u²
  const Enclosure e = cell_poly7_enclosure(cell, 0.5, 1);
  EXPECT_TRUE(contains(e, Rational(2.75)));
  EXPECT_TRUE(contains(e, Rational(6)));
  EXPECT_LT(e.upper - e.lower, 3.25 + 1e-12);
  const Enclosure with_nan = cell_poly7_enclosure({{1, nan, 0, 0, 0, 0, 0, 0}}, 0, 1);
  EXPECT_TRUE(same_bits(with_nan, Enclosure::entire()));
}

// The waveform's exact value at phase t: cell floor(N·t) at N·t − k.
Rational exact_wave(const std::vector<FrameCell>& frame, double t) {
  const double phase = t - std::floor(t);
  const Rational position = Rational(static_cast<double>(frame.size())) * Rational(phase);
  std::size_t k = static_cast<std::size_t>(std::floor(static_cast<double>(frame.size()) * phase));
  k = std::min(k, frame.size() - 1);
  // Rounding of N·phase can pick the neighbour; the polynomial pieces join.
  while (k > 0 && position.compare(static_cast<double>(k)) < 0) {
    --k;
  }
  while (k + 1 < frame.size() && position.compare(static_cast<double>(k + 1)) >= 0) {
    ++k;
  }
  const test::Poly p = test::compose_affine(frame[k].coefficients, Rational(), Rational(1, 1));
  return test::evaluate(p, position - Rational(static_cast<double>(k)));
}

// A smooth periodic waveform as N cells: the Taylor pieces of sin 2πt would
// not join exactly, so each cell is the exact re-expansion of one global
// polynomial of the period, w(t) = t²(1 − t)² (zero with zero slope at both
// ends).
std::vector<FrameCell> smooth_frame(std::size_t n) {
  std::vector<FrameCell> cells;
  for (std::size_t k = 0; k < n; ++k) {
    const Rational h(1, n);
    const Rational a = Rational(static_cast<long>(k), n);
    // t = a + h·u
    const test::Poly t = test::linear(a, h);
    const test::Poly one_minus = test::linear(Rational(1, 1) - a, Rational() - h);
    const test::Poly w = t * t * one_minus * one_minus;
    FrameCell cell{};
    for (std::size_t j = 0; j < 8; ++j) {
      cell.coefficients[j] = j < w.size() ? w[j].approx() : 0.0;
    }
    cells.push_back(cell);
  }
  return cells;
}

TEST(FrameHullRigourTest, ContainsTheWaveformAtManyPhases) {
  std::mt19937_64 rng(0x5eed'0112);
  std::uniform_real_distribution<double> unit(0, 1);
  int enclosed = 0;
  for (std::size_t n : {1u, 2u, 4u, 7u, 16u}) {
    const auto frame = smooth_frame(n);
    // Random coefficients too: the pieces need not join for containment.
    std::vector<FrameCell> rough(n);
    for (auto& cell : rough) {
      for (double& c : cell.coefficients) {
        c = 4 * unit(rng) - 2;
      }
    }
    for (int i = 0; i < 300; ++i) {
      const double period = std::floor(8 * unit(rng)) - 4;
      const double t0 = period + unit(rng);
      const double t1 = t0 + unit(rng) * (i % 3 == 0 ? 1.0 : 4.0 / static_cast<double>(n));
      const std::vector<FrameCell>* both[] = {&frame, &rough};
      for (const auto* f : both) {
        const auto e = frame_phase_enclosure(*f, t0, t1);
        if (!e) {
          continue;
        }
        ++enclosed;
        for (int j = 0; j < 8; ++j) {
          const double t = j == 0 ? t0 : (j == 1 ? t1 : t0 + (t1 - t0) * unit(rng));
          ASSERT_TRUE(contains(*e, exact_wave(*f, t))) << "N " << n << " [" << t0 << ", " << t1 << "] at " << t;
        }
      }
    }
  }
  EXPECT_GT(enclosed, 1500);
}

}  // namespace
}  // namespace tambrelo::dsp
