#pragma once
// The adaptive panel partition of an output interval whose controls move:
// each of the 32 sub-intervals is covered by panels, depth first and left to
// right, each settled precisely (amplitude solves and the panel readers
// within the panel's share of the stable tolerance), else by a hull admitted
// against the boundary tolerance, else split in two. Budgets on panels,
// components, hulls and depth bound the work. A fixed 53-slot stack and
// fixed records: nothing allocates (audio thread).

#include <array>
#include <cstdint>

#include <tl/expected.hpp>

#include "tambrelo/synth/phase_reconstruction/completion.hpp"
#include "tambrelo/synth/phase_reconstruction/integration_context.hpp"
#include "tambrelo/synth/phase_reconstruction/interval_moments.hpp"
#include "tambrelo/synth/phase_reconstruction/validated_controls.hpp"

namespace tambrelo::reconstruction {

struct Panel {
  double begin = 0.0;
  double end = 1.0;
  std::uint8_t depth = 0;
};

inline constexpr std::size_t kPanelStackSlots = 53;

// Only right halves wait below the top, so depth_limit + 1 slots suffice.
struct PanelStack {
  std::array<Panel, kPanelStackSlots> slots{};
  std::size_t count = 0;
};

// What the hull-admitted panels of one sub-interval have charged.
struct BoundaryLedger {
  std::array<double, 8> spent{};
  double boundary_tolerance = 0.0;
  double panel_tolerance = 0.0;  // the most one admitted panel may charge a moment
  std::uint32_t admitted = 0;
  std::uint32_t boundary_budget = 0;

  // Charges the contributions' radii when they fit; false leaves the ledger as it was.
  static bool admit(BoundaryLedger& ledger, const std::array<Enclosure, 8>& contributions) noexcept;
  // upper(spent_k + radius_k); k must be below 8.
  static double spent_after(const BoundaryLedger& ledger, const std::array<double, 8>& radii, std::size_t k) noexcept;
};

// What the partition reads: the context (geometry, settings) and the
// validated controls built from its anchors.
struct PartitionContext {
  const IntegrationContext& integration;
  const ValidatedControls& controls;
};

// The stable tolerance's share for a moment of weight w: 8·lower w and then
// its product with σ, each stepped one value down.
double panel_allowance(double stable_tolerance, Enclosure weight) noexcept;
// upper(w_k × scale) stepped one value up; a NaN gives +∞.
std::array<double, 8> scaled_weight_bounds(const PanelWeights& weights, double scale) noexcept;

tl::expected<MixtureIntegral, PhaseMixtureIntegrationError> partition_block(const PartitionContext& context,
                                                                            const PhaseTrajectory& trajectory,
                                                                            PhaseMixtureWork& work) noexcept;

tl::expected<IntervalMoments, PhaseMixtureIntegrationError> partition_interval(const PartitionContext& context,
                                                                               const PhaseTrajectory& trajectory,
                                                                               std::size_t interval,
                                                                               PhaseMixtureWork& work,
                                                                               CompletionScratch& scratch) noexcept;

}  // namespace tambrelo::reconstruction
