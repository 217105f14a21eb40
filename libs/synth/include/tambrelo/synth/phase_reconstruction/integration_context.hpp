#pragma once
// What the integration paths of one output interval share: the bound
// wavetable geometry and the source's settings (limits and the packed flag).
// The trajectory's anchors and amplitude slots join it with the carrier.

#include "tambrelo/synth/phase_reconstruction/integration_limits.hpp"
#include "tambrelo/synth/wavetable/wavetable_geometry.hpp"

namespace tambrelo::reconstruction {

struct IntegrationContext {
  const WavetableGeometry& geometry;
  IntegrationSettings settings;
};

}  // namespace tambrelo::reconstruction
