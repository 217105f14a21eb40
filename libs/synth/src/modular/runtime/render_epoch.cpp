/*
 * Runs a binary64 voice's graph for one substep and returns its stereo pair, or the node that
 * failed and why. Signals live in the carrier's slots: each node gathers inputs from them into one
 * shared scratch and writes its own output range back, so the slots carry values from one epoch to
 * the next. Unit delays are shown before the nodes run and latched after them, which lets a graph
 * feed back on itself. The entry points differ only in whether a signal history is used and
 * whether kernels run checked; the block render and the staged frame call one of them per
 * oversampling substep.
 */
#include "tambrelo/synth/modular/runtime/render_epoch.hpp"

#include <array>
#include <cstddef>
#include <span>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/synth/modular/input_gathering.hpp"

namespace tambrelo {

namespace {

// Seam: a binary64 unit delay's binary64 value state; planning builds no
// such node, so this stop is never reached.
[[noreturn]] void wide_value_state_seam() noexcept { stop_program("binary64 value state runtime"); }

std::span<double> node_taps(std::span<double> slots, const ProgramNode& node) noexcept {
  // The count is compared with what remains after first_output, so no sum can wrap: with 10 slots,
  // a first output of 8 and a count of 3, 3 exceeds the 2 left and the check fails.
  TAMBRELO_INVARIANT(node.first_output <= slots.size() && node.output_count <= slots.size() - node.first_output,
                     "index out of bounds");
  return slots.subspan(node.first_output, node.output_count);
}

// The node's recorded slots into the history at its present position.
void record(WideSignalHistory& history, std::span<const double> slots, const ProgramNode& node) noexcept {
  for (const HistoryRecord& r : node.history_records) {
    // The position moves only once per epoch, so all writes of one epoch land at the same offset
    // from their bases.
    history.write(history.position() + r.base, checked_at(slots, r.slot));
  }
}

// What a unit delay shows this epoch.
double held_value(const NodeState& state) noexcept {
  switch (state.kind()) {
    case NodeStorageKind::UnitDelay: return static_cast<double>(state.as<UnitDelayState>().value);
    case NodeStorageKind::WideValueState: wide_value_state_seam();
    default: return 0.0;
  }
}

template <bool Timed, bool Checked>
EpochOutcome epoch(ModularVoice& v, RenderWork& work) noexcept {
  TAMBRELO_INVARIANT(v.carrier != nullptr, "construction bound wide graph");
  WideCarrier& carrier = *v.carrier;
  const ModularProgram& program = *v.program;
  WideSignalHistory* history = nullptr;
  if constexpr (Timed) {
    TAMBRELO_INVARIANT(carrier.history.has_value(), "wide transport");
    TAMBRELO_INVARIANT(program.timing.has_value(), "compiled wide timing");
    history = &*carrier.history;
  }
  const std::span<double> slots = carrier.signals;
  const std::span<double> scratch = carrier.inputs;
  const std::span<const ProgramNode> nodes = program.nodes;
  TAMBRELO_INVARIANT(v.nodes.size() == nodes.size(), "voice plan matches its program's nodes");

  // 1. Expression
  std::array<double, 4> e{};
  for (std::size_t i = 0; i < 4; ++i) e[i] = v.note_expression.signal(i);
  // 2. Pitch offset; an equal-tempered voice leaves the offset path once none remains.
  double offset = 0.0;
  if (v.offset_active != 0) {
    offset = v.pitch_offset.next();
    // The step is taken before the test, so this epoch still uses its zero offset and the next one
    // skips the smoother. A voice without equal temperament stays on the offset path even at zero.
    if (offset == 0.0 && v.offset_target == 0.0 && program.equal_temperament) v.offset_active = 0;
  }
  // 3. Frequency and performance signals
  const double f = carrier.pitch.frequency_hz(e[0], offset).hz;
  const double gate = v.gate_byte != 0 ? 1.0 : 0.0;
  const WidePerformanceSignals signals{
      &v.voice_transport, f, carrier.pitch.pitch, gate, static_cast<double>(v.velocity), performance_expression(e)};
  const WideInputContext context{f, gate};
  // Each call overwrites the same scratch, so the returned span holds only until the next gather;
  // use it up before gathering for another node.
  const auto gather = [&](const ProgramNode& node) {
    if constexpr (Timed) {
      gather_inputs_wide_timed(node.inputs, slots, history, context, scratch, true);
    } else {
      gather_inputs_wide(node.inputs, slots, context, scratch, true);
    }
    return std::span<const double>(scratch).first(node.inputs.size());
  };
  if constexpr (Timed) {
    if (program.timing->gate_base) history->write(*program.timing->gate_base + history->position(), gate);
  }
  // 4. Unit-delay outputs
  for (const std::size_t index : program.unit_delays) {
    const ProgramNode& node = checked_at(nodes, index);
    // Written before any node runs, so readers see the previous epoch's latch wherever they stand
    // in the order: an input of 0.5 latched in one epoch appears here in the next.
    checked_at(node_taps(slots, node), 0) = held_value(checked_at(v.nodes, index).state);
    if constexpr (Timed) record(*history, slots, node);
  }
  // 5. Every node in evaluation order; a failed kernel ends the epoch there.
  for (const std::size_t index : program.evaluation_order) {
    const ProgramNode& node = checked_at(nodes, index);
    NodeStorage& storage = checked_at(v.nodes, index);
    const std::span<const double> inputs = gather(node);
    // Modulation reads the slots as they stand now: a source earlier in the order gives this
    // epoch's value, a later one what it left in the last epoch.
    const bool controls_changed = apply_modulation_wide(storage, node.modulation, slots);
    const auto ticked =
        tick_node_wide(storage, inputs, controls_changed, signals, node.clock_source != 0, v.control_rate,
                       node_taps(slots, node), carrier.inputs32, carrier.outputs32, work, Checked);
    // Leaving here skips the latches, the history advance and the transport, while nodes already
    // ticked keep their new state. The index is the node's place in the program, not in the
    // evaluation order.
    if (!ticked) return tl::unexpected(EpochFault{index, ticked.error()});
    if constexpr (Timed) record(*history, slots, node);
  }
  // 6. Unit-delay latches
  for (const std::size_t index : program.unit_delays) {
    NodeState& state = checked_at(v.nodes, index).state;
    // Latching writes no slots, so a delay fed by another delay takes the value shown this epoch,
    // and two in a row delay by two epochs.
    const std::span<const double> inputs = gather(checked_at(nodes, index));
    switch (state.kind()) {
      case NodeStorageKind::UnitDelay:
        state.as<UnitDelayState>().value = sanitize_sample(static_cast<float>(checked_at(inputs, 0)), 1e6f);
        break;
      case NodeStorageKind::WideValueState: wide_value_state_seam();
      default: break;
    }
  }
  // Advancing comes after the latches because their gathering also reads the history and must see
  // this epoch's position.
  if constexpr (Timed) history->advance();
  // 7. Transport
  if (v.has_musical_clock != 0 && v.voice_transport.running != 0) advance_transport(v.voice_transport);
  // 8. The output node's first two slots; a program without one is silent.
  if (!program.output_node) return std::array<float, 2>{0.0f, 0.0f};
  const std::span<double> pair = node_taps(slots, checked_at(nodes, *program.output_node));
  return std::array<float, 2>{static_cast<float>(checked_at(pair, 0)), static_cast<float>(checked_at(pair, 1))};
}

}  // namespace

EpochOutcome render_epoch(ModularVoice& voice, RenderWork& work) noexcept { return epoch<false, false>(voice, work); }

EpochOutcome render_epoch_checked(ModularVoice& voice, RenderWork& work) noexcept {
  return epoch<false, true>(voice, work);
}

EpochOutcome render_epoch_timed(ModularVoice& voice, RenderWork& work) noexcept {
  return epoch<true, false>(voice, work);
}

EpochOutcome render_epoch_timed_checked(ModularVoice& voice, RenderWork& work) noexcept {
  return epoch<true, true>(voice, work);
}

}  // namespace tambrelo
