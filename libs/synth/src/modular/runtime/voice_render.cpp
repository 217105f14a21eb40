// The modular voice's block render and its staged single frame. Every output
// frame runs 1, 2 or 4 substeps of the graph (expression, pitch, performance
// signals, unit-delay outputs, every node in the program's order, unit-delay
// latches, transport), then the output stage turns the substeps' sub-samples
// into one stereo frame under envelope, voice gain, velocity and fade. A
// binary64 voice runs each substep as one epoch of its carrier instead. The
// glide and the timing history are resolved per block by the choice of one of
// four instantiations. Audio thread: nothing allocates, the frame's scratch
// lives on the stack.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/same_bits.hpp"
#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/synth/modular/input_gathering.hpp"
#include "tambrelo/synth/modular/runtime/modular_voice.hpp"
#include "tambrelo/synth/modular/runtime/render_epoch.hpp"

namespace tambrelo {

namespace {

constexpr std::size_t kMaxSubsteps = 4;
constexpr std::array<float, 2> kSilentPair{0.0f, 0.0f};

// Whether the expression smoothers hold one value over the block, found at
// its first substep.
struct ExpressionHold {
  bool checked = false;
  bool constant = false;
  std::array<float, 4> values{};
};

// Whether the output stage's smoothers hold over the block, found at its
// first frame, and their values.
struct OutputHold {
  bool checked = false;
  bool constant = false;
  float amount = 0.0f;
  float response = 0.0f;
  float gain = 0.0f;
};

// Every node's inputs over a block of an untimed voice, in evaluation order,
// each node's own part of `values`: the defaults that stay fixed over the
// block (zero, one, the gate) are written once, and a substep writes only the
// slots that move (connections, the voice's pitch, earlier slots).
struct BlockInputs {
  static constexpr std::size_t kValues = 256;
  static constexpr std::size_t kNodes = 64;
  struct Moving {
    const InputSlot* slot;
    std::uint16_t at;    // into values
    std::uint16_t from;  // OtherInput: the earlier slot, into values
  };
  struct Node {
    std::uint16_t base;   // the node's first input, into values
    std::uint16_t first;  // its first moving slot
    std::uint16_t end;
  };
  // Uninitialised: a block writes what it reads.
  std::array<float, kValues> values;
  std::array<Moving, kValues> moving;
  std::array<Node, kNodes> nodes;
};

// What stays fixed over a block (or a staged frame), the voice's arrays
// among it: none of them changes size after construction.
struct BlockPlan {
  std::span<const ProgramNode> program_nodes;
  std::span<const std::size_t> evaluation_order;
  std::span<const std::size_t> unit_delays;
  std::span<NodeStorage> rows;
  std::span<float> signals;
  std::span<float> inputs;
  std::size_t substeps = 1;
  const float* pair = kSilentPair.data();  // the output node's first two taps
  std::optional<std::size_t> gate_base;    // timed: where the gate is recorded
  bool transport_moves = false;            // a musical clock and a running transport
  bool jump = false;                       // glide: the slew takes its target at once
  bool equal_temperament = true;
  ExpressionHold* expression = nullptr;  // the render's own, for the block
  OutputHold* output = nullptr;          // the same
  BlockInputs* block_inputs = nullptr;   // untimed blocks that fit it
};

// The variant's own invariants, then the block's fixed values.
template <bool Glide, bool Timed>
BlockPlan plan_block(ModularVoice& v) noexcept {
  const ModularProgram& program = *v.program;
  if constexpr (Glide) TAMBRELO_INVARIANT(v.glide != nullptr, "mono topology constructs one glide");
  if constexpr (Timed) {
    TAMBRELO_INVARIANT(v.timing32.has_value(), "timed loop owns transport");
    TAMBRELO_INVARIANT(program.timing.has_value(), "compiled transport");
  }
  BlockPlan plan;
  TAMBRELO_INVARIANT(v.nodes.size() == program.nodes.size(), "voice plan matches its program's nodes");
  plan.program_nodes = program.nodes;
  plan.evaluation_order = program.evaluation_order;
  plan.unit_delays = program.unit_delays;
  plan.rows = v.nodes;
  plan.signals = v.signals;
  plan.inputs = v.inputs;
  plan.substeps = program.oversampling_factor();
  // A binary64 voice's pair comes from its carrier's slots.
  if (program.output_node && !v.carrier) {
    const ProgramNode& output = checked_at(program.nodes, *program.output_node);
    TAMBRELO_INVARIANT(output.output_count >= 2 && output.first_output + 1 < v.signals.size(), "index out of bounds");
    plan.pair = v.signals.data() + output.first_output;
  }
  if constexpr (Timed) plan.gate_base = program.timing->gate_base;
  plan.transport_moves = v.has_musical_clock != 0 && v.voice_transport.running != 0;
  if constexpr (Glide) {
    const MonoSettings& s = v.glide->settings;
    plan.jump = s.glide_law == kGlideLawOff || (s.glide_application == 1 && v.glide->overlapping == 0);
  }
  plan.equal_temperament = program.equal_temperament;
  return plan;
}

// D1. The four expression values e0..e3: the binary32 smoothers always step;
// a layered expression takes its binary64 layers instead (e1..e3 within 0..1).
// `step` takes one step of a smoother and returns its value.
template <class Step>
[[gnu::always_inline]] inline std::array<float, 4> expression_values(NoteExpression& e, Step&& step) noexcept {
  std::array<float, 4> values{};
  for (std::size_t i = 0; i < 4; ++i) values[i] = step(e.channel_smoothed[i]);
  if (!e.started) return values;
  for (std::size_t i = 0; i < 4; ++i) {
    double x = step(e.lanes[i]) + step(e.note_start[i]);
    if (e.note_active) x = x + step(e.note_offset[i]);
    const auto narrow = static_cast<float>(x);
    values[i] = i == 0 ? narrow : std::min(std::max(narrow, 0.0f), 1.0f);
  }
  return values;
}

// The expression values of a substep. The block's first substep tries to
// hold every smoother in use; when all hold, the values stay those of the
// first substep for the whole block, as stepping them would give.
[[gnu::always_inline]] inline std::array<float, 4> block_expression(NoteExpression& e, ExpressionHold& hold) noexcept {
  if (hold.constant) return hold.values;
  if (hold.checked) return expression_values(e, [](auto& s) { return s.next(); });
  bool all = true;
  hold.values = expression_values(e, [&all](auto& s) {
    const auto held = s.hold();
    if (held) return *held;
    all = false;
    return s.next();
  });
  hold.checked = true;
  hold.constant = all;
  return hold.values;
}

// 440 x 2^((s - 69) / 12) in binary32, s clamped to +-150 (69 when not
// finite), cached on the bits of s.
float equal_tempered_hz(ModularVoice& v, float s) noexcept {
  if (same_bits(s, v.pitch_key)) return v.pitch_hz;
  v.pitch_key = s;
  const float p = std::clamp(std::isfinite(s) ? s : 69.0f, -150.0f, 150.0f);
  v.pitch_hz = 440.0f * std::exp2((p - 69.0f) / 12.0f);
  return v.pitch_hz;
}

// base x 2^(t / 12) (base alone when t is not finite) within 1e-6..1e6 Hz,
// cached on the bits of base and t.
float offset_hz(ModularVoice& v, double base, double t) noexcept {
  if (same_bits(base, v.freq_key_base) && same_bits(t, v.freq_key_semitones)) return v.freq_hz;
  v.freq_key_base = base;
  v.freq_key_semitones = t;
  const double ratio = std::isfinite(t) ? std::exp2(t / 12.0) : 1.0;
  v.freq_hz = static_cast<float>(std::clamp(base * ratio, 1e-6, 1e6));
  return v.freq_hz;
}

// D2. The voice frequency: the glide's slew from A440, or the equal-tempered,
// tuned-key or offset path.
template <bool Glide>
[[gnu::always_inline]] inline float voice_frequency(ModularVoice& v, const BlockPlan& plan, float e0) noexcept {
  if constexpr (Glide) {
    Binary32GlideState& g = *v.glide;
    const double slewed = g.slew.tick({.target = g.target, .gate = false, .hold = false, .jump = plan.jump}).value;
    const double o = v.offset_active != 0 ? v.pitch_offset.next() : 0.0;
    return offset_hz(v, 440.0, (slewed + static_cast<double>(e0)) + o);
  } else {
    if (v.offset_active == 0) return equal_tempered_hz(v, v.note_pitch + e0);
    const double o = v.pitch_offset.next();
    if (!plan.equal_temperament) return offset_hz(v, v.key_hz, o + (static_cast<double>(e0) + v.note_offset));
    const float b = equal_tempered_hz(v, v.note_pitch + e0);
    if (o == 0.0) {
      // Back on the plain path from the next substep once no offset remains.
      if (v.offset_target == 0.0) v.offset_active = 0;
      return b;
    }
    return offset_hz(v, static_cast<double>(b), o);
  }
}

[[gnu::always_inline]] inline bool taps_fit(std::span<const float> signals, const ProgramNode& node) noexcept {
  return node.first_output <= signals.size() && node.output_count <= signals.size() - node.first_output;
}

[[gnu::always_inline]] inline std::span<float> node_taps(std::span<float> signals, const ProgramNode& node) noexcept {
  TAMBRELO_INVARIANT(taps_fit(signals, node), "index out of bounds");
  return signals.subspan(node.first_output, node.output_count);
}

// What every substep's node loop would check of each node in evaluation
// order, checked once before a block's first binary32 frame: the loop then
// indexes and takes taps unchecked.
void check_evaluation_order(const BlockPlan& plan) noexcept {
  for (const std::size_t index : plan.evaluation_order) {
    TAMBRELO_INVARIANT(index < plan.program_nodes.size() && index < plan.rows.size(), "index out of bounds");
    TAMBRELO_INVARIANT(taps_fit(plan.signals, plan.program_nodes[index]), "index out of bounds");
  }
}

// The node's inputs into the scratch; the node's own part of it.
template <bool Timed>
[[gnu::always_inline]] inline std::span<const float> gather(ModularVoice& v, const BlockPlan& plan,
                                                            const ProgramNode& node,
                                                            const InputContext& context) noexcept {
  if constexpr (Timed) {
    gather_inputs_timed(node.inputs, plan.signals, *v.timing32, context, plan.inputs);
  } else {
    gather_inputs_inline(node.inputs, plan.signals, context, plan.inputs);
  }
  return plan.inputs.first(node.inputs.size());
}

// The layout of the block's inputs with the fixed defaults written; false
// when the block's nodes do not fit it.
bool lay_out_inputs(const BlockPlan& plan, float gate, BlockInputs& b) noexcept {
  if (plan.evaluation_order.size() > BlockInputs::kNodes) return false;
  std::size_t at = 0;
  std::size_t moving = 0;
  for (std::size_t n = 0; n < plan.evaluation_order.size(); ++n) {
    const std::span<const InputSlot> slots = plan.program_nodes[plan.evaluation_order[n]].inputs;
    TAMBRELO_INVARIANT(slots.size() <= plan.inputs.size(), "index out of bounds");
    if (slots.size() > BlockInputs::kValues - at) return false;
    BlockInputs::Node& node = b.nodes[n];
    node.base = static_cast<std::uint16_t>(at);
    node.first = static_cast<std::uint16_t>(moving);
    for (std::size_t i = 0; i < slots.size(); ++i) {
      const InputSlot& slot = slots[i];
      const auto here = static_cast<std::uint16_t>(at + i);
      const InputDefault d = slot.default_source;
      if (slot.connections.empty() && d != InputDefault::VoicePitch && d != InputDefault::OtherInput) {
        // Zero, the gate, one; any other value writes nothing.
        if (d == InputDefault::Zero) b.values[here] = 0.0f;
        if (d == InputDefault::Gate) b.values[here] = gate;
        if (d == InputDefault::One) b.values[here] = 1.0f;
        continue;
      }
      if (slot.connections.empty() && d == InputDefault::OtherInput) {
        TAMBRELO_INVARIANT(slot.default_argument < i, "index out of bounds");
      }
      b.moving[moving++] = {&slot, here, static_cast<std::uint16_t>(at + slot.default_argument)};
    }
    node.end = static_cast<std::uint16_t>(moving);
    at += slots.size();
  }
  return true;
}

// The voice's scratch as the node-by-node gathering of the last substep
// leaves it: each node's inputs over the first of it, in evaluation order.
void leave_scratch(const BlockPlan& plan, const BlockInputs& b) noexcept {
  for (std::size_t n = 0; n < plan.evaluation_order.size(); ++n) {
    const std::size_t count = plan.program_nodes[plan.evaluation_order[n]].inputs.size();
    const float* from = b.values.data() + b.nodes[n].base;
    std::copy(from, from + count, plan.inputs.begin());
  }
}

// The moving slots of node n (in evaluation order) for this substep; the
// node's part of the block's inputs.
[[gnu::always_inline]] inline std::span<const float> gather_moving(BlockInputs& b, std::size_t n, std::size_t count,
                                                                   std::span<const float> signals,
                                                                   float frequency) noexcept {
  const BlockInputs::Node& node = b.nodes[n];
  const auto source = [&](const InputConnection& c) { return checked_at(signals, c.source); };
  for (std::size_t k = node.first; k < node.end; ++k) {
    const BlockInputs::Moving& m = b.moving[k];
    if (!m.slot->connections.empty()) {
      // A sum within the bounds is its own sanitised value; one compare for it.
      const float sum = input_detail::narrow_sum(m.slot->connections, source);
      b.values[m.at] = std::abs(sum) <= 1e6f ? sum : sanitize_sample(sum, 1e6f);
    } else if (m.slot->default_source == InputDefault::VoicePitch) {
      b.values[m.at] = frequency;
    } else {
      b.values[m.at] = b.values[m.from];
    }
  }
  return std::span<const float>(b.values.data() + node.base, count);
}

// The node's recorded signals into the history at its write position.
void record(SignalHistory& history, const BlockPlan& plan, const ProgramNode& node) noexcept {
  for (const HistoryRecord& r : node.history_records) {
    history.write(r.base + history.position(), checked_at(plan.signals, r.slot));
  }
}

// D. One binary32 substep; its stereo sub-sample into (left, right). `tick`
// runs one node's kernel and says whether it succeeded; a failure ends the
// substep at once with false.
template <bool Glide, bool Timed, class Tick>
bool substep(ModularVoice& v, const BlockPlan& plan, std::uint32_t lane, Tick&& tick, float& left,
             float& right) noexcept {
  // D1. Expression values
  const std::array<float, 4> e = block_expression(v.note_expression, *plan.expression);
  // D2. Frequency
  const float f = voice_frequency<Glide>(v, plan, e[0]);
  // D3. Performance signals
  const float gate = v.gate_byte != 0 ? 1.0f : 0.0f;
  const PerformanceSignals signals{&v.voice_transport, f, v.note_pitch, gate, v.velocity, performance_expression(e)};
  const InputContext context{f, gate};
  // D4. The gate into the history
  if constexpr (Timed) {
    if (plan.gate_base) v.timing32->write(*plan.gate_base + v.timing32->position(), gate);
  }
  // D5. Unit-delay outputs
  for (const std::size_t index : plan.unit_delays) {
    const ProgramNode& node = checked_at(plan.program_nodes, index);
    NodeState& state = plan.rows[index].state;
    const float held = state.kind() == NodeStorageKind::UnitDelay ? state.unit_delay().value : 0.0f;
    checked_at(node_taps(plan.signals, node), 0) = held;
    if constexpr (Timed) record(*v.timing32, plan, node);
  }
  // D6. Every node in evaluation order
  // (check_evaluation_order has checked the indices and taps.)
  for (std::size_t n = 0; n < plan.evaluation_order.size(); ++n) {
    const std::size_t index = plan.evaluation_order[n];
    const ProgramNode& node = plan.program_nodes[index];
    NodeStorage& storage = plan.rows[index];
    // D6.1 Inputs
    const std::span<const float> inputs =
        plan.block_inputs != nullptr
            ? gather_moving(*plan.block_inputs, n, node.inputs.size(), plan.signals, context.frequency)
            : gather<Timed>(v, plan, node, context);
    // D6.2 Controls: the bases back, the smoothers on, the modulation over
    // this substep's signals.
    EffectiveOverlay* overlay = storage.overlay.get();
    const bool active = storage.controls.any_active();
    if (overlay != nullptr) overlay->write_bases(storage.controls.values32, node.modulation);
    if (active) storage.controls.advance_smoothers();
    if (overlay != nullptr) {
      overlay->apply(storage.controls.values32, node.modulation, std::span<const float>(plan.signals));
    }
    const bool controls_changed = overlay != nullptr || active;
    // D6.3, D6.4 The kernel, its taps zeroed before and sanitised after
    const std::span<float> taps(plan.signals.data() + node.first_output, node.output_count);
    if (!tick(node, storage, inputs, controls_changed, signals, taps, lane)) return false;
    // D6.5 Recording
    if constexpr (Timed) record(*v.timing32, plan, node);
  }
  // D7. Unit-delay latches
  for (const std::size_t index : plan.unit_delays) {
    const ProgramNode& node = checked_at(plan.program_nodes, index);
    NodeState& state = plan.rows[index].state;
    const std::span<const float> inputs = gather<Timed>(v, plan, node, context);
    if (state.kind() == NodeStorageKind::UnitDelay)
      state.unit_delay().value = sanitize_sample(checked_at(inputs, 0), 1e6f);
  }
  // D8. History position
  if constexpr (Timed) v.timing32->advance();
  // D9. Transport
  if (plan.transport_moves) advance_transport(v.voice_transport);
  // D10. The substep's pair
  left = plan.pair[0];
  right = plan.pair[1];
  return true;
}

// Whether a smoother's next step leaves it where it is.
bool holds(const Smoother32& s) noexcept {
  Smoother32 next = s;
  return same_bits(step_smoother(next), s.current);
}

// E. The output stage: the frame's sub-samples under velocity response,
// envelope, voice gain and fade; a fade that has run out resets the voice
// after this frame.
StereoFrame output_stage(ModularVoice& v, const std::array<float, kMaxSubsteps>& left,
                         const std::array<float, kMaxSubsteps>& right, OutputHold& hold) noexcept {
  // E1, E2. Velocity response
  if (!hold.constant) {
    hold.amount = step_smoother(v.velocity_amount);
    const float velocity = std::isfinite(v.velocity) ? std::clamp(v.velocity, 0.0f, 1.0f) : 0.0f;
    hold.response = (velocity * velocity - 1.0f) * hold.amount + 1.0f;
  }
  // E3, E4. Envelope and voice gain
  const float envelope = v.envelope.tick();
  if (!hold.constant) {
    hold.gain = step_smoother(v.voice_gain);
    // From the block's first frame on, both smoothers settled keep their
    // values, and the velocity is the note's.
    if (!hold.checked) {
      hold.checked = true;
      hold.constant = holds(v.velocity_amount) && holds(v.voice_gain);
    }
  }
  const float response = hold.response;
  const float gain = hold.gain;
  // E5. Decimation
  const StereoFrame frame = v.output.sample(left, right, (gain * envelope) * response, v.fade);
  // E6. Fade
  if (v.fading_byte != 0) {
    v.fade *= v.fade_coefficient;
    if (v.fade <= 0.001f) v.reset();
  }
  return frame;
}

// B2b to B2d for one frame; false when a node failed.
template <bool Glide, bool Timed, class Tick>
bool render_frame(ModularVoice& v, const BlockPlan& plan, Tick&& tick, StereoFrame& frame) noexcept {
  // B2b. Sub-samples zeroed
  std::array<float, kMaxSubsteps> left{};
  std::array<float, kMaxSubsteps> right{};
  // B2c. The substeps: C, one binary64 epoch each, for a voice with a
  // carrier (whichever variant runs), else D.
  if (v.carrier) {
    const bool timed = v.carrier->history.has_value();
    tick.begin_epochs();
    for (std::size_t k = 0; k < plan.substeps; ++k) {
      if (!tick.epoch(v, timed, static_cast<std::uint32_t>(k), left[k], right[k])) return false;
    }
  } else {
    for (std::size_t k = 0; k < plan.substeps; ++k) {
      if (!substep<Glide, Timed>(v, plan, static_cast<std::uint32_t>(k), tick, left[k], right[k])) return false;
    }
  }
  // B2d. The output stage
  frame = output_stage(v, left, right, *plan.output);
  return true;
}

// The block render's kernel call: no checked source rendering, nothing fails.
// Epochs count their work into the frame's record, which nothing reads.
struct UncheckedTick {
  float sample_rate;
  RenderWork& work;

