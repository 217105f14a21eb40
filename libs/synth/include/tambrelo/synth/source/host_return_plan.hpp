#pragma once
// The stored host-return plan: the oversampler's half-band taps, then its
// decimator taps, widened to binary64, for a user that keeps them in a
// reserved shared block.

#include <array>

#include "tambrelo/effects/oversampler.hpp"

namespace tambrelo {

inline constexpr std::size_t kHostReturnValues = kHalfbandTaps + kDecimatorTaps;

struct HostReturnPlan {
  std::array<double, kHostReturnValues> values{};
};

// Owner thread (the decimator design allocates).
HostReturnPlan build_host_return_plan();

}  // namespace tambrelo
