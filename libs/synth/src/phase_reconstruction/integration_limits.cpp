#include "tambrelo/synth/phase_reconstruction/integration_limits.hpp"

#include "tambrelo/base/debug_text.hpp"
#include "tambrelo/synth/phase_reconstruction/simd_tier.hpp"

namespace tambrelo::reconstruction {

std::optional<IntegrationSettings> IntegrationSettings::make(const IntegrationLimits& limits) noexcept {
  if (limits.depth_limit > kMaxDepthLimit) return std::nullopt;
  return IntegrationSettings(limits, table_features().avx2);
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
