#pragma once
// A node's input values for one sample: each input slot sums its connections
// (source signal x gain + offset) or, with nothing connected, takes its
// default (zero, the voice's pitch as a frequency, the gate, one, or the value
// of an earlier slot of the node). Sums that are not finite become 0, then
// every sum is clamped to +-1e6. Timed patches read delayed sources from the
// voice's signal history. Binary64 patches sum in double-double and round
// once. Audio thread: nothing allocates.

#include <span>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/runtime/double_double.hpp"
#include "tambrelo/synth/modular/signal_history.hpp"

namespace tambrelo {

// What the defaults read from the voice.
template <class T>
struct BasicInputContext {
  T frequency = T{440};  // the voice's pitch, in Hz
  T gate = T{0};         // 1 while the note is held
};
using InputContext = BasicInputContext<float>;
using WideInputContext = BasicInputContext<double>;

namespace input_detail {

// The slots in order: a sum of the connections, or the default. `sum` gives a
// slot's unsanitised sum, `gate` the gate a slot's default reads.
template <class T, class Sum, class Gate>
[[gnu::always_inline]] inline void gather(std::span<const InputSlot> slots, std::span<T> inputs, T frequency, Sum&& sum,
                                          Gate&& gate) noexcept {
  TAMBRELO_INVARIANT(slots.size() <= inputs.size(), "index out of bounds");
  // Zero, VoicePitch and One from a table: no jump per slot.
  const T constants[4] = {T{0}, frequency, T{0}, T{1}};
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const InputSlot& slot = slots[i];
    if (!slot.connections.empty()) {
      inputs[i] = sanitize_sample(sum(slot.connections), T{1e6});
      continue;
    }
    const InputDefault d = slot.default_source;
    if (d == InputDefault::Gate) {
      inputs[i] = gate(slot);
    } else if (d < InputDefault::OtherInput) {
      inputs[i] = constants[static_cast<std::size_t>(d)];
    } else if (d == InputDefault::OtherInput) {
      // An earlier slot, already written for this sample.
      TAMBRELO_INVARIANT(slot.default_argument < i, "index out of bounds");
      inputs[i] = inputs[slot.default_argument];
    }
  }
}

// t from -0: t + (gain x source + offset), all in binary32.
template <class Source>
[[gnu::always_inline]] inline float narrow_sum(std::span<const InputConnection> connections, Source&& source) noexcept {
  float t = -0.0f;
  for (const InputConnection& c : connections) t = t + (c.gain.narrow() * source(c) + c.offset.narrow());
  return t;
}

}  // namespace input_detail

// One value per slot into `inputs` (at least as long as the slots).
void gather_inputs(std::span<const InputSlot> slots, std::span<const float> signals, const InputContext& context,
                   std::span<float> inputs) noexcept;
// The same, inline for the voice render, which gathers every node's inputs
// every sample.
[[gnu::always_inline]] inline void gather_inputs_inline(std::span<const InputSlot> slots,
                                                        std::span<const float> signals, const InputContext& context,
                                                        std::span<float> inputs) noexcept {
  const auto source = [&](const InputConnection& c) { return checked_at(signals, c.source); };
  input_detail::gather(
      slots, inputs, context.frequency,
      [&](std::span<const InputConnection> cs) { return input_detail::narrow_sum(cs, source); },
      [&](const InputSlot&) { return context.gate; });
}
void gather_inputs_timed(std::span<const InputSlot> slots, std::span<const float> signals, const SignalHistory& history,
                         const InputContext& context, std::span<float> inputs) noexcept;

// Compensated: the double-double sum of binary64 patches; otherwise each term
// in binary64 with its gain and offset rounded to binary32.
void gather_inputs_wide(std::span<const InputSlot> slots, std::span<const double> signals,
                        const WideInputContext& context, std::span<double> inputs, bool compensated) noexcept;
// A missing history stops the program.
void gather_inputs_wide_timed(std::span<const InputSlot> slots, std::span<const double> signals,
                              const WideSignalHistory* history, const WideInputContext& context,
                              std::span<double> inputs, bool compensated) noexcept;

// The source of a connection: `delay` samples back in the history, or the
// present signal when it has no delay.
template <class T>
double read_delayed_source(const BasicSignalHistory<T>& history, std::span<const T> signals,
                           const InputConnection& connection) noexcept {
  if (connection.delay != 0) return history.read(connection.history_base, connection.delay);
  return checked_at(signals, connection.source);
}

namespace input_detail {
inline MappingValue term_gain(const InputConnection& c) noexcept { return c.gain; }
inline MappingValue term_gain(const ModulationTerm& t) noexcept { return t.scale; }
}  // namespace input_detail

// The sum of source x gain + offset over the terms (input connections or
// modulation terms) in double-double: each product exactly, then its error,
// then its offset. `source(t)` gives the value term t reads. No terms give
// (0, 0).
namespace input_detail {
template <class Term, class Source>
DoubleDouble compensated_sum(std::span<const Term> terms, Source&& source) noexcept {
  DoubleDouble sum{0.0, 0.0};
  bool first = true;
  for (const Term& c : terms) {
    const double x = source(c);
    const double gain = input_detail::term_gain(c).wide();
    DoubleDouble product = two_product(x, gain);
    if (x != 0.0 && gain != 0.0) product = two_sum(product.hi, product.lo);
    if (first) {
      sum = product;
      first = false;
    } else {
      sum.add_double(product.hi);
      sum.add_double(product.lo);
    }
    sum.add_double(c.offset.wide());
  }
  return sum;
}
}  // namespace input_detail

template <class Source>
DoubleDouble compensated_input_sum(std::span<const InputConnection> terms, Source&& source) noexcept {
  return input_detail::compensated_sum(terms, source);
}
template <class Source>
DoubleDouble compensated_input_sum(std::span<const ModulationTerm> terms, Source&& source) noexcept {
  return input_detail::compensated_sum(terms, source);
}

}  // namespace tambrelo
