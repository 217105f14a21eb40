/*
 * Checks that the interval versions of the decimator and the prefilter enclose the true result,
 * using exact MPFR sums and the plain double path as references. The filters carry history, so the
 * compared paths start from fresh state and take the same blocks in the same order. Decimator
 * calls advance the state they are given, while the prefilter returns its next states for the
 * caller to store. Further tests cover the alignment step, the table values, and failures, which
 * must name the first bad lane or interval.
 */
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "exact_chain.hpp"
#include "support/mpfr_real.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/synth/phase_reconstruction/decimation_bounds.hpp"
#include "tambrelo/synth/phase_reconstruction/decimator.hpp"
#include "tambrelo/synth/phase_reconstruction/prefilter.hpp"
#include "tier_members.hpp"

namespace tambrelo::reconstruction {
namespace {

using dsp::test::holds;
using test::ExactChain;
using test::kExact;
using test::same_bytes;

constexpr double kInf = std::numeric_limits<double>::infinity();
// Intervals of zero width, so whatever width the output has comes from rounding inside the chain
// and not from the input.
std::array<Enclosure, 32> points(const std::array<double, 32>& x) {
  std::array<Enclosure, 32> e{};
  for (std::size_t i = 0; i < 32; ++i) e[i] = {x[i], x[i]};
  return e;
}

TEST(DecimateBounds, PointBlocksHoldTheExactOutputOfTheChain) {
  const DecimatorKernels k = DecimatorKernels::design();
  struct Kind {
    const char* name;
    double scale;
    bool cancelling;
    double ulp;     // of the output's scale
    double widest;  // in those ulps
  };
  // Subnormal outputs have a fixed step, 2^-1074, and each outward rounding in
  // the chain adds at least one: there the width counts the chain's steps.
  const Kind kinds[] = {{"unit", 1.0, false, 0x1p-52, 64.0},
                        {"near-cancelling", 1.0, true, 0x1p-52, 64.0},
                        {"subnormal", 1e-310, false, 0x1p-1074, 2048.0}};
  // Each kind gets fresh state in all three chains. They then take the same 300 blocks in step,
  // since an output depends on earlier blocks as well as the current one.
  for (const Kind& kind : kinds) {
    ExactChain exact(k);
    DecimatorBoundsState bounds;
    DecimatorState point;
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    // At the chain's own precision the reference is copied out without rounding, so holds()
    // compares against the exact value.
    dsp::test::MpReal y(kExact);
    double widest = 0.0;
    for (int sample = 0; sample < 300; ++sample) {
      std::array<double, 32> x{};
      for (std::size_t i = 0; i < 32; ++i) {
        // Alternating near-equal values make the filter cancel.
        x[i] = kind.cancelling ? (i % 2 ? 1.0 : -1.0) * (1.0 + 1e-12 * d(rng)) : d(rng) * kind.scale;
      }
      exact.step(x, y.get());
      const auto e = decimate_bounds(bounds, k, points(x));
      ASSERT_TRUE(e.has_value()) << kind.name;
      // A broken step would spoil the later ones through the shared history, so the test stops at
      // the first miss.
      ASSERT_TRUE(holds(*e, y.get())) << kind.name << " sample " << sample;
      const auto p = decimate32(point, k, x);
      ASSERT_TRUE(p.has_value());
      // The rounded double output is a different number from the exact one and needs its own check
      // against the enclosure.
      EXPECT_TRUE(e->lower <= *p && *p <= e->upper) << kind.name;
      // Containment alone would also pass for uselessly wide intervals, so the width is capped
      // too. For the unit kind, 64 steps of 2^-52 allow about 1.4e-14.
      widest = std::max(widest, (e->upper - e->lower) / kind.ulp);
    }
    std::printf("%s blocks: widest enclosure %.1f ulps of the output's scale\n", kind.name, widest);
    EXPECT_LE(widest, kind.widest) << kind.name;
  }
}

// Wide intervals must cover every choice of points inside them. The enclosures are computed once
// and four random selections are run against them.
TEST(DecimateBounds, WideInputsHoldTheOutputsOfInnerPoints) {
  const DecimatorKernels k = DecimatorKernels::design();
  std::mt19937_64 rng(4);
  std::uniform_real_distribution<double> d(-1.0, 1.0), u(0.0, 1.0);
  std::vector<std::array<Enclosure, 32>> blocks(200);
  for (auto& b : blocks)
    for (auto& e : b) {
      // Midpoints lie in [-1, 1] and radii stay below 0.01, so an interval is at most about 0.02
      // wide.
      const double m = d(rng), r = 0.01 * u(rng);
      e = {m - r, m + r};
    }
  DecimatorBoundsState bounds;
  std::vector<Enclosure> out;
  out.reserve(blocks.size());
  for (const auto& b : blocks) out.push_back(*decimate_bounds(bounds, k, b));
  for (int trial = 0; trial < 4; ++trial) {
    // The point chain restarts for each trial because the bounds were computed from an empty
    // history. State left from the previous trial would belong to other inputs.
    DecimatorState point;
    for (std::size_t s = 0; s < blocks.size(); ++s) {
      std::array<double, 32> x{};
      for (std::size_t i = 0; i < 32; ++i)
        x[i] = blocks[s][i].lower + u(rng) * (blocks[s][i].upper - blocks[s][i].lower);
      const double y = *decimate32(point, k, x);
      ASSERT_TRUE(out[s].lower <= y && y <= out[s].upper) << s;
    }
  }
}

// Rounding outward must not touch exact zeros. If one step widened them, the width would enter the
// history and silence would no longer give [0, 0].
TEST(DecimateBounds, ZerosStayExactAndBadFramesFailWithTheirLane) {
  const DecimatorKernels k = DecimatorKernels::design();
  DecimatorBoundsState state;
  std::array<Enclosure, 32> zeros{};
  {
    tambrelo::test::RealtimeGuard guard;
    for (int i = 0; i < 100; ++i) {
      const auto e = decimate_bounds(state, k, zeros);
      ASSERT_TRUE(e.has_value());
      ASSERT_EQ(e->lower, 0.0);
      ASSERT_EQ(e->upper, 0.0);
    }
    EXPECT_EQ(guard.allocations(), 0u);
  }
  // Two lanes are made bad, 7 and 9, and the lower one is reported. The byte comparison shows that
  // a refused block does not advance the rings or their positions.
  const DecimatorBoundsState before = state;
  std::array<Enclosure, 32> bad = zeros;
  bad[7] = {0.5, kInf};
  bad[9] = {-kInf, 0.0};
  EXPECT_EQ(decimate_bounds(state, k, bad).error(), (PhaseReturnFailure{PhaseReturnStage::Input, 7}));
  EXPECT_TRUE(same_bytes(state, before));
}

// The 28 kept values come first and the first 4 new ones fill up the block of 32. The remaining 28
// new values become the next history, so value 4 moves to its slot 0 and value 31 to slot 27,
// where its lower bound is 30.
TEST(PrepareDecimatorStep, AlignsTheBlocksAndChecksValuesFirst) {
  DenseAlignmentHistory history;
  for (std::size_t i = 0; i < 28; ++i) {
    history.values[i] = 100.0 + static_cast<double>(i);
    history.frames[i] = {history.values[i], history.values[i]};
  }
  std::array<double, 32> values{};
  std::array<Enclosure, 32> frames{};
  for (std::size_t i = 0; i < 32; ++i) {
    values[i] = static_cast<double>(i);
    frames[i] = {values[i] - 1.0, values[i] + 1.0};
  }
  const auto step = prepare_decimator_step(history, values, frames);
  ASSERT_TRUE(step.has_value());
  EXPECT_EQ(step->point_input[27], 127.0);
  EXPECT_EQ(step->point_input[28], 0.0);
  EXPECT_EQ(step->point_input[31], 3.0);
  EXPECT_EQ(step->bounds_input[31].upper, 4.0);
  EXPECT_EQ(step->next_history.values[0], 4.0);
  EXPECT_EQ(step->next_history.frames[27].lower, 30.0);

  using Input = DecimatorStepFailure::Input;
  // The lane reported is the index in the new frames, 2, and not its position in the aligned
  // block, which would be 30.
  frames[2] = {0.0, kInf};
  EXPECT_EQ(prepare_decimator_step(history, values, frames).error(),
            (DecimatorStepFailure{Input::IntervalFrames, {PhaseReturnStage::Input, 2}}));
  // The frame at lane 2 is still bad, yet the NaN at lane 20 is the one reported: the point values
  // are checked in full before the interval frames.
  values[20] = std::nan("");
  EXPECT_EQ(prepare_decimator_step(history, values, frames).error(),
            (DecimatorStepFailure{Input::PointValues, {PhaseReturnStage::Input, 20}}));
}

TEST(PrefilterTables, NumeratorsAndMatricesHoldTheirChecks) {
  const BsplineNumerators n = bspline7_numerators();
  const std::int64_t row3[8] = {2416, 2416, 2336, 2176, 1952, 1696, 1436, 1191};
  for (int j = 0; j < 8; ++j) {
    EXPECT_EQ(n[3][j], row3[j]);
    EXPECT_EQ(n[0][j], j == 0 ? 1 : 0);
    EXPECT_EQ(n[7][j], j == 7 ? 1 : 0);
    // Each column sums to 5040, so after the division its eight weights add up to one.
    std::int64_t column = 0;
    for (int i = 0; i < 8; ++i) column += n[i][j];
    EXPECT_EQ(column, 5040);
  }
  const auto block = PrefilterTables::build(std::nullopt);
  // The matrix is stored by rows, so entry 8 * 3 + 0 is row 3, column 0.
  EXPECT_EQ(block->bspline7_matrix_f64[8 * 3 + 0], 2416.0 / 5040.0);
  // A zero numerator keeps an exact zero enclosure. 1/5040 has no exact double, so its enclosure
  // takes one step to each side of the rounded quotient.
  EXPECT_EQ(block->bspline7_matrix_enclosures[1].lower, 0.0);
  EXPECT_EQ(block->bspline7_matrix_enclosures[1].upper, 0.0);
  const double q = 1.0 / 5040.0;
  EXPECT_EQ(block->bspline7_matrix_enclosures[0].lower, std::nextafter(q, 0.0));
  EXPECT_EQ(block->bspline7_matrix_enclosures[0].upper, std::nextafter(q, 1.0));
  EXPECT_EQ(block->avx2, cpu_features().avx2);
}

// Moments and midpoints carry the same value, so the bounds path and the point path filter the
// same signal.
std::array<IntervalMoments, 32> ones() {
  std::array<IntervalMoments, 32> in{};
  for (auto& iv : in) {
    iv.moments.fill({1.0, 1.0});
    iv.midpoints.fill(1.0);
  }
  return in;
}

TEST(Prefilter, OnesReachEightAfterEightIntervalsAndTheBoundsHoldTheExactSum) {
  const auto tables = PrefilterTables::build(std::nullopt);
  PrefilterState point;
  PrefilterBoundsState bounds;
  const auto in = ones();
  const auto block = Prefilter::apply(*tables, point, bounds, in);
  ASSERT_TRUE(block.has_value());
  for (std::size_t n = 0; n < 32; ++n) {
    // Exactly Σ over the rows reached so far of the row sums (numerators / 5040).
    const BsplineNumerators num = bspline7_numerators();
    std::int64_t exact = 0;
    // Interval n has reached only rows 0 to min(n, 7). The first output is therefore 1/5040, and
    // from n = 7 on all eight columns count in full: 8 × 5040 / 5040 = 8.
    for (std::size_t d = 0; d <= std::min<std::size_t>(n, 7); ++d)
      for (int j = 0; j < 8; ++j) exact += num[d][j];
    dsp::test::MpReal v(256);
    mpfr_set_si(v.get(), exact, MPFR_RNDN);
    mpfr_div_ui(v.get(), v.get(), 5040, MPFR_RNDN);
    EXPECT_TRUE(holds(block->bounds[n], v.get())) << n;
    if (n >= 7) {
      EXPECT_NEAR(block->values[n], 8.0, 1e-14) << n;
    }
  }
  // 32 intervals go round the eight rows exactly four times, so both positions return to 0.
  EXPECT_EQ(block->next_state.next, 0u);
  EXPECT_EQ(block->next_bounds_state.next, 0u);
  EXPECT_EQ(block->next_bounds_state.slots[3][0].lower, 1.0);
}

TEST(Prefilter, RandomBlocksHoldTheExactMix) {
  const auto tables = PrefilterTables::build(std::nullopt);
  std::mt19937_64 rng(8);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  PrefilterState point;
  PrefilterBoundsState bounds;
  // Keeps the midpoints of every round, because the first seven outputs of a block also mix
  // intervals from the block before it.
  std::vector<std::array<double, 8>> all;
  for (int round = 0; round < 4; ++round) {
    std::array<IntervalMoments, 32> in{};
    for (auto& iv : in) {
      for (std::size_t j = 0; j < 8; ++j) {
        iv.midpoints[j] = d(rng);
        iv.moments[j] = {iv.midpoints[j], iv.midpoints[j]};
      }
      all.push_back(iv.midpoints);
    }
    const auto block = Prefilter::apply(*tables, point, bounds, in);
    ASSERT_TRUE(block.has_value());
    dsp::test::MpReal sum(kExact);
    for (std::size_t n = 0; n < 32; ++n) {
      // The current block is the last 32 entries. In round 1, n = 0 maps to index 32, and the mix
      // reaches back to index 25.
      test::exact_prefilter_mix(all, all.size() - 32 + n, sum.get());
      ASSERT_TRUE(holds(block->bounds[n], sum.get())) << round << " " << n;
    }
    // apply() leaves its input states alone, so both must be stored here. Storing just one would
    // leave the two paths with different histories.
    point = block->next_state;
    bounds = block->next_bounds_state;
  }
}

TEST(Prefilter, FailuresLeaveBothHistoriesAsTheyWere) {
  const auto tables = PrefilterTables::build(std::nullopt);
  PrefilterState point;
  PrefilterBoundsState bounds;
  auto in = ones();
  // The NaN sits in a midpoint while the moments stay finite, so the failure comes from the point
  // path, at interval 5.
  in[5].midpoints[3] = std::nan("");
  const PrefilterState point_before = point;
  EXPECT_EQ(Prefilter::apply(*tables, point, bounds, in).error(), (PrefilterFailure{PrefilterFailure::Path::Point, 5}));
  EXPECT_TRUE(same_bytes(point, point_before));

  in = ones();
  // The input is good again, but the two histories now disagree about their position. That is
  // refused at interval 0 on the bounds path.
  bounds.next = 3;
  EXPECT_EQ(Prefilter::apply(*tables, point, bounds, in).error(),
            (PrefilterFailure{PrefilterFailure::Path::Bounds, 0}));

  // The position has to be restored first, or the mismatch would be reported before the bad moment
  // in interval 9 is reached.
  bounds.next = 0;
  in[9].moments[2] = {0.0, kInf};
  EXPECT_EQ(Prefilter::apply(*tables, point, bounds, in).error(),
            (PrefilterFailure{PrefilterFailure::Path::Bounds, 9}));
}

}  // namespace
}  // namespace tambrelo::reconstruction
