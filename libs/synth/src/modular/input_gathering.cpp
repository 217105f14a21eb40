/*
 * Fills a buffer of node inputs from sums over connections, for float or double signals read
 * either directly or through a history of past samples. Three of the variants hand
 * input_detail::gather the slots, the frequency and two callbacks, one that sums a slot's
 * connections and one that supplies its gate; the plain float variant forwards to an inline
 * version instead. Only the timed variants honour a slot's gate delay.
 */
#include "tambrelo/synth/modular/input_gathering.hpp"

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/sanitize.hpp"

namespace tambrelo {

namespace {

// t from -0: t + (offset + gain x source), binary32 factors widened.
template <class Source>
double plain_wide_sum(std::span<const InputConnection> connections, Source&& source) noexcept {
  // Negative zero is the neutral start: -0 + -0 stays -0, while a start at +0 would turn it into
  // +0. An empty list therefore sums to -0.
  double t = -0.0;
  for (const InputConnection& c : connections) {
    const double gain = c.gain.narrow();
    const double offset = c.offset.narrow();
    // Each offset joins its product before the running total does; regrouping would round
    // differently.
    t = t + (offset + gain * source(c));
  }
  return t;
}

template <class Source>
double wide_sum(std::span<const InputConnection> connections, Source&& source, bool compensated) noexcept {
  if (!compensated) return plain_wide_sum(connections, source);
  const DoubleDouble sum = compensated_input_sum(connections, source);
  // A zero lo is not added, because -0 + +0 gives +0 and would lose the sign of a negative zero in
  // hi.
  return sum.lo == 0.0 ? sum.hi : sum.hi + sum.lo;
}

// The gate `delay` samples back.
template <class T>
T delayed_gate(const BasicSignalHistory<T>& history, const InputSlot& slot, T gate, const char* missing) noexcept {
  // With no delay the current gate is returned before the history is consulted, so such slots work
  // without a recorded gate.
  if (slot.gate_delay == 0) return gate;
  const std::optional<std::size_t> base = history.gate_base();
  if (!base) stop_program(missing);
  return history.read(*base, slot.gate_delay);
}

}  // namespace

void gather_inputs(std::span<const InputSlot> slots, std::span<const float> signals, const InputContext& context,
                   std::span<float> inputs) noexcept {
  gather_inputs_inline(slots, signals, context, inputs);
}

void gather_inputs_timed(std::span<const InputSlot> slots, std::span<const float> signals, const SignalHistory& history,
                         const InputContext& context, std::span<float> inputs) noexcept {
  const auto source = [&](const InputConnection& c) {
    // Narrowed per source, so the rounding to binary32 comes before gain and offset are applied.
    return static_cast<float>(read_delayed_source(history, signals, c));
  };
  input_detail::gather(
      slots, inputs, context.frequency,
      [&](std::span<const InputConnection> cs) { return input_detail::narrow_sum(cs, source); },
      [&](const InputSlot& slot) { return delayed_gate(history, slot, context.gate, "compiler bound gate history"); });
}

void gather_inputs_wide(std::span<const InputSlot> slots, std::span<const double> signals,
                        const WideInputContext& context, std::span<double> inputs, bool compensated) noexcept {
  const auto source = [&](const InputConnection& c) { return checked_at(signals, c.source); };
  input_detail::gather(
      slots, inputs, context.frequency,
      [&](std::span<const InputConnection> cs) { return wide_sum(cs, source, compensated); },
      [&](const InputSlot&) { return context.gate; });
}

void gather_inputs_wide_timed(std::span<const InputSlot> slots, std::span<const double> signals,
                              const WideSignalHistory* history, const WideInputContext& context,
                              std::span<double> inputs, bool compensated) noexcept {
  // Checked here because the source lambda below dereferences the pointer without a test of its
  // own.
  if (history == nullptr) stop_program("compiled wide transport");
  const auto source = [&](const InputConnection& c) { return read_delayed_source(*history, signals, c); };
  input_detail::gather(
      slots, inputs, context.frequency,
      [&](std::span<const InputConnection> cs) { return wide_sum(cs, source, compensated); },
      [&](const InputSlot& slot) { return delayed_gate(*history, slot, context.gate, "gate history"); });
}

}  // namespace tambrelo
