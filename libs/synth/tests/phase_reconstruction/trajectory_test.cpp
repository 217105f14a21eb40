// Phase trajectories: the fixed midpoint basis against exact rationals, the
// preparation's flags and error bounds, the channel polynomials and their
// allowances against the exact interpolants, and the cases that give none.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "midpoint_basis_oracle.hpp"
#include "support/enclosure_expect.hpp"
#include "support/realtime_guard.hpp"
#include "support/trajectory_generator.hpp"
#include "trajectory_check.hpp"

namespace tambrelo::reconstruction {
namespace {

using dsp::test::same_bits;
using test::TrajectoryShape;
using test_trajectory::expect_rigorous;
using test_trajectory::Q;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr Enclosure kZero{0.0, 0.0};

TEST(MidpointBasis, HoldsTheExactRationalCoefficients) {
  Q exact;
  for (std::size_t i = 0; i < 20; ++i) {
    const ChannelCoefficients& row = midpoint_basis_row(i);
    for (std::size_t k = 0; k < 20; ++k) {
      test_basis::exact_coefficient(i, k, exact.get());
      EXPECT_TRUE(test_basis::contains(row[k].lower, row[k].upper, exact.get())) << i << ", " << k;
      EXPECT_LT(row[k].upper - row[k].lower, 3e-13) << i << ", " << k;
      // Containment would also accept a wider table. Equality with the outward rounding of the
      // exact rational demands the tightest binary64 ends.
      const test_basis::Rounded rounded = test_basis::outward(exact.get());
      EXPECT_EQ(row[k].lower, rounded.lower) << i << ", " << k;
      EXPECT_EQ(row[k].upper, rounded.upper) << i << ", " << k;
    }
  }
  // Literal ranges check the table without the rational oracle. Node 9's polynomial is (1/2 − u)
  // times an even function, so its second coefficient is −2 times its first, and the top
  // coefficient of node 19 is 1/19!, about 8.22e-18.
  const auto inside = [](Enclosure e, double lo, double hi) { return lo <= e.lower && e.upper <= hi; };
  EXPECT_TRUE(inside(midpoint_basis_row(9)[0], 0.6209080226835739, 0.6209080226835854));
  EXPECT_TRUE(inside(midpoint_basis_row(9)[1], -1.2418160453671867, -1.2418160453671314));
  EXPECT_TRUE(inside(midpoint_basis_row(19)[19], 8.220635246624254e-18, 8.220635246624402e-18));
}

TEST(PhaseTrajectory, ConstantChannels) {
  PhaseTrajectory t = test::steady_trajectory({});
  for (std::size_t c = 1; c < 5; ++c) EXPECT_TRUE(PhaseTrajectory::channel_is_constant(t, c)) << c;
  // Channel 0 is the phase, which advances from node to node even under steady controls.
  EXPECT_FALSE(PhaseTrajectory::channel_is_constant(t, 0));
  for (TrajectoryNode& n : t.nodes) n.amplitude = 0.0;
  t.nodes[4].amplitude = -0.0;
  EXPECT_TRUE(PhaseTrajectory::channel_is_constant(t, 2));  // −0.0 equals 0.0
  // NaN is unequal even to itself, so twenty identical NaNs do not count as constant.
  for (TrajectoryNode& n : t.nodes) n.position = nan;
  EXPECT_FALSE(PhaseTrajectory::channel_is_constant(t, 3));
  // One node a single ulp away is enough to lose constancy.
  t.nodes[5].frequency = std::nextafter(t.nodes[5].frequency, inf);
  EXPECT_FALSE(PhaseTrajectory::channel_is_constant(t, 4));
}

TEST(PhaseTrajectory, SteadyControlsGiveALinearPhase) {
  const PhaseTrajectory t = test::steady_trajectory({48000.0, 440.0, 0.5, 0.25, 0.125, 0.0});
  test::RealtimeGuard guard;
  const auto prepared = prepare_trajectory(t);
  // The anchors are empty when the preparation is, so the one ASSERT on them below also covers the
  // uses of prepared. The guard is disarmed before the first expectation, which keeps the test
  // framework's own allocations out of the count.
  const auto anchors = prepared ? build_trajectory_anchors(*prepared) : std::nullopt;
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  ASSERT_TRUE(anchors);
  // A constant channel is read straight from a node and has no rounding, whereas the phase is a
  // rounded product and sum.
  EXPECT_GT(prepared->phase_error, 0.0);
  EXPECT_EQ(prepared->amplitude_error, 0.0);
  EXPECT_EQ(prepared->frequency_error, 0.0);
  EXPECT_EQ(prepared->position_error, 0.0);
  const ChannelPolynomial& phase = anchors->channels[0];
  EXPECT_EQ(phase.degree, 1u);
  // The polynomial is in u = t − 1/2, so its constant term is the phase half an advance after node
  // 9.
  const double half = t.advance * 0.5;
  EXPECT_TRUE(same_bits(phase.coefficients[0],
                        Enclosure::add(Enclosure::point(t.nodes[9].phase), dsp::round_outward(half, half))));
  EXPECT_TRUE(same_bits(phase.coefficients[1], Enclosure::point(t.advance)));
  for (std::size_t k = 2; k < 20; ++k) EXPECT_TRUE(same_bits(phase.coefficients[k], kZero)) << k;
  // This is the anchors' order; the node channels have position at 3 and frequency at 4.
  const double values[] = {0.5, 440.0, 0.25};  // amplitude, frequency, position
  for (std::size_t c = 1; c < 4; ++c) {
    EXPECT_EQ(anchors->channels[c].degree, 0u) << c;
    EXPECT_TRUE(same_bits(anchors->channels[c].coefficients[0], Enclosure::point(values[c - 1]))) << c;
  }
  expect_rigorous(t, "steady");
}

TEST(PhaseTrajectory, AnOffsetOfPiAddsHalfATurn) {
  test::TrajectoryControls controls;
  controls.phase = 0.25;
  const PhaseTrajectory plain = test::steady_trajectory(controls);
  controls.phase_offset = std::numbers::pi;
  const PhaseTrajectory raised = test::steady_trajectory(controls);
  const auto a = build_trajectory_anchors(*prepare_trajectory(plain));
  const auto b = build_trajectory_anchors(*prepare_trajectory(raised));
  ASSERT_TRUE(a && b);
  const Enclosure lifted = Enclosure::add(a->channels[0].coefficients[0], Enclosure{0.5, 0.5});
  const Enclosure got = b->channels[0].coefficients[0];
  // The two enclosures are rounded along different paths, so they are required to overlap, not to
  // be equal. The expected value is 0.25 + 0.5 turns plus half the advance.
  EXPECT_LE(got.lower, lifted.upper);
  EXPECT_GE(got.upper, lifted.lower);
  EXPECT_NEAR(got.lower, 0.75 + plain.advance / 2, 1e-15);
  expect_rigorous(raised, "offset of pi");
}

TEST(PhaseTrajectory, OneModifiedNodeTakesTheFullCardinalSum) {
  test::TrajectoryControls controls;
  const PhaseTrajectory t = test::sampled_trajectory(TrajectoryShape::ModifiedNode, controls, 0.25, 0.0);
  test::RealtimeGuard guard;
  const auto prepared = prepare_trajectory(t);
  const auto built = prepared ? build_trajectory_anchors(*prepared) : std::nullopt;
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  ASSERT_TRUE(prepared && built);
  EXPECT_FALSE(prepared->constant[2]);
  EXPECT_GT(prepared->amplitude_error, 0.0);
  const auto anchors = build_trajectory_anchors(*prepared);
  ASSERT_TRUE(anchors);
  // Changing one of twenty equal nodes adds a multiple of that node's cardinal polynomial, which
  // has degree 19. Channel 1 here is the amplitude, which is index 2 in the flags above.
  EXPECT_EQ(anchors->channels[1].degree, 19u);
  expect_rigorous(t, "modified node");
}

TEST(PhaseTrajectory, NonFiniteInputGivesNone) {
  const PhaseTrajectory steady = test::steady_trajectory({});
  // The first and last nodes, and node 9, from which a linear phase is measured.
  for (std::size_t node : {0u, 9u, 19u}) {
    for (std::size_t c = 0; c < 5; ++c) {
      PhaseTrajectory t = steady;
      double* fields[] = {&t.nodes[node].phase, &t.nodes[node].phase_offset, &t.nodes[node].amplitude,
                          &t.nodes[node].position, &t.nodes[node].frequency};
      *fields[c] = c % 2 == 0 ? nan : inf;
      EXPECT_FALSE(prepare_trajectory(t)) << node << ", " << c;
    }
  }
  PhaseTrajectory t = steady;
  t.advance = inf;
  EXPECT_FALSE(prepare_trajectory(t));
  t.linear_phase = false;  // the advance is not read then
  EXPECT_TRUE(prepare_trajectory(t));
}

TEST(ChannelDegree, CountsFromTheTop) {
  ChannelCoefficients c{};
  c.fill(kZero);
  c[0] = {3.0, 3.0};
  EXPECT_EQ(channel_degree(c), 0u);
  // A zero of either sign at the ends still counts as a zero coefficient.
  c[1] = {-0.0, 0.0};
  EXPECT_EQ(channel_degree(c), 0u);
  c[1] = {1.0, 1.0};
  EXPECT_EQ(channel_degree(c), 1u);
  // A NaN at either end must not pass for zero, or the degree would cut off a term that is not
  // known to vanish. A higher degree is accepted, a lower one is not.
  c[7] = {nan, 0.0};
  EXPECT_GE(channel_degree(c), 7u);
  c[7] = {0.0, nan};
  EXPECT_GE(channel_degree(c), 7u);
  // Size plays no part: 1e-300 in the top place still makes the degree 19.
  c[19] = {1e-300, 1e-300};
  EXPECT_EQ(channel_degree(c), 19u);
}

// Seeded analytic controls of every shape.
TEST(PhaseTrajectory, SeededTrajectoriesAreRigorous) {
  const TrajectoryShape shapes[] = {TrajectoryShape::Steady,         TrajectoryShape::Vibrato,
                                    TrajectoryShape::AmplitudeRamp,  TrajectoryShape::PositionSweep,
                                    TrajectoryShape::FrequencySweep, TrajectoryShape::ModifiedNode,
                                    TrajectoryShape::LargePhase};
  for (const TrajectoryShape shape : shapes) {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      const PhaseTrajectory t = test::seeded_trajectory(shape, seed);
      expect_rigorous(t, "seeded");
    }
  }
}

// Values near the top of the range, one-ulp and subnormal node differences.
TEST(PhaseTrajectory, AdversarialTrajectoriesAreRigorous) {
  PhaseTrajectory huge = test::steady_trajectory({});
  // With the flag off, the phase too is taken from the interpolant through the nodes.
  huge.linear_phase = false;
  for (std::size_t k = 0; k < 20; ++k) {
    // The amplitude cycles through 1e300, 1.01e300 and 1.02e300, and the frequency climbs from
    // -1e300 to -9.81e299, so large terms of both signs cancel in the cardinal sums.
    huge.nodes[k].amplitude = 1e300 * (1.0 + 0.01 * static_cast<double>(k % 3));
    huge.nodes[k].frequency = -1e300 + 1e297 * static_cast<double>(k);
  }
  expect_rigorous(huge, "near 1e300");

  PhaseTrajectory ulp = test::steady_trajectory({});
  // One node moves by the smallest possible step, so the channel is no longer constant and takes
  // the full sum although its values hardly differ.
  ulp.nodes[11].position = std::nextafter(ulp.nodes[11].position, 1.0);
  ulp.nodes[3].amplitude = std::nextafter(ulp.nodes[3].amplitude, 0.0);
  expect_rigorous(ulp, "one ulp");

  PhaseTrajectory tiny = test::steady_trajectory({});
  for (std::size_t k = 0; k < 20; ++k) {
    tiny.nodes[k].amplitude = std::numeric_limits<double>::denorm_min() * static_cast<double>(k % 4);
    // Divided by 2π in binary64 this offset underflows to 0, while the exact rational stays above
    // zero, so the error bound has to cover the loss.
    tiny.nodes[k].phase_offset = k == 5 ? 4.9e-324 : 0.0;
  }
  expect_rigorous(tiny, "subnormal differences");
}

}  // namespace
}  // namespace tambrelo::reconstruction
