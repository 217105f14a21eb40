#pragma once
// The output path of one moment-integrated sample, for any trajectory: the
// integration entry, the prefilter on the 32 interval moments, the alignment
// of the two decimators and the 32-to-1 decimation of the point values and
// of their enclosures, the value checked inside its enclosure. The running
// state changes only when the whole sample succeeds. Nothing allocates
// (audio thread).

#include <variant>

#include "tambrelo/synth/phase_reconstruction/decimation_bounds.hpp"
#include "tambrelo/synth/phase_reconstruction/decimator.hpp"
#include "tambrelo/synth/phase_reconstruction/integration_limits.hpp"
#include "tambrelo/synth/phase_reconstruction/phase_reconstruction_error.hpp"
#include "tambrelo/synth/phase_reconstruction/phase_trajectory.hpp"
#include "tambrelo/synth/phase_reconstruction/prefilter.hpp"
#include "tambrelo/synth/phase_reconstruction/reconstruction_tables.hpp"
#include "tambrelo/synth/wavetable/wavetable_geometry.hpp"

namespace tambrelo::reconstruction {

struct MomentPathState {
  PrefilterState prefilter{};
  PrefilterBoundsState prefilter_bounds{};
  DenseAlignmentHistory alignment{};
  DecimatorState decimator{};
  DecimatorBoundsState decimator_bounds{};
};

struct MomentSample {
  double value = 0.0;
  dsp::Enclosure bounds{0.0, 0.0};  // holds what the exact filters give
  PhaseMixtureWork work{};
};

using MomentOutcome = std::variant<MomentSample, PhaseReconstructionError>;

// `scratch` holds the decimators' working copies; on success `state` takes
// the new states, on failure it is as it was.
MomentOutcome render_moment_path(const IntegrationSettings& settings, const PhaseTrajectory& trajectory,
                                 const WavetableGeometry& geometry, const ReconstructionTables& tables,
                                 const PrefilterTables& prefilter_tables, MomentPathState& state,
                                 MomentPathState& scratch) noexcept;

}  // namespace tambrelo::reconstruction
