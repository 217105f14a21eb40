#pragma once
// The interval twin of the 32-to-1 decimator: the same windows, centres and
// ring positions in outward-rounded interval arithmetic, so its result holds
// what the exact filter gives. Both decimators of a moment source run 28
// oversampled values behind its intervals. Audio thread; no allocation.

#include <array>
#include <cstdint>
#include <span>

#include <tl/expected.hpp>

#include "tambrelo/dsp/enclosure/enclosure.hpp"
#include "tambrelo/synth/phase_reconstruction/decimator_kernels.hpp"
#include "tambrelo/synth/phase_reconstruction/phase_return_failure.hpp"

namespace tambrelo::reconstruction {

using dsp::Enclosure;

// The frames and values 4..31 of the previous output sample.
struct DenseAlignmentHistory {
  std::array<Enclosure, 28> frames{};
  std::array<double, 28> values{};
};

struct DecimatorStep {
  std::array<Enclosure, 32> bounds_input{};  // the history's frames, then new frames 0..3
  std::array<double, 32> point_input{};      // the history's values, then new values 0..3
  DenseAlignmentHistory next_history;
};

struct DecimatorStepFailure {
  enum class Input : std::uint8_t { PointValues = 0, IntervalFrames = 1 };
  Input input = Input::PointValues;
  PhaseReturnFailure failure;
  friend bool operator==(const DecimatorStepFailure&, const DecimatorStepFailure&) = default;
};

// Values are checked before frames.
tl::expected<DecimatorStep, DecimatorStepFailure> prepare_decimator_step(
    const DenseAlignmentHistory& history, std::span<const double, 32> values,
    std::span<const Enclosure, 32> frames) noexcept;

struct HalfbandBoundsStage {
  std::array<Enclosure, 128> even{};  // stored twice, as the point stage
  std::array<Enclosure, 32> odd{};
  std::uint64_t index = 0;
};

struct DecimatorBoundsState {
  std::array<HalfbandBoundsStage, 4> stages{};
  std::array<Enclosure, 512> final_ring{};
  std::uint64_t final_index = 0;
};
static_assert(sizeof(DecimatorBoundsState) == 18472);

// One output enclosure from 32 frames in time order. A bad input changes
// nothing; a later failure leaves the stages it ran advanced.
tl::expected<Enclosure, PhaseReturnFailure> decimate_bounds(DecimatorBoundsState& state,
                                                            const DecimatorKernels& kernels,
                                                            std::span<const Enclosure, 32> frames) noexcept;

// s ⊗ e: both bounds times a binary64 tap, widened one step; exactly [0, 0]
// stays exact under a finite tap.
Enclosure scale_by_tap(double s, Enclosure e) noexcept;

}  // namespace tambrelo::reconstruction
