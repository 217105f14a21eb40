/*
 * Integrates a phase mixture by trying the cheap route first and the costly one second. A
 * trajectory is prepared, turned into anchors and offered to the affine carrier; if that yields
 * neither an integral nor an error, the interval is partitioned, reusing the anchors and the
 * amplitude slots. One work record runs through both routes, so its counts add up.
 */
#include "tambrelo/synth/phase_reconstruction/phase_mixture_integration.hpp"

#include <optional>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/phase_reconstruction/affine_carrier.hpp"
#include "tambrelo/synth/phase_reconstruction/panel_partition.hpp"

namespace tambrelo::reconstruction {

namespace {

// Carries an empty work record. In this flow the trajectory is found invalid before the carrier is
// called, so no counts are lost.
PhaseMixtureIntegrationError invalid_trajectory() noexcept {
  return {PhaseMixtureFailure::InvalidTrajectory, 0, 0.0, 1.0, PhaseMixtureWork{}};
}

}  // namespace

MixtureResult integrate_phase_mixture(const IntegrationSettings& settings, const PhaseTrajectory& trajectory,
                                      const WavetableGeometry& geometry, PhaseMixtureWork& work) noexcept {
  // 1. A clean record
  work = PhaseMixtureWork{};
  // 2. The trajectory
  const std::optional<PreparedTrajectory> prepared = prepare_trajectory(trajectory);
  // The caller's record has already been reset by now, so it holds no counts from an earlier call
  // even on this failure.
  if (!prepared) return tl::unexpected(invalid_trajectory());
  // 3. The reference frame
  const MipTable& table = *geometry.table;
  // Level 0, frame 0 is read next, so an empty table stops here. The geometry's table pointer must
  // be non-null.
  TAMBRELO_INVARIANT(!table.levels.empty() && !table.levels[0].frames.empty(),
                     "integration over a mip table without a first frame");
  const WavetableFrame& reference = table.levels[0].frames[0];
  // 4. The context, and the rest
  const IntegrationContext context{geometry, settings, nullptr, nullptr};
  // Anchors and slots are null in this context because the callee makes its own and passes on a
  // context that points to them.
  PreparedMixtureOutcome outcome = integrate_prepared_mixture(*prepared, reference, context, work);
  if (auto* integral = std::get_if<MixtureIntegral>(&outcome)) return *integral;
  if (auto* error = std::get_if<PhaseMixtureIntegrationError>(&outcome)) return tl::unexpected(*error);
  // The alternative left is MixtureInvalid, reported as an invalid trajectory.
  return tl::unexpected(invalid_trajectory());
}

PreparedMixtureOutcome integrate_prepared_mixture(const PreparedTrajectory& prepared,
                                                  const WavetableFrame& reference_frame,
                                                  const IntegrationContext& context, PhaseMixtureWork& work) noexcept {
  // 5. Anchors
  const std::optional<TrajectoryAnchors> anchors = build_trajectory_anchors(prepared);
  if (!anchors) return MixtureInvalid{};
  // 6. The reference frame's bounds
  if (!WavetableFrame::has_valid_bounds(reference_frame)) return MixtureInvalid{};
  // 7. The carrier, over empty amplitude slots it may fill
  ValueProducts slots;
  // Points at two locals of this function, so the context must not be kept beyond this call.
  const IntegrationContext carrier{context.geometry, context.settings, &*anchors, &slots};
  const MixtureOutcome steady = integrate_affine_carrier(carrier, *prepared.trajectory, 0, 32, work);
  // Both an integral and an error are final here; the remaining alternative falls through to the
  // partition.
  if (const auto* integral = std::get_if<MixtureIntegral>(&steady)) return *integral;
  if (const auto* error = std::get_if<PhaseMixtureIntegrationError>(&steady)) return *error;
  // 8. The partition, with what the carrier counted
  const MixtureResult partitioned =
      integrate_by_partition(*anchors, slots, reference_frame, *prepared.trajectory, carrier, work);
  if (partitioned) return *partitioned;
  return partitioned.error();
}

// The tables are declared before the controls built over them and stay alive until partition_block
// has returned. Controls come from the same settings as the context, so both must describe one
// run.
MixtureResult integrate_by_partition(const TrajectoryAnchors& anchors, const ValueProducts& amplitude_slots,
                                     const WavetableFrame& reference_frame, const PhaseTrajectory& trajectory,
                                     const IntegrationContext& context, PhaseMixtureWork& work) noexcept {
  // 1. Empty product tables
  ControlTables tables{};
  // 2. The validated controls
  const ValidatedControls controls =
      ValidatedControls::build(anchors, &amplitude_slots, reference_frame, context.settings.packed(), tables);
  // 3.–4. The partition
  return partition_block(PartitionContext{context, controls}, trajectory, work);
}

}  // namespace tambrelo::reconstruction
