/*
 * Runs a feedback comb filter one sample at a time over a ring buffer sized at construction. Each
 * tick handles the clear trigger, refreshes the delay design if its controls or modulation inputs
 * changed, reads the delayed signal between two stored samples, damps it, and writes excitation
 * plus feedback into the ring. The write position and fill count together decide which samples may
 * be read, so clearing doesn't have to touch the buffer.
 */
#include "tambrelo/synth/modular/nodes/comb_resonator_node.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/same_bits.hpp"
#include "tambrelo/synth/modular/nodes/filter_node_laws.hpp"

namespace tambrelo {

namespace {

constexpr double kFloatMax = 3.4028234663852886e38;

double finite_or_zero(double x) noexcept { return std::isfinite(x) ? x : 0.0; }

// Clamping in double first keeps the narrowing cast in range: 1e300 becomes the largest finite
// float, while NaN and infinity become 0.
float tap(double x) noexcept { return static_cast<float>(std::clamp(finite_or_zero(x), -kFloatMax, kFloatMax)); }

}  // namespace

// The NaN pattern in semitones matches no ordinary pitch, so the first update_design computes
// factor. The design is computed beforehand because update_design compares against its
// requested_hz.
CombResonatorNode::CombResonatorNode(const CombLayout& planned, CombMode comb_mode, std::span<const float> controls)
    : semitones(std::bit_cast<float>(0xFFFFFFFFu)), layout(planned), history(planned.capacity, 0.0), mode(comb_mode) {
  design = CombDesign::compute(layout, mode, parameters, 440.0);
  std::array<float, 9> inputs{};
  inputs[1] = 440.0f;
  update_design(inputs, controls);
}

void CombResonatorNode::update_design(std::span<const float> inputs, std::span<const float> c) noexcept {
  TAMBRELO_INVARIANT(inputs.size() >= 9 && c.size() >= 8, "index out of bounds");
  // Everything below is a function of controls 0..7 and inputs 1..7 alone, so
  // the same bits as last time leave the parameters and design as they are.
  std::array<float, kDesignKey> key;
  std::copy_n(c.begin(), 8, key.begin());
  std::copy_n(inputs.begin() + 1, 7, key.begin() + 8);
  // Comparing bits lets an unchanged NaN count as unchanged; with == it would force a recompute on
  // every sample. Inputs 0 (excitation) and 8 (clear) are not in the key.
  std::uint32_t diff = design_key_valid ? 0u : 1u;
  for (std::size_t i = 0; i < kDesignKey; ++i)
    diff |= std::bit_cast<std::uint32_t>(key[i]) ^ std::bit_cast<std::uint32_t>(design_key[i]);
  if (diff == 0) return;
  design_key = key;
  design_key_valid = true;
  // 1. and 2.
  const float s = clamp_passing_nan(c[1] + c[2] / 100.0f + inputs[2], -192.0f, 192.0f);
  if (!same_bits(s, semitones)) {
    semitones = s;
    factor = std::exp2(s / 12.0f);
  }
  // With inputs[1] = 440, c[0] = 0.5 and s = 12, factor is 2 and the request is 440 Hz plus
  // inputs[3].
  const double requested = static_cast<double>(inputs[3] + inputs[1] * c[0] * factor);
  // 3. and 4.
  CombParameters raw;
  raw.frequency_hz = requested;
  // Control 3 means feedback in one mode and decay time in the other; the quantity not in use gets
  // a constant.
  if (mode == CombMode::Feedback) {
    raw.feedback = static_cast<double>(c[3] + inputs[4]);
    raw.decay_ms = 1000.0;
  } else {
    raw.decay_ms = static_cast<double>(c[3] + inputs[6]);
    raw.feedback = 0.8;
  }
  raw.damping = static_cast<double>(c[4] + inputs[5]);
  raw.excitation_gain = c[5];
  raw.output_gain = c[6];
  raw.mix = static_cast<double>(c[7] + inputs[7]);
  // 5.
  const CombParameters next = raw.sanitized(layout);
  const double request = std::isfinite(requested) ? requested : 440.0;
  const bool changed = !same_bits(next.frequency_hz, parameters.frequency_hz) ||
                       !same_bits(next.feedback, parameters.feedback) || !same_bits(next.damping, parameters.damping) ||
                       !same_bits(next.decay_ms, parameters.decay_ms) || !same_bits(request, design.requested_hz);
  parameters = next;
  if (changed) design = CombDesign::compute(layout, mode, parameters, request);
}

// Old samples stay in history, but filled = 0 makes tick read them as silence. With clear_high
// dropped, a trigger still held high clears again on the next tick.
void CombResonatorNode::clear() noexcept {
  damping_memory = 0.0;
  clear_high = false;
  write = 0;
  filled = 0;
}

void CombResonatorNode::tick(std::span<const float> inputs, std::span<const float> controls,
                             std::span<float> taps) noexcept {
  TAMBRELO_INVARIANT(inputs.size() >= 9 && taps.size() >= kCombResonatorTaps, "index out of bounds");
  // 1. The clear trigger on its rising edge.
  const bool high = inputs[8] > 0.0f;
  if (high && !clear_high) {
    damping_memory = 0.0;
    write = 0;
    filled = 0;
  }
  clear_high = high;
  // 2.
  update_design(inputs, controls);
  // 3. The two reads, n and n + 1 samples back.
  const std::size_t capacity = history.size();
  const std::uint64_t n = design.delay;
  TAMBRELO_INVARIANT(n + 1 <= capacity, "comb delay within its history");
  // k <= capacity, so one wrap at most.
  const auto back = [&](std::uint64_t k) { return history[write >= k ? write - k : write + capacity - k]; };
  // write is the slot about to be filled, so with capacity 8 and write 2, back(3) reads slot 7.
  // back(0) would return that unfilled slot, hence the n >= 1 test; the filled tests give 0 for
  // samples not written since the last clear.
  const double a = filled >= n && n >= 1 ? back(n) : 0.0;
  const double b = filled > n ? back(n + 1) : 0.0;
  const double eta = design.weight;
  // For n = 100 and eta = 0.25 this is 0.75 a + 0.25 b, a delay of 100.25 samples, which tap 7
  // reports.
  const double y = finite_or_zero((1.0 - eta) * a + eta * b);
  // 4. The damping filter.
  const double d = design.damping;
  damping_memory = finite_or_zero(d * damping_memory + (1.0 - d) * y);
  // 5. The loop input.
  const double exc = finite_or_zero(parameters.excitation_gain * static_cast<double>(inputs[0]));
  const double fb = finite_or_zero(design.feedback * damping_memory);
  // A NaN stored in the ring would come round again through the feedback, so non-finite values are
  // zeroed before the write.
  const double w = finite_or_zero(exc + fb);
  history[write] = w;
  write = write + 1 == capacity ? 0 : write + 1;
  filled = std::min(filled + 1, capacity);
  // 6. and 7.
  const double mix = parameters.mix;
  const double out = finite_or_zero((mix * y + (1.0 - mix) * exc) * parameters.output_gain);
  taps[0] = tap(out);
  taps[1] = tap(y);
  taps[2] = tap(exc);
  taps[3] = tap(w);
  taps[4] = tap(damping_memory);
  taps[5] = tap(fb);
  taps[6] = tap(design.feedback);
  taps[7] = tap(static_cast<double>(n) + eta);
  taps[8] = design.feedback_limited ? 1.0f : 0.0f;
  taps[9] = tap(design.design_hz);
}

// Both nodes need equal history lengths, as samples are copied without resizing. The key must
// travel with the design it produced, or update_design could keep a design that doesn't fit its
// controls.
void CombResonatorNode::copy_state_from(const CombResonatorNode& twin) noexcept {
  TAMBRELO_INVARIANT(history.size() == twin.history.size(), "checkpoint comb history length");
  semitones = twin.semitones;
  factor = twin.factor;
  layout = twin.layout;
  std::copy(twin.history.begin(), twin.history.end(), history.begin());
  write = twin.write;
  filled = twin.filled;
  parameters = twin.parameters;
  damping_memory = twin.damping_memory;
  design = twin.design;
  design_key = twin.design_key;
  design_key_valid = twin.design_key_valid;
  mode = twin.mode;
  clear_high = twin.clear_high;
}

}  // namespace tambrelo
