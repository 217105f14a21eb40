#pragma once
// The entry of the band-limited reconstruction for one output interval: the
// trajectory prepared and anchored, the reference frame checked, the affine
// carrier tried first (closed form, for steady controls) and the adaptive
// panel partition when it declines. The 32 sub-intervals come back as
// moments that contain the true ones, or as the error that stopped them.
// Everything lives for one call, by value: nothing allocates (audio thread).

#include <variant>

#include <tl/expected.hpp>

#include "tambrelo/synth/phase_reconstruction/integration_context.hpp"
#include "tambrelo/synth/phase_reconstruction/interval_moments.hpp"
#include "tambrelo/synth/phase_reconstruction/phase_trajectory.hpp"

namespace tambrelo::reconstruction {

using MixtureResult = tl::expected<MixtureIntegral, PhaseMixtureIntegrationError>;

// The trajectory or the reference frame could not be used.
struct MixtureInvalid {
  friend bool operator==(MixtureInvalid, MixtureInvalid) = default;
};
using PreparedMixtureOutcome = std::variant<MixtureIntegral, PhaseMixtureIntegrationError, MixtureInvalid>;

// The work record is zeroed first and complete on return, whichever way.
MixtureResult integrate_phase_mixture(const IntegrationSettings& settings, const PhaseTrajectory& trajectory,
                                      const WavetableGeometry& geometry, PhaseMixtureWork& work) noexcept;

// Anchors, the reference-frame check, the carrier, then the partition. The
// context's anchors and slots are filled here.
PreparedMixtureOutcome integrate_prepared_mixture(const PreparedTrajectory& prepared,
                                                  const WavetableFrame& reference_frame,
                                                  const IntegrationContext& context, PhaseMixtureWork& work) noexcept;

// The validated controls over fresh product tables, and the partition over them.
MixtureResult integrate_by_partition(const TrajectoryAnchors& anchors, const ValueProducts& amplitude_slots,
                                     const WavetableFrame& reference_frame, const PhaseTrajectory& trajectory,
                                     const IntegrationContext& context, PhaseMixtureWork& work) noexcept;

}  // namespace tambrelo::reconstruction
