#pragma once
// The road of one output sample of a moment source, as the source will drive
// it, for any trajectory: the floating-point check, the trajectory's nodes with
// their phases reduced, the integration entry (the carrier, else the
// partition), then the prefilter on the 32 interval moments, the alignment of
// the two decimators and the 32-to-1 decimation of the point values and of
// their enclosures. The decimators run on copies that are kept only when the
// whole sample succeeds. Nothing allocates per sample (audio thread).

#include <variant>

#include "tambrelo/dsp/shared_block.hpp"
#include "tambrelo/synth/phase_reconstruction/decimation_bounds.hpp"
#include "tambrelo/synth/phase_reconstruction/decimator.hpp"
#include "tambrelo/synth/phase_reconstruction/integration_limits.hpp"
#include "tambrelo/synth/phase_reconstruction/moment_path.hpp"
#include "tambrelo/synth/phase_reconstruction/phase_reconstruction_error.hpp"
#include "tambrelo/synth/phase_reconstruction/phase_trajectory.hpp"
#include "tambrelo/synth/phase_reconstruction/prefilter.hpp"
#include "tambrelo/synth/phase_reconstruction/reconstruction_tables.hpp"
#include "tambrelo/synth/wavetable/wavetable_geometry.hpp"

namespace tambrelo::test {

using RoadState = reconstruction::MomentPathState;
using RoadSample = reconstruction::MomentSample;
using RoadOutcome = reconstruction::MomentOutcome;

class SampleRoad {
 public:
  // The geometry must outlive the road; the kernel tables are built here.
  SampleRoad(const reconstruction::WavetableGeometry& geometry, reconstruction::IntegrationSettings settings);

  // One output sample. Without `reduce_phase` the phases go in as given.
  RoadOutcome render(const reconstruction::PhaseTrajectory& trajectory, bool reduce_phase = true) noexcept;

  const RoadState& state() const noexcept { return state_; }

 private:
  const reconstruction::WavetableGeometry& geometry_;
  reconstruction::IntegrationSettings settings_;
  SharedBlock<reconstruction::ReconstructionTables> tables_;
  SharedBlock<reconstruction::PrefilterTables> prefilter_tables_;
  RoadState state_{};
  RoadState scratch_{};
};

}  // namespace tambrelo::test
