/*
 * Produces one output sample together with an enclosure of it. The trajectory is integrated into
 * interval moments, which are prefiltered, aligned for the decimator, and then decimated twice,
 * once as point values and once as bounds. The sample is accepted only if the value lies within
 * its bounds, and only then is the new filter history stored, so a failed call can be repeated
 * from the same state.
 */
#include "tambrelo/synth/phase_reconstruction/moment_path.hpp"

#include "tambrelo/synth/phase_reconstruction/phase_mixture_integration.hpp"

namespace tambrelo::reconstruction {

// The caller owns both states. This function assigns to state only after the last check, while
// scratch is overwritten along the way and holds nothing worth keeping after a failure.
MomentOutcome render_moment_path(const IntegrationSettings& settings, const PhaseTrajectory& trajectory,
                                 const WavetableGeometry& geometry, const ReconstructionTables& tables,
                                 const PrefilterTables& prefilter_tables, MomentPathState& state,
                                 MomentPathState& scratch) noexcept {
  // The integration entry
  PhaseMixtureWork work{};
  const auto integrated = integrate_phase_mixture(settings, trajectory, geometry, work);
  if (!integrated) return PhaseReconstructionError{PhaseReconstructionError::Integration{integrated.error()}};
  const MixtureIntegral& integral = *integrated;
  // The output path
  const auto block = Prefilter::apply(prefilter_tables, state.prefilter, state.prefilter_bounds,
                                      std::span<const IntervalMoments, 32>(integral.intervals));
  if (!block) {
    // Point values and bounds travel through the same steps, so a failure is reported under
    // Prefilter or Return for the points and under Bounds for the enclosure.
    if (block.error().path == PrefilterFailure::Path::Point) {
      return PhaseReconstructionError{PhaseReconstructionError::Prefilter{block.error().interval_index, work}};
    }
    return PhaseReconstructionError{PhaseReconstructionError::Bounds{
        PhaseBoundsFailure{PhaseBoundsFailure::Prefilter{block.error().interval_index}}, work}};
  }
  const auto step = prepare_decimator_step(state.alignment, block->values, block->bounds);
  if (!step) {
    if (step.error().input == DecimatorStepFailure::Input::PointValues) {
      return PhaseReconstructionError{PhaseReconstructionError::Return{step.error().failure, work}};
    }
    return PhaseReconstructionError{
        PhaseReconstructionError::Bounds{PhaseBoundsFailure{PhaseBoundsFailure::Return{step.error().failure}}, work}};
  }
  // Decimation advances the state it is given, so it runs on copies; a failure in the bounds pass
  // must not leave the point decimator one sample ahead.
  scratch.decimator = state.decimator;
  scratch.decimator_bounds = state.decimator_bounds;
  const auto value = decimate32(scratch.decimator, tables.decimator, step->point_input);
  if (!value) return PhaseReconstructionError{PhaseReconstructionError::Return{value.error(), work}};
  const auto bounds = decimate_bounds(scratch.decimator_bounds, tables.decimator, step->bounds_input);
  if (!bounds) {
    return PhaseReconstructionError{
        PhaseReconstructionError::Bounds{PhaseBoundsFailure{PhaseBoundsFailure::Return{bounds.error()}}, work}};
  }
  // The negated form also rejects a NaN in the value or in either bound.
  if (!(bounds->lower <= *value && *value <= bounds->upper)) {
    return PhaseReconstructionError{
        PhaseReconstructionError::Bounds{PhaseBoundsFailure{PhaseBoundsFailure::Output{}}, work}};
  }
  // The whole sample succeeded: keep the new states.
  state.prefilter = block->next_state;
  state.prefilter_bounds = block->next_bounds_state;
  state.alignment = step->next_history;
  // All five parts of the state move on together, since the point and bounds histories must
  // describe the same samples.
  state.decimator = scratch.decimator;
  state.decimator_bounds = scratch.decimator_bounds;
  return MomentSample{*value, *bounds, work};
}

}  // namespace tambrelo::reconstruction
