#pragma once
// What the integration paths of one output interval share: the bound
// wavetable geometry, the source's settings (limits and the packed flag), the
// trajectory's anchors and the amplitude channel's value cells, which the
// carrier fills and the partition reuses.

#include "tambrelo/synth/phase_reconstruction/channel_products.hpp"
#include "tambrelo/synth/phase_reconstruction/integration_limits.hpp"
#include "tambrelo/synth/phase_reconstruction/phase_trajectory.hpp"
#include "tambrelo/synth/wavetable/wavetable_geometry.hpp"

namespace tambrelo::reconstruction {

struct IntegrationContext {
  const WavetableGeometry& geometry;
  IntegrationSettings settings;
  const TrajectoryAnchors* anchors = nullptr;
  ValueProducts* amplitude_slots = nullptr;
};

}  // namespace tambrelo::reconstruction
