// Large seeded sets of the channel products and of the affine carrier against
// their exact references.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "carrier_check.hpp"
#include "channel_products_check.hpp"
#include "support/trajectory_generator.hpp"

namespace tambrelo::reconstruction {
namespace {

TEST(ChannelProductsSlow, ThousandsOfChannelsHoldTheExactResults) {
  test_products::expect_products_hold_exact(20260418, 1900);
}

// Random harmonic tables beside the sine, saw and morph; notes from 55 Hz to
// 4 kHz, phases with integer parts up to 2^20, amplitudes 0 to 4, on the reader
// path and forced onto the harmonic path; every sub-interval checked.
TEST(AffineCarrierSlow, SeededNotesHoldTheMomentReferenceInEverySubInterval) {
  std::mt19937_64 rng(120120);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_real_distribution<double> sym(-1.0, 1.0);
  std::vector<test_tables::BuiltWavetable> tables;
  tables.push_back(test_tables::build(test_tables::sine()));
  tables.push_back(test_tables::build(test_tables::saw()));
  tables.push_back(test_tables::build(test_tables::morph()));
  for (int r = 0; r < 3; ++r) {
    test::Harmonics h(1 + static_cast<std::size_t>(unit(rng) * 24.0));
    for (std::size_t z = 0; z < h.size(); ++z) h[z] = {sym(rng) / (1.0 + z), sym(rng) / (1.0 + z)};
    tables.push_back(test_tables::build({h}));
  }
  std::vector<std::size_t> every(32);
  for (std::size_t j = 0; j < 32; ++j) every[j] = j;
  const auto limits = test_carrier::moment_source_limits();
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const WavetableGeometry with_cells = test_tables::bound(tables[i]);
    const WavetableGeometry series_only = test_carrier::without_views(tables[i]);
    for (int note = 0; note < 12; ++note) {
      test::TrajectoryControls controls;
      controls.frequency = 55.0 * std::exp2(unit(rng) * std::log2(4000.0 / 55.0));
      controls.amplitude = note % 6 == 0 ? 0.0 : 4.0 * unit(rng);
      controls.position = unit(rng);
      controls.phase = std::floor(std::ldexp(unit(rng), 20)) + unit(rng);
      const PhaseTrajectory t = test::steady_trajectory(controls);
      for (const WavetableGeometry* g : {&with_cells, &series_only}) {
        const char* what = g == &with_cells ? "reader path" : "harmonic path";
        PhaseMixtureWork work;
        test_carrier::CarrierRun run;
        test_carrier::run_carrier(run, *g, t, limits, 0, 32, work);
        ASSERT_TRUE(std::holds_alternative<MixtureIntegral>(*run.outcome))
            << what << ", table " << i << ", " << controls.frequency << " Hz";
        test_carrier::expect_reference(tables[i], std::get<MixtureIntegral>(*run.outcome), t, 3.75e-7, every, what);
        EXPECT_EQ(work.boundary_panels, 0u) << what;
      }
    }
  }
}

}  // namespace
}  // namespace tambrelo::reconstruction
