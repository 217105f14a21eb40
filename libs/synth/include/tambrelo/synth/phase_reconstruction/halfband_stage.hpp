#pragma once
// One 2-to-1 stage of the decimator: the 63-tap half-band filter evaluated at
// the odd instants, one output per input pair. Called directly, a stage reads
// a non-finite input as 0. Audio thread.

#include <array>
#include <cstdint>
#include <span>

#include "tambrelo/synth/phase_reconstruction/decimator_kernels.hpp"

namespace tambrelo::reconstruction {

struct HalfbandStage {
  // Stored twice (positions p and p + 64), so a window ending at the newest
  // value is contiguous.
  std::array<double, 128> even{};
  std::array<double, 32> odd{};
  std::uint64_t index = 0;  // position of the newest even value, 0..63

  // Push 2n inputs, return n outputs; members by the kernels' tier.
  std::array<double, 16> process16(const DecimatorKernels& kernels, std::span<const double, 32> x) noexcept;
  std::array<double, 8> process8(const DecimatorKernels& kernels, std::span<const double, 16> x) noexcept;
  std::array<double, 4> process4(const DecimatorKernels& kernels, std::span<const double, 8> x) noexcept;
  std::array<double, 2> process2(const DecimatorKernels& kernels, std::span<const double, 4> x) noexcept;
};

}  // namespace tambrelo::reconstruction
