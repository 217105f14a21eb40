/*
 * Checks integration limits, divides their error tolerance among the kinds of panel, and prints
 * them. The shares are computed with enclosures and their lower ends are kept, so rounding cannot
 * hand out more than the tolerance.
 */
#include "tambrelo/synth/phase_reconstruction/integration_limits.hpp"

#include "tambrelo/base/debug_text.hpp"
#include "tambrelo/dsp/enclosure/enclosure.hpp"
#include "tambrelo/synth/phase_reconstruction/simd_tier.hpp"

namespace tambrelo::reconstruction {

std::optional<IntegrationSettings> IntegrationSettings::make(const IntegrationLimits& limits) noexcept {
  // Each level of splitting leaves one more panel waiting, so the depth cap also bounds the fixed
  // stack of the panel partition.
  if (limits.depth_limit > kMaxDepthLimit) return std::nullopt;
  return IntegrationSettings(limits, table_features().avx2);
}

std::optional<ToleranceShares> IntegrationLimits::tolerance_shares(const IntegrationLimits& limits) noexcept {
  using dsp::Enclosure;
  const Enclosure tolerance = Enclosure::point(limits.tolerance);
  const Enclosure share = Enclosure::point(limits.boundary_share);
  ToleranceShares shares;
  // With tolerance 1e-6, share 0.25 and a budget of 10, panels get about 7.5e-7, boundaries 2.5e-7
  // and each boundary panel 2.5e-8.
  shares.panel = Enclosure::mul(tolerance, Enclosure::sub({1.0, 1.0}, share)).lower;
  shares.boundary = Enclosure::mul(tolerance, share).lower;
  shares.per_boundary =
      Enclosure::div(Enclosure::point(shares.boundary), Enclosure::point(static_cast<double>(limits.boundary_budget)))
          .lower;
  // Written as a negation so that NaN is refused too.
  if (!(shares.panel > 0.0 && shares.boundary > 0.0 && shares.per_boundary > 0.0)) return std::nullopt;
  return shares;
}

std::string debug(const IntegrationLimits& limits) {
  return DebugStruct("IntegrationLimits")
      .field("tolerance", limits.tolerance)
      .field("boundary_share", limits.boundary_share)
      .field("panel_budget", limits.panel_budget)
      .field("component_budget", limits.component_budget)
      .field("boundary_budget", limits.boundary_budget)
      .field("depth_limit", limits.depth_limit)
      .finish();
}

}  // namespace tambrelo::reconstruction