  void begin_epochs() const noexcept { work = RenderWork{}; }

  bool epoch(ModularVoice& v, bool timed, std::uint32_t /*lane*/, float& left, float& right) const noexcept {
    const EpochOutcome outcome = timed ? render_epoch_timed(v, work) : render_epoch(v, work);
    if (!outcome) stop_program("ordinary graphs contain no checked source");
    left = (*outcome)[0];
    right = (*outcome)[1];
    return true;
  }

  // Before a block's first binary32 frame.
  static void check_block(const BlockPlan& plan) noexcept {
    check_evaluation_order(plan);
    for (const std::size_t index : plan.evaluation_order) {
      if (plan.program_nodes[index].laws.source_law == SourceLaw::Moment20) {
        stop_program("Moment20 uses checked graph rendering");
      }
    }
  }

  bool operator()(const ProgramNode& node, NodeStorage& storage, std::span<const float> inputs, bool controls_changed,
                  const PerformanceSignals& signals, std::span<float> outputs, std::uint32_t /*lane*/) const noexcept {
    tick_node_binary32_unchecked(storage, inputs, controls_changed, signals, node.clock_source != 0, sample_rate,
                                 outputs);
    return true;
  }
};

// The staged frame's kernel call: the checked dispatch, its work into the
// caller's record, its first failure kept with the node and lane.
struct CheckedTick {
  float sample_rate;
  RenderWork& work;
  std::optional<InstrumentRenderFault>& fault;

