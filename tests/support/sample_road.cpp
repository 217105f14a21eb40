/*
 * Turns one phase trajectory into one output sample by handing it to the moment path, with filter
 * state that carries over between calls.
 */
#include "support/sample_road.hpp"

#include <cmath>

#include "tambrelo/base/fp_state.hpp"

namespace tambrelo::test {

using namespace reconstruction;

SampleRoad::SampleRoad(const WavetableGeometry& geometry, IntegrationSettings settings)
    : geometry_(geometry),
      settings_(settings),
      tables_(ReconstructionTables::build(std::nullopt)),
      prefilter_tables_(PrefilterTables::build(std::nullopt)) {}

RoadOutcome SampleRoad::render(const PhaseTrajectory& given, bool reduce_phase) noexcept {
  // Checked before any arithmetic, so a refused call leaves state_ untouched.
  if (!fp_state_is_default()) return PhaseReconstructionError{PhaseReconstructionError::UnsupportedArithmetic{}};
  PhaseTrajectory trajectory = given;
  if (reduce_phase && std::isfinite(trajectory.nodes[kIntervalStartNode].phase)) {
    // Every node loses the same whole turns, so a start of 5.25 and a later 5.75 become 0.25 and
    // 0.75. A non-finite start goes through unreduced.
    const double turns = std::floor(trajectory.nodes[kIntervalStartNode].phase);
    for (TrajectoryNode& node : trajectory.nodes) node.phase -= turns;
  }
  return render_moment_path(settings_, trajectory, geometry_, *tables_, *prefilter_tables_, state_, scratch_);
}

}  // namespace tambrelo::test
