#include "support/sample_road.hpp"

#include <cmath>

#include "tambrelo/base/fp_state.hpp"
#include "tambrelo/synth/phase_reconstruction/phase_mixture_integration.hpp"

namespace tambrelo::test {

using namespace reconstruction;

SampleRoad::SampleRoad(const WavetableGeometry& geometry, IntegrationSettings settings)
    : geometry_(geometry),
      settings_(settings),
      tables_(ReconstructionTables::build(std::nullopt)),
      prefilter_tables_(PrefilterTables::build(std::nullopt)) {}

RoadOutcome SampleRoad::render(const PhaseTrajectory& given, bool reduce_phase) noexcept {
  if (!fp_state_is_default()) return PhaseReconstructionError{PhaseReconstructionError::UnsupportedArithmetic{}};
  PhaseTrajectory trajectory = given;
  if (reduce_phase && std::isfinite(trajectory.nodes[kIntervalStartNode].phase)) {
    const double turns = std::floor(trajectory.nodes[kIntervalStartNode].phase);
    for (TrajectoryNode& node : trajectory.nodes) node.phase -= turns;
  }
  // The integration entry
  PhaseMixtureWork work{};
  const auto integrated = integrate_phase_mixture(settings_, trajectory, geometry_, work);
  if (!integrated) return PhaseReconstructionError{PhaseReconstructionError::Integration{integrated.error()}};
  const MixtureIntegral& integral = *integrated;
  // The output path
  const auto block = Prefilter::apply(*prefilter_tables_, state_.prefilter, state_.prefilter_bounds,
                                      std::span<const IntervalMoments, 32>(integral.intervals));
  if (!block) {
    if (block.error().path == PrefilterFailure::Path::Point) {
      return PhaseReconstructionError{PhaseReconstructionError::Prefilter{block.error().interval_index, work}};
    }
    return PhaseReconstructionError{PhaseReconstructionError::Bounds{
        PhaseBoundsFailure{PhaseBoundsFailure::Prefilter{block.error().interval_index}}, work}};
  }
  const auto step = prepare_decimator_step(state_.alignment, block->values, block->bounds);
  if (!step) {
    if (step.error().input == DecimatorStepFailure::Input::PointValues) {
      return PhaseReconstructionError{PhaseReconstructionError::Return{step.error().failure, work}};
    }
    return PhaseReconstructionError{
        PhaseReconstructionError::Bounds{PhaseBoundsFailure{PhaseBoundsFailure::Return{step.error().failure}}, work}};
  }
  scratch_.decimator = state_.decimator;
  scratch_.decimator_bounds = state_.decimator_bounds;
  const auto value = decimate32(scratch_.decimator, tables_->decimator, step->point_input);
  if (!value) return PhaseReconstructionError{PhaseReconstructionError::Return{value.error(), work}};
  const auto bounds = decimate_bounds(scratch_.decimator_bounds, tables_->decimator, step->bounds_input);
  if (!bounds) {
    return PhaseReconstructionError{
        PhaseReconstructionError::Bounds{PhaseBoundsFailure{PhaseBoundsFailure::Return{bounds.error()}}, work}};
  }
  if (!(bounds->lower <= *value && *value <= bounds->upper)) {
    return PhaseReconstructionError{
        PhaseReconstructionError::Bounds{PhaseBoundsFailure{PhaseBoundsFailure::Output{}}, work}};
  }
  // The whole sample succeeded: keep the new states.
  state_.prefilter = block->next_state;
  state_.prefilter_bounds = block->next_bounds_state;
  state_.alignment = step->next_history;
  state_.decimator = scratch_.decimator;
  state_.decimator_bounds = scratch_.decimator_bounds;
  return RoadSample{*value, *bounds, work};
}

}  // namespace tambrelo::test
