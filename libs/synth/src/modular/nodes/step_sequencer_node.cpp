#include "tambrelo/synth/modular/nodes/step_sequencer_node.hpp"

#include <algorithm>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/saturating.hpp"

namespace tambrelo {

StepSequencerValue StepSequencerNode::tick(std::span<const float> inputs, std::span<const float> c, bool external_clock,
                                           float sample_rate) noexcept {
  TAMBRELO_INVARIANT(inputs.size() >= kStepSequencerInputs && c.size() > kStepSequencerHeadControls,
                     "index out of bounds");
  // 1. A NaN or zero count still plays one step.
  const std::uint64_t steps = std::max<std::uint64_t>(saturating_cast<std::uint64_t>(c[1]), 1);
  step %= steps;
  const auto offset = [&] { return checked_at(c, kStepSequencerHeadControls + step); };
  // 2.
  if (!(inputs[1] >= 0.5f)) return {offset(), 0.0f};
  // 3. The own clock: the step lasts until the phase has counted one sample
  // rate of Hz.
  if (!external_clock) {
    const double rate = static_cast<double>(c[0]);
    const double rate_hz = static_cast<double>(sample_rate);
    const bool gate = phase < static_cast<double>(c[2]) * rate_hz && rate > 0.0;
    const StepSequencerValue value{offset(), gate ? 1.0f : 0.0f};
    const double y = rate - compensation;
    const double t = phase + y;
    compensation = (t - phase) - y;
    phase = t;
    if (phase >= rate_hz) {
      phase -= rate_hz;
      step = (step + 1) % steps;
    }
    return value;
  }
  // 4. Edges of input 0; the first after construction plays step 0.
  const bool high = inputs[0] >= 0.5f;
  if (high && clock_latch == 0) {
    if (started != 0) {
      step = (step + 1) % steps;
    } else {
      started = 1;
    }
  }
  clock_latch = high ? 1 : 0;
  return {offset(), high ? 1.0f : 0.0f};
}

}  // namespace tambrelo
