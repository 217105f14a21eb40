#pragma once
// Moving output intervals through the integration entry against the MPFR
// reference: seeded vibrato of several depths and rates, tremolo ramping down
// to 0, position sweeps across the morph's frames and frequency sweeps through
// the saw's crossfades, each with its phase reduced as the road driver
// reduces it. Shared by the unit and slow tests.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "../wavetable/wavetable_fixtures.hpp"
#include "moving_reference.hpp"
#include "support/trajectory_generator.hpp"
#include "tambrelo/synth/phase_reconstruction/phase_mixture_integration.hpp"

namespace tambrelo::reconstruction::test_moving {

using tambrelo::test::TrajectoryShape;

// Of the thousand seeded cases the unit tests run the first, the slow tests the rest.
inline constexpr std::uint64_t kUnitCases = 200;
inline constexpr std::uint64_t kAllCases = 1000;

// The moment source's settings.
inline constexpr IntegrationLimits kSourceLimits{3.75e-7, 0.25, 4096, 4096, 64, 32};

struct Tables {
  test_tables::BuiltWavetable saw_built = test_tables::build(test_tables::saw());
  test_tables::BuiltWavetable morph_built = test_tables::build(test_tables::morph());
  WavetableGeometry saw = test_tables::bound(saw_built);
  WavetableGeometry morph = test_tables::bound(morph_built);
};

inline const Tables& tables() {
  static const Tables t;
  return t;
}

// Node 9's whole turns taken off every node, as the driver does.
inline PhaseTrajectory reduced(PhaseTrajectory t) {
  const double turns = std::floor(t.nodes[kIntervalStartNode].phase);
  for (TrajectoryNode& node : t.nodes) node.phase -= turns;
  return t;
}

struct MovingCase {
  const WavetableGeometry* geometry;
  PhaseTrajectory trajectory;
};

// Case `seed` of the seeded families, in turn: vibrato, tremolo, position
// sweep, frequency sweep.
inline MovingCase moving_case(std::uint64_t seed) {
  std::mt19937_64 rng(seed * 0x9e3779b97f4a7c15ull + 1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const Tables& t = tables();
  tambrelo::test::TrajectoryControls c;
  c.frequency = 55.0 * std::exp2(unit(rng) * std::log2(4000.0 / 55.0));
  c.amplitude = 0.05 + 2.0 * unit(rng);
  c.position = unit(rng);
  c.phase = 64.0 * unit(rng);
  switch (seed % 4) {
    case 0: {
      // Depths of 0.1 % to 6 %, rates of 0.5 to 12 Hz and far faster.
      const double depth = std::exp2(-10.0 + 6.0 * unit(rng));
      const double hz = seed % 8 == 0 ? 200.0 * unit(rng) : 0.5 + 11.5 * unit(rng);
      return {&t.saw, reduced(tambrelo::test::sampled_trajectory(TrajectoryShape::Vibrato, c, depth, hz / 48000.0))};
    }
    case 1: {
      // A ramp that reaches 0 at node 19, at the interval's end or inside it.
      const double depths[] = {-1.0, -10.0, -20.0 * (0.5 + unit(rng)), -0.1};
      return {&t.saw, reduced(tambrelo::test::sampled_trajectory(TrajectoryShape::AmplitudeRamp, c,
                                                                 depths[(seed / 4) % 4], 0.0))};
    }
    case 2: {
      // Through a frame point of the morph inside the interval.
      const double depth = 0.02 + 0.5 * unit(rng);
      c.position = 0.25 * static_cast<double>(1 + (seed / 4) % 3) - depth / 20.0 * unit(rng);
      return {&t.morph, reduced(tambrelo::test::sampled_trajectory(TrajectoryShape::PositionSweep, c, depth, 0.0))};
    }
    default: {
      // From inside a level's crossfade, up or down by up to 1/20 octave per sample.
      const WavetableBandEntry& band = t.saw.bands[1 + (seed / 4) % 4];
      c.frequency = band.crossfade_start + band.crossfade_width * unit(rng);
      const double depth = (unit(rng) - 0.5) * 0.1;
      return {&t.saw, reduced(tambrelo::test::sampled_trajectory(TrajectoryShape::FrequencySweep, c, depth, 0.0))};
    }
  }
}

// The integral exists, every moment holds the reference with a radius within
// the tolerance, and the counters stay within their budgets. The counters.
inline PhaseMixtureWork expect_moving(std::uint64_t seed) {
  const MovingCase c = moving_case(seed);
  PhaseMixtureWork work;
  const auto out = integrate_phase_mixture(*IntegrationSettings::make(kSourceLimits), c.trajectory, *c.geometry, work);
  if (!out) {
    ADD_FAILURE() << "seed " << seed << ": " << debug(out.error());
    return work;
  }
  EXPECT_LE(work.candidate_panels, kSourceLimits.panel_budget) << "seed " << seed;
  EXPECT_LE(std::uint64_t{work.component_attempts} + work.reader_hull_calls, kSourceLimits.component_budget)
      << "seed " << seed;
  EXPECT_EQ(out->candidate_panels, work.candidate_panels) << "seed " << seed;
  MovingReference reference(*c.geometry, c.trajectory);
  MpVector exact(8, kBits);
  for (std::size_t j = 0; j < 32; ++j) {
    const IntervalMoments& m = out->intervals[j];
    reference.moments(j, exact);
    for (std::size_t k = 0; k < 8; ++k) {
      EXPECT_LE(m.radii[k], kSourceLimits.tolerance) << "seed " << seed << " interval " << j << " moment " << k;
      EXPECT_TRUE(dsp::test::holds(m.moments[k], exact[k]))
          << "seed " << seed << " interval " << j << " moment " << k << " [" << m.moments[k].lower << ", "
          << m.moments[k].upper << "] reference " << mpfr_get_d(exact[k], MPFR_RNDN);
    }
  }
  return work;
}

}  // namespace tambrelo::reconstruction::test_moving
