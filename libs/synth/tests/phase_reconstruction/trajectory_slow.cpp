// The trajectory's rigour over a large seeded set of every shape.
#include <gtest/gtest.h>

#include "support/trajectory_generator.hpp"
#include "trajectory_check.hpp"

namespace tambrelo::reconstruction {
namespace {

TEST(PhaseTrajectorySlow, LargeSeededSetIsRigorous) {
  using test::TrajectoryShape;
  const TrajectoryShape shapes[] = {TrajectoryShape::Steady,         TrajectoryShape::Vibrato,
                                    TrajectoryShape::AmplitudeRamp,  TrajectoryShape::PositionSweep,
                                    TrajectoryShape::FrequencySweep, TrajectoryShape::ModifiedNode,
                                    TrajectoryShape::LargePhase};
  for (const TrajectoryShape shape : shapes) {
    // Sixty seeds for each of the seven shapes give 420 trajectories, none with a seed that the
    // unit test uses.
    for (std::uint64_t seed = 100; seed < 160; ++seed) {
      // A failed ASSERT inside the helper returns from the helper alone, so the loop goes on to
      // the next trajectory.
      test_trajectory::expect_rigorous(test::seeded_trajectory(shape, seed), "seeded");
    }
  }
}

}  // namespace
}  // namespace tambrelo::reconstruction
