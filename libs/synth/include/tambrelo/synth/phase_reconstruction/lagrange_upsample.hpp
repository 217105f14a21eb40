#pragma once
// 20-point Lagrange refinement of three control lanes to 32 sub-sample
// values, with shortcuts for a constant lane and a lane-0 ramp. Pure; audio thread.

#include <array>
#include <cstddef>

#include "tambrelo/synth/phase_reconstruction/lagrange_kernel.hpp"

namespace tambrelo::reconstruction {

// Point-interleaved history: lane l at point m (position m − 9) is element 3m + l.
using LaneHistory = std::array<double, 60>;
// Lane-major: element 32·l + (k − 1) is lane l at position k/32.
using UpsampledLanes = std::array<double, 96>;
using Lane32 = std::array<double, 32>;

UpsampledLanes upsample32_lagrange(const LagrangeKernel& kernel, const LaneHistory& history, bool ramp,
                                   double step) noexcept;

// The interpolation of one lane (0..2), by member. The vector members stop on
// any other lane index and run only on a processor with their feature.
Lane32 lagrange_dot32(const LagrangeKernel& kernel, const LaneHistory& history, std::size_t lane) noexcept;
Lane32 lagrange_dot32_avx(const LagrangeKernel& kernel, const LaneHistory& history, std::size_t lane) noexcept;
Lane32 lagrange_dot32_avx512(const LagrangeKernel& kernel, const LaneHistory& history, std::size_t lane) noexcept;

}  // namespace tambrelo::reconstruction
