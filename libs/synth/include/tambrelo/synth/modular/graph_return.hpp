#pragma once
// The output stage of a modular voice whose graph runs at 1, 2 or 4 times the
// output rate: once per output sample it takes the graph's sub-samples of both
// channels, applies the voice gain, decimates each channel to the output rate
// and applies the voice level. While both channels carry the same signal it
// runs one decimator. Two forms, fixed when the voice is built: the legacy
// form over two Oversamplers, and the shared-kernel form whose decimation
// kernels (a 47-tap half-band and a 79-tap FIR, in binary64) are one block
// shared by every voice, with a gain delay and a silence counter that tells
// when the voice's tail has drained.
//
// Built on the owner thread; sample and copy_checkpoint run on the audio
// thread and allocate nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "tambrelo/base/stereo_frame.hpp"
#include "tambrelo/dsp/shared_block.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/runtime/legacy_stereo_history.hpp"
#include "tambrelo/synth/source/host_return_plan.hpp"

namespace tambrelo {

// One channel's decimator of the shared-kernel form.
struct ReturnDecimatorState {
  std::array<double, 128> fir{};  // FIR history, mask 127
  std::size_t fir_position = 0;   // the newest entry
  std::array<double, 64> halfband{};
  std::size_t halfband_position = 0;
  SharedBlock<HostReturnPlan> kernels;  // 12 + 12 half-band coefficients, then 79 FIR coefficients
  std::uint8_t mode = 0;                // 0 pass, 1 FIR of two, 2 half-bands then FIR

  // The histories and positions of another channel (not its handle).
  void copy_history_from(const ReturnDecimatorState& other) noexcept;
};

// One output value from 1 (mode 0), 2 (mode 1) or 4 (mode 2) sub-samples.
double decimate_output(ReturnDecimatorState& state, const HostReturnPlan& kernels, std::uint8_t mode,
                       std::span<const double> sub_samples) noexcept;
// Two samples into the half-band ring, one value out.
double halfband_decimate(ReturnDecimatorState& state, const HostReturnPlan& kernels, double x0, double x1) noexcept;

// The decimation latency in sub-samples: 0 at index 0, f at index 1, 2f + h at
// index 2, with f the place of the last non-zero FIR coefficient and h the
// delay of the last non-zero coefficient of the half-band's second half.
std::uint64_t return_latency(const HostReturnPlan& kernels, std::uint8_t oversampling_index) noexcept;

class GraphReturn {
 public:
  // Without kernels the legacy form; the layout must have been planned for the
  // same form (a stop otherwise).
  GraphReturn(std::uint8_t oversampling_index, const SharedBlock<HostReturnPlan>* kernels, const OutputLayout& layout);

  // The frame's sub-samples (the first 1, 2 or 4 of each channel).
  StereoFrame sample(std::span<const float> left, std::span<const float> right, float gain, float level) noexcept;
  // From an equally built twin; another form stops the program.
  void copy_checkpoint(const GraphReturn& from) noexcept;
  // As built: histories and the gain delay zeroed, no tail, both channels on
  // one decimator again.
  void reset() noexcept;

  bool shared_kernel() const noexcept { return std::holds_alternative<SharedForm>(form_); }
  std::size_t sub_samples() const noexcept;
  bool mono() const noexcept;
  // Shared-kernel form only (0 for the legacy form).
  std::uint64_t latency() const noexcept;
  std::uint64_t silence_hold() const noexcept;
  // 0: the voice is silent.
  std::uint64_t silence_counter() const noexcept;
  const ReturnDecimatorState* decimator(std::size_t channel) const noexcept;

 private:
  struct SharedForm {
    ReturnDecimatorState left;
    ReturnDecimatorState right;
    std::vector<float> gain_delay;  // zeroed; empty: no delay
    std::size_t gain_position = 0;
    std::size_t sub_samples = 1;
    std::uint64_t latency = 0;
    std::uint64_t hold = 0;
    std::uint64_t counter = 0;
    bool mono = true;
  };

  static std::variant<LegacyStereoHistory, SharedForm> make_form(std::uint8_t oversampling_index,
                                                                 const SharedBlock<HostReturnPlan>* kernels,
                                                                 const OutputLayout& layout);
  static StereoFrame sample_shared(SharedForm& f, std::span<const float> left, std::span<const float> right, float gain,
                                   float level) noexcept;

  std::variant<LegacyStereoHistory, SharedForm> form_;
};

}  // namespace tambrelo
