/*
 * Drives the affine carrier over one trajectory and compares the moments it returns with
 * high-precision references. A test picks a geometry, bound with its source cells or made by
 * without_views, and hands it to run_carrier, which fills a CarrierRun owned by the caller. The
 * MixtureIntegral in its outcome then goes to expect_reference, which rebuilds the waveform from
 * the source cells whichever geometry was integrated, or to same_integral, which compares two
 * results directly.
 */
#pragma once
// One carrier run over a steady trajectory, with everything the integration
// entry would hold for it (prepared trajectory, anchors, amplitude slots), and
// the geometry without frame views that forces the harmonic path.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "../wavetable/wavetable_fixtures.hpp"
#include "support/enclosure_expect.hpp"
#include "support/wavetable_oracle.hpp"
#include "tambrelo/synth/phase_reconstruction/affine_carrier.hpp"
#include "tambrelo/synth/phase_reconstruction/integration_context.hpp"
#include "tambrelo/synth/wavetable/wavetable_mixture.hpp"

namespace tambrelo::reconstruction::test_carrier {

// The default equals the 3.75e-7 that the seeded slow test passes to expect_reference, so radii
// are held to the tolerance the run was given; change both together.
inline IntegrationLimits moment_source_limits(double tolerance = 3.75e-7) {
  return {tolerance, 0.25, 4096, 4096, 64, 32};
}

// The same table without its source cells: no frame views, so the reader declines.
inline WavetableGeometry without_views(const test_tables::BuiltWavetable& built) {
  // Clearing source on a copy leaves built intact, and expect_reference still needs the cells it
  // holds.
  MipTable copy = *built.geometry.table;
  copy.source = nullptr;
  UnboundWavetableGeometry unbound = built.geometry;
  unbound.table = SharedBlock<MipTable>(std::make_shared<const MipTable>(std::move(copy)));
  auto geometry = WavetableGeometry::bind_rate(unbound, std::nullopt);
  // ASSERT macros need a void function, so a failed bind is recorded and then aborts: there is no
  // geometry to return.
  if (!geometry) {
    ADD_FAILURE() << "binding failed";
    std::abort();
  }
  return std::move(*geometry);
}

struct CarrierRun {
  std::optional<PreparedTrajectory> prepared;
  std::optional<TrajectoryAnchors> anchors;
  // A filled product cell keeps its first value and run_carrier does not reset these, so another
  // trajectory needs a new CarrierRun.
  ValueProducts slots;
  std::optional<MixtureOutcome> outcome;
};

// Runs the carrier as the integration entry will: prepare, anchor, integrate.
inline void run_carrier(CarrierRun& run, const WavetableGeometry& geometry, const PhaseTrajectory& trajectory,
                        const IntegrationLimits& limits, std::size_t first, std::size_t end, PhaseMixtureWork& work) {
  run.prepared = prepare_trajectory(trajectory);
  ASSERT_TRUE(run.prepared);
  run.anchors = build_trajectory_anchors(*run.prepared);
  ASSERT_TRUE(run.anchors);
  const IntegrationContext context{geometry, *IntegrationSettings::make(limits), &*run.anchors, &run.slots};
  run.outcome = integrate_affine_carrier(context, trajectory, first, end, work);
}

inline WavetableMixture point_mixture(const WavetableGeometry& g, double position, double hz) {
  return select_wavetable_mixture(g, position, position, hz, hz, hz, hz, 1, position, 1, hz);
}

// Every checked sub-interval holds the MPFR reference of the cells' waveform.
inline void expect_reference(const test_tables::BuiltWavetable& built, const MixtureIntegral& integral,
                             const PhaseTrajectory& trajectory, double tolerance,
                             const std::vector<std::size_t>& checked, const char* what) {
  const WavetableGeometry g = test_tables::bound(built);
  // One node stands for the whole trajectory: its amplitude, position and frequency are taken as
  // constant, and only the phase moves, by trajectory.advance. A trajectory with moving controls
  // would not match this reference.
  const TrajectoryNode& node = trajectory.nodes[9];
  const WavetableMixture mixture = point_mixture(g, node.position, node.frequency);
  std::vector<tambrelo::test::ReferenceTerm> terms;
  for (std::size_t i = 0; i < mixture.count; ++i) {
    const MixtureTerm& t = mixture.terms[i];
    const Enclosure w =
        Enclosure::mul_exact_zero(Enclosure::mul_exact_zero(Enclosure::point(node.amplitude), t.frame_weight.intercept),
                                  t.level_weight.intercept);
    // The oracle takes a plain double, so the weight enclosure is reduced to its midpoint, for
    // example [0.5, 0.75] to 0.625.
    terms.push_back({g.table->source->views(t.level)[t.frame].cells, 0.5 * w.lower + 0.5 * w.upper});
  }
  tambrelo::test::MpVector exact(8, tambrelo::test::kOracleBits);
  for (std::size_t j = 0; j < 32; ++j) {
    ASSERT_EQ(integral.intervals[j].panels, 1u) << what;
    // A very wide enclosure would hold any reference, so the radius bound is what gives the
    // containment check below its force. Both checks here cover all 32 sub-intervals, even when
    // checked lists fewer.
    for (double r : integral.intervals[j].radii) ASSERT_LE(r, tolerance) << what;
  }
  for (const std::size_t j : checked) {
    tambrelo::test::reference_moments(exact, terms, node.phase, trajectory.advance, j);
    for (std::size_t k = 0; k < 8; ++k) {
      const Enclosure m = integral.intervals[j].moments[k];
      ASSERT_TRUE(tambrelo::test::holds(m, exact[k]))
          << what << ": sub-interval " << j << " moment " << k << " [" << m.lower << ", " << m.upper << "] exact "
          << mpfr_get_d(exact[k], MPFR_RNDN);
    }
  }
}

// Radii are not compared, so two integrals that differ only there count as the same.
inline bool same_integral(const MixtureIntegral& a, const MixtureIntegral& b) {
  if (a.candidate_panels != b.candidate_panels) return false;
  for (std::size_t j = 0; j < 32; ++j) {
    if (a.intervals[j].panels != b.intervals[j].panels) return false;
    for (std::size_t k = 0; k < 8; ++k) {
      if (!dsp::test::same_bits(a.intervals[j].moments[k], b.intervals[j].moments[k])) return false;
    }
  }
  return true;
}

}  // namespace tambrelo::reconstruction::test_carrier
