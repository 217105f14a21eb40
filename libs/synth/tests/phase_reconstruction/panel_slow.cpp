// Large seeded sets of the panel stages against exact values: the panel
// weights, the panel Taylor series of every trajectory shape, the amplitude
// solve's remainder, the reader tables and readings, and completed candidates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "amplitude_check.hpp"
#include "completion_check.hpp"
#include "panel_oracle.hpp"
#include "panel_reader_check.hpp"
#include "support/trajectory_generator.hpp"
#include "tambrelo/synth/phase_reconstruction/simd_tier.hpp"

namespace tambrelo::reconstruction {
namespace {

// Each draw gives four panels, 2400 in all: a random one, one a single floating-point step wide,
// and one touching each end of the interval.
TEST(PanelSlow, WeightsHoldTheExactIntegralsOverManyPanels) {
  std::mt19937_64 rng(2048);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int n = 0; n < 600; ++n) {
    double b = unit(rng);
    double e = unit(rng);
    if (b > e) std::swap(b, e);
    test_panel::expect_weights_hold(b, e);
    // Stepping towards 2.0 makes e the next double above b, the narrowest panel that is not empty.
    test_panel::expect_weights_hold(b, std::nextafter(b, 2.0));
    test_panel::expect_weights_hold(0.0, e);
    test_panel::expect_weights_hold(b, 1.0);
  }
}

// Covers seven shapes with 30 seeds each, so 210 panels, each checked at one random point s in
// [−1, 1).
TEST(PanelSlow, TaylorSeriesHoldTheChannelsOfEveryShape) {
  using test::TrajectoryShape;
  std::mt19937_64 rng(131);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_real_distribution<double> sym(-1.0, 1.0);
  const WavetableFrame frame;
  for (const TrajectoryShape shape : {TrajectoryShape::Steady, TrajectoryShape::Vibrato, TrajectoryShape::AmplitudeRamp,
                                      TrajectoryShape::PositionSweep, TrajectoryShape::FrequencySweep,
                                      TrajectoryShape::ModifiedNode, TrajectoryShape::LargePhase}) {
    for (std::uint64_t seed = 200; seed < 230; ++seed) {
      const auto prepared = prepare_trajectory(test::seeded_trajectory(shape, seed));
      ASSERT_TRUE(prepared);
      const auto anchors = build_trajectory_anchors(*prepared);
      ASSERT_TRUE(anchors);
      ControlTables tables{};
      const ValidatedControls controls =
          ValidatedControls::build(*anchors, nullptr, frame, seed % 2 == 0 && table_features().avx2, tables);
      // The interval, the bounds and the later point s share one generator, so adding or moving a
      // draw changes all the cases after it.
      const std::size_t i = rng() % 32;
      double b = unit(rng);
      double e = unit(rng);
      if (b > e) std::swap(b, e);
      const auto p = prepare_panel_taylor(controls, i, b, e, bernstein_panel_weights(b, e));
      ASSERT_TRUE(p);
      SCOPED_TRACE(testing::Message() << "shape " << int(shape) << " seed " << seed);
      test_panel::expect_series_hold(*p, *anchors, sym(rng));
    }
  }
}

// The counts are floors on coverage. Without them a change that sent nearly every case down one
// path would leave the other almost untested while the test still passed.
TEST(PanelSlow, AmplitudeRemaindersHoldOnBothPaths) {
  const test_amplitude::PathCounts paths = test_amplitude::expect_remainders_hold(2323, 150);
  EXPECT_GT(paths.majorant, 40);
  EXPECT_GT(paths.cauchy, 150);
}

// Same checks as the quick tests with other seeds and larger sets: 60 table panels instead of 12,
// and 150 readings instead of 8.
TEST(PanelSlow, ReaderTablesAndReadingsHoldTheExactIntegrals) {
  test_reader::expect_tables_hold(1421, 60);
  test_reader::expect_readings_hold(51, 150);
}

// The bounds are checked inside the helper. The count returned here makes sure that at least 100
// completions finish without the fallback; it is printed first so that a drift is visible even
// while the test passes.
TEST(PanelSlow, CompletedCandidatesHoldTheExactIntegrals) {
  const int anchored = test_completion::expect_contributions_hold(1400, 48);
  std::printf("anchored completions without a fallback: %d of 1152\n", anchored);
  EXPECT_GE(anchored, 100);
}

}  // namespace
}  // namespace tambrelo::reconstruction