  void begin_epochs() const noexcept {}

  static void check_block(const BlockPlan& plan) noexcept { check_evaluation_order(plan); }

  // A failed epoch is passed on with the substep as its lane.
  bool epoch(ModularVoice& v, bool timed, std::uint32_t lane, float& left, float& right) const noexcept {
    const EpochOutcome outcome = timed ? render_epoch_timed_checked(v, work) : render_epoch_checked(v, work);
    if (!outcome) {
      const EpochFault& failed = outcome.error();
      fault = InstrumentRenderFault{std::nullopt, checked_at(v.program->nodes, failed.node).id, lane, failed.cause};
      return false;
    }
    left = (*outcome)[0];
    right = (*outcome)[1];
    return true;
  }

  bool operator()(const ProgramNode& node, NodeStorage& storage, std::span<const float> inputs, bool controls_changed,
                  const PerformanceSignals& signals, std::span<float> outputs, std::uint32_t lane) const noexcept {
    const auto ticked = tick_node_binary32(storage, inputs, controls_changed, signals, node.clock_source != 0,
                                           sample_rate, outputs, work);
    if (ticked) return true;
    fault = InstrumentRenderFault{std::nullopt, node.id, lane, ticked.error()};
    return false;
  }
};

// B. The frame loop: frames added until the slices end or the voice falls
// silent.
template <bool Glide, bool Timed>
void render_block(ModularVoice& v, std::span<float> left, std::span<float> right) noexcept {
  ExpressionHold expression;
  OutputHold output;
  BlockPlan plan = plan_block<Glide, Timed>(v);
  plan.expression = &expression;
  plan.output = &output;
  // B1.
  const std::size_t n = std::min(left.size(), right.size());
  RenderWork frame_work;
  const UncheckedTick tick{v.control_rate, frame_work};
  BlockInputs block_inputs;
  if (n > 0 && v.sounds() && !v.carrier) {
    UncheckedTick::check_block(plan);
    // The unit delays' latches gather into the scratch between the nodes'
    // gatherings.
    if (!Timed && plan.unit_delays.empty() && lay_out_inputs(plan, v.gate_byte != 0 ? 1.0f : 0.0f, block_inputs)) {
      plan.block_inputs = &block_inputs;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    // B2a.
    if (!v.sounds()) break;
    StereoFrame frame;
    render_frame<Glide, Timed>(v, plan, tick, frame);
    left[i] += frame.left;
    right[i] += frame.right;
  }
  if (plan.block_inputs != nullptr) leave_scratch(plan, block_inputs);
}

template <bool Glide, bool Timed>
StagedFrameResult staged_frame(ModularVoice& v, float& left, float& right, RenderWork& work) noexcept {
  // 1. A silent voice leaves the cells alone.
  if (!v.sounds()) return StagedFrame{0};
  // 2. to 4. One frame of the block render through the checked kernels
  ExpressionHold expression;
  OutputHold output;
  BlockPlan plan = plan_block<Glide, Timed>(v);
  plan.expression = &expression;
  plan.output = &output;
  if (!v.carrier) CheckedTick::check_block(plan);
  std::optional<InstrumentRenderFault> fault;
  StereoFrame frame;
  if (!render_frame<Glide, Timed>(v, plan, CheckedTick{v.control_rate, work, fault}, frame)) {
    return tl::unexpected(*fault);
  }
  // 5. Stored, not added
  left = frame.left;
  right = frame.right;
  // 6., 7.
  if (v.sounds()) v.sounded = 1;
  return StagedFrame{1};
}

}  // namespace

void ModularVoice::render(std::span<float> left, std::span<float> right) noexcept {
  // A1.
  const bool was_sounding = sounds();
  // A2. One variant for the whole block
  if (glide) {
    if (timing32) {
      render_glide_timed(left, right);
    } else {
      render_glide(left, right);
    }
  } else if (timing32) {
    render_timed(left, right);
  } else {
    render_plain(left, right);
  }
  // A3.
  if (!left.empty() && !right.empty() && was_sounding && sounds()) sounded = 1;
}

void ModularVoice::render_plain(std::span<float> left, std::span<float> right) noexcept {
  render_block<false, false>(*this, left, right);
}

void ModularVoice::render_glide(std::span<float> left, std::span<float> right) noexcept {
  render_block<true, false>(*this, left, right);
}

void ModularVoice::render_timed(std::span<float> left, std::span<float> right) noexcept {
  render_block<false, true>(*this, left, right);
}

void ModularVoice::render_glide_timed(std::span<float> left, std::span<float> right) noexcept {
  render_block<true, true>(*this, left, right);
}

StagedFrameResult ModularVoice::render_staged_frame(float& left, float& right, RenderWork& work) noexcept {
  if (glide)
    return timing32 ? staged_frame<true, true>(*this, left, right, work)
                    : staged_frame<true, false>(*this, left, right, work);
  return timing32 ? staged_frame<false, true>(*this, left, right, work)
                  : staged_frame<false, false>(*this, left, right, work);
}

}  // namespace tambrelo
