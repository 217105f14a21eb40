/*
 * Builds one flat table of filter taps: the halfband taps come first and the decimator taps follow
 * directly, after a check that the decimator has exactly kDecimatorTaps entries.
 */
#include "tambrelo/synth/source/host_return_plan.hpp"

#include <algorithm>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

HostReturnPlan build_host_return_plan() {
  const std::array<float, kHalfbandTaps> halfband = halfband_taps();
  const std::vector<float> decimator = decimator_taps(kDecimatorTaps);
  TAMBRELO_INVARIANT(decimator.size() == kDecimatorTaps, "complete stored host return");
  HostReturnPlan plan;
  const auto widened = std::copy(halfband.begin(), halfband.end(), plan.values.begin());
  std::copy(decimator.begin(), decimator.end(), widened);
  return plan;
}

}  // namespace tambrelo
