/*
 * Performs three operations on a stored node by switching on its storage kind. start_node does
 * what a note start asks for, reset_node returns the node to its starting state, and copy_node
 * takes over the running state of a twin. Note starts mostly depend on a switch column or on an
 * unwired gate, whereas a reset does not ask. Copies need two nodes of the same kind and shape,
 * and a mismatch stops the program. A new kind needs a case in each of the three switches, since
 * their defaults stop the program too.
 */
#include "tambrelo/synth/modular/nodes/node_lifecycle.hpp"

#include <type_traits>
#include <variant>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/synth/modular/function_generator_node.hpp"
#include "tambrelo/synth/modular/nodes/additive_node.hpp"
#include "tambrelo/synth/modular/nodes/comb_resonator_node.hpp"
#include "tambrelo/synth/modular/nodes/contour_envelope_node.hpp"
#include "tambrelo/synth/modular/nodes/control_sequencer_node.hpp"
#include "tambrelo/synth/modular/nodes/filter_nodes.hpp"
#include "tambrelo/synth/modular/nodes/granular_node.hpp"
#include "tambrelo/synth/modular/nodes/moment_source.hpp"
#include "tambrelo/synth/modular/nodes/noise_node.hpp"
#include "tambrelo/synth/modular/nodes/sample_hold_bank_node.hpp"
#include "tambrelo/synth/modular/nodes/sample_player_node.hpp"
#include "tambrelo/synth/modular/nodes/slew_node.hpp"
#include "tambrelo/synth/modular/nodes/source_nodes.hpp"
#include "tambrelo/synth/modular/nodes/spectral_morph_node.hpp"
#include "tambrelo/synth/modular/nodes/sync_oscillator_node.hpp"
#include "tambrelo/synth/modular/nodes/trigger_delay_node.hpp"
#include "tambrelo/synth/modular/nodes/unison_node.hpp"

namespace tambrelo {

namespace {

// Catalogue columns the note-start actions read.
constexpr std::size_t kOscillatorStartPhase = 5;
// Column numbers belong to one kind's catalogue and repeat between kinds: 6 is the restart switch
// here and the history reset of the wavefolder. Use a constant only with the controls of its own
// kind.
constexpr std::size_t kOscillatorRestart = 6;
constexpr std::size_t kLfoRestart = 3;
constexpr std::size_t kWavefolderReset = 6;
constexpr std::size_t kCombClear = 8;
constexpr std::size_t kSyncRestart = 6;
constexpr std::size_t kUnisonRestart = 6;
constexpr std::size_t kSlewResetValue = 2;
constexpr std::size_t kSlewResetOnNote = 3;
constexpr std::size_t kContourResetLevel = 9;
constexpr std::size_t kHoldBankResetOnNote = 0;
constexpr std::size_t kNoiseRestartHistory = 6;
constexpr std::size_t kPartialRestartPhase = 6;
// An input index rather than a control column, unlike the constants above; it is passed to
// unconnected.
constexpr std::size_t kPartialGate = 4;

// True when nothing is wired to the input. For a gate this means no signal can trigger the node,
// so the note start has to do it.
bool unconnected(const ProgramNode& node, std::size_t input) noexcept {
  return checked_at(node.inputs, input).connections.empty();
}

// The binary64 function generator reads binary64 controls only.
std::span<const double> function_values(const NodeControls& controls) noexcept {
  TAMBRELO_INVARIANT(controls.values64.has_value(), "compiled native function values");
  return *controls.values64;
}

// A storage kind the switches below do not name: planning builds none, so no
// voice holds one.
[[noreturn]] void unbuilt_kind() noexcept { stop_program("node storage kind"); }

// Phase 0 on either law.
void restart_lfo(LfoNode& lfo) noexcept {
  // The law is either the binary32 or the binary64 one, and the second is dereferenced without a
  // test. A further law would need its own branch here.
  if (auto* narrow = std::get_if<LfoBinary32Law>(&lfo.law)) {
    narrow->phase = 0.0f;
    return;
  }
  CompensatedPhase& phase = std::get_if<LfoBinary64Law>(&lfo.law)->phase;
  // The phase is the pair hi and lo, so both parts are cleared; a leftover lo would start the
  // cycle slightly off zero.
  phase.hi = 0.0;
  phase.lo = 0.0;
}

// Clears just the two integrator memories. The coefficients stay and still match the cutoff they
// were computed from.
void clear_integrators(PreciseSvf& svf) noexcept {
  svf.ic1eq = 0.0;
  svf.ic2eq = 0.0;
}

// The running fields of the key-tracked filters; the mode stays the
// destination's own.
template <class Node>
void copy_filter(Node& to, const Node& from) noexcept {
  // The member that exists picks the branch: state-variable nodes have svf, ladder nodes have
  // ladder. The input gain is copied only where the node has one. Tracking and gains go along with
  // the core because they carry values worked out on earlier samples.
  if constexpr (requires { to.svf; }) {
    to.svf = from.svf;
  } else {
    to.ladder = from.ladder;
  }
  to.tracking = from.tracking;
  if constexpr (requires { to.input_gain; }) to.input_gain = from.input_gain;
  to.output_gain = from.output_gain;
}

// Both phases of a sync pair at their note start phases, the next sample free.
template <class Pair>
void restart_sync(Pair& pair, const NodeControls& controls) noexcept {
  // The start phases are the controls' present values, which may still be moving toward their
  // targets when a note begins.
  pair.restart(control_value_wide(controls, Pair::kLeaderStart), control_value_wide(controls, Pair::kFollowerStart));
  pair.free_once = 1;
}

// The boxed kernel state of the twin, of the same kind.
template <class State>
State& twin_box(NodeState& into, const NodeState& from, const char* kind_text) noexcept {
  TAMBRELO_INVARIANT(into.kind() == from.kind(), kind_text);
  return into.boxed_as<State>();
}

// The kernel state of the twin, of the same kind (else the row's stop text).
template <class State>
State& twin_state(NodeState& into, const NodeState& from, const char* kind_text) noexcept {
  TAMBRELO_INVARIANT(into.kind() == from.kind(), kind_text);
  return into.as<State>();
}

// A source at its note start phase; a reconstructed one also forgets its
// history, so the restarted phase is not read against the old frames.
void restart_source(NodeState& state, double start_phase) noexcept {
  // Tells the source forms apart. Native FM is a boxed source, while a wavetable or an FM source
  // comes in two forms, and a non-null box marks the one that keeps a history. Whatever is neither
  // native FM nor a wavetable is taken for an FM source, so callers may pass just these three
  // kinds.
  if (state.kind() == NodeStorageKind::NativeFm) {
    state.boxed_as<NativeFmSource>().restart(start_phase);
  } else if (state.kind() == NodeStorageKind::Wavetable) {
    if (state.boxed() != nullptr) {
      state.boxed_as<MomentWavetableNode>().source.restart(start_phase);
    } else {
      state.as<WavetableSourceNode>().restart(start_phase);
    }
  } else if (state.boxed() != nullptr) {
    state.boxed_as<ReconstructedSourceNode>().source.restart(start_phase);
  } else {
    state.as<SourceNode>().restart(start_phase);
  }
}

}  // namespace

// Reads where the control is heading and not its smoothed value. The smoothers can hold any of
// three row types, so the target is narrowed to binary32.
float control_target(const NodeControls& controls, std::size_t column) noexcept {
  return std::visit([&](const auto& rows) { return static_cast<float>(checked_at(rows, column).target); },
                    controls.smoothers);
}

// Prefers the binary64 values when the node has them, and otherwise widens the binary32 ones.
// Either way this is the smoothed value, in contrast to control_target.
double control_value_wide(const NodeControls& controls, std::size_t column) noexcept {
  if (controls.values64) return checked_at(*controls.values64, column);
  return static_cast<double>(checked_at(controls.values32, column));
}

// Testing the target makes a switch count at once: with target 1 and a smoothed value still at
// 0.3, the switch is on.
bool note_switch_on(const NodeControls& controls, std::size_t column) noexcept {
  return control_target(controls, column) >= 0.5f;
}

// Runs while the controls may still be ramping. Switches are therefore judged by their targets,
// while phases and levels are taken from the present values. Kinds with a gate start here only if
// that gate is unwired, so a wired gate is not joined by a second trigger from the note.
void start_node(NodeStorage& storage, const ProgramNode& node) noexcept {
  NodeState& state = storage.state;
  const NodeControls& controls = storage.controls;
  switch (state.kind()) {
    case NodeStorageKind::Oscillator:
      if (note_switch_on(controls, kOscillatorRestart)) {
        state.as<OscillatorNodeState>().restart(control_value_wide(controls, kOscillatorStartPhase));
      }
      return;
    case NodeStorageKind::SyncOscillator:
      if (note_switch_on(controls, kSyncRestart)) restart_sync(state.boxed_as<SyncOscillatorNode>().pair, controls);
      return;
    case NodeStorageKind::MultiWaveOscillator:
      if (note_switch_on(controls, kSyncRestart)) {
        restart_sync(state.boxed_as<MultiWaveOscillatorNode>().pair, controls);
      }
      return;
    case NodeStorageKind::Unison:
      if (note_switch_on(controls, kUnisonRestart)) {
        UnisonNode& unison = state.boxed_as<UnisonNode>();
        // Uses the node's own voice count, so the offsets restart for the voices it currently has.
        unison.restart_phase_offsets(controls.values32, unison.count);
      }
      return;
    case NodeStorageKind::Lfo:
      if (note_switch_on(controls, kLfoRestart)) restart_lfo(state.as<LfoNodeState>().lfo);
      return;
    case NodeStorageKind::Envelope:
      // Input 0 is the gate. When it is wired, the envelope waits for that signal and the note
      // start changes nothing.
      if (unconnected(node, 0)) state.as<EnvelopeNode>().start_note();
      return;
    case NodeStorageKind::Wavefolder:
      if (note_switch_on(controls, kWavefolderReset)) state.as<WavefolderNode>().clear_history();
      return;
    case NodeStorageKind::CombResonator:
      if (note_switch_on(controls, kCombClear)) state.boxed_as<CombResonatorNode>().clear();
      return;
    case NodeStorageKind::Slew:
      if (note_switch_on(controls, kSlewResetOnNote)) {
        SlewLimiter& slew = state.as<SlewLimiter>();
        // The current rise and fall are read back and passed in again, so only the held value
        // jumps to the reset column. reset_node differs: it takes the rise and fall from columns 0
        // and 1.
        const SlewSettings now = slew.settings();
        SlewNode::restart(slew, {now.rise, now.fall, checked_at(controls.values32, kSlewResetValue)});
      }
      return;
    case NodeStorageKind::ContourEnvelope:
      if (unconnected(node, 0)) {
        // The switch does not decide whether the envelope starts; it is handed on as the flag that
        // tells start_note about the reset level.
        state.boxed_as<ContourEnvelopeNode>().start_note(controls.values32,
                                                         note_switch_on(controls, kContourResetLevel));
      }
      return;
    case NodeStorageKind::FunctionGenerator:
      // Both inputs have to be unwired. If either one is connected, the note leaves the generator
      // as it runs.
      if (unconnected(node, 0) && unconnected(node, 1)) {
        state.boxed_as<NarrowFunctionGeneratorNode>().start_note(controls.values32);
      }
      return;
    case NodeStorageKind::WideFunctionGenerator:
      if (unconnected(node, 0) && unconnected(node, 1)) {
        // The binary64 generator takes its controls from values64, and function_values stops the
        // program if the node has none.
        state.boxed_as<FunctionGeneratorNode>().start_note(function_values(controls));
      }
      return;
    case NodeStorageKind::SampleHoldBank:
      if (note_switch_on(controls, kHoldBankResetOnNote)) state.boxed_as<SampleHoldBankNode>().bank.restart();
      return;
    case NodeStorageKind::TriggerDelay:
      if (note_switch_on(controls, kTriggerDelayResetOnNote)) state.boxed_as<TriggerDelayNode>().delay.clear();
      return;
    case NodeStorageKind::SequentialSwitch:
      if (note_switch_on(controls, kSwitchResetOnNote)) {
        state.as<SequentialSwitch>().restart(SequentialSwitchControls::from_binary32(controls.values32));
      }
      return;
    // The switch test happens inside the state itself, since the controls are passed whole. The
    // step sequencer in the next case restarts on a note start without any switch.
    case NodeStorageKind::WideValueState: state.as<WideValueState>().reset_if_requested(controls); return;
    case NodeStorageKind::StepSequencer: state.as<StepSequencerNode>().restart(); return;
    case NodeStorageKind::ControlSequencer:
      if (note_switch_on(controls, kSequencerResetOnNote)) {
        state.boxed_as<ControlSequencerNode>().sequencer.restart(
            ControlSequencerSettings::from_controls(controls.values32));
      }
      return;
    case NodeStorageKind::ColoredNoise:
      // A note start reaches the noise node in either case; the switch is just passed along as the
      // history flag.
      state.boxed_as<NoiseNode>().start_note(controls.values32, note_switch_on(controls, kNoiseRestartHistory));
      return;
    case NodeStorageKind::Additive: {
      AdditiveNode& additive = state.boxed_as<AdditiveNode>();
      // Two independent decisions: the switch restarts the phases, and an unwired gate updates the
      // partial envelopes. Either can happen without the other, and when both apply the phases go
      // first.
      if (note_switch_on(controls, kPartialRestartPhase)) additive.restart_phases(controls.values32);
      if (unconnected(node, kPartialGate)) additive.update_partial_envelopes(controls.values32);
      return;
    }
    case NodeStorageKind::SpectralMorph: {
      SpectralMorphNode& morph = state.boxed_as<SpectralMorphNode>();
      if (note_switch_on(controls, kPartialRestartPhase)) morph.restart_phases(controls.values32);
      if (unconnected(node, kPartialGate)) morph.update_partial_envelopes(controls.values32);
      return;
    }
    case NodeStorageKind::FmSource:
    case NodeStorageKind::NativeFm:
      // Both FM kinds share this case, and restart_source picks the right object from the kind and
      // the box. The start phase is read in binary64 where available, so a precise source does not
      // get a narrowed phase.
      if (note_switch_on(controls, kSourceRestart))
        restart_source(state, control_value_wide(controls, kSourceStartPhase));
      return;
    case NodeStorageKind::Wavetable:
      if (note_switch_on(controls, kSourceRestart))
        restart_source(state, control_value_wide(controls, kSourceStartPhase));
      return;
    // A note start leaves these as they run.
    case NodeStorageKind::Filter:
    case NodeStorageKind::StateVariableFilter:
    case NodeStorageKind::LadderFilter:
    case NodeStorageKind::PreciseLadderFilter:
    case NodeStorageKind::PreciseStateVariableFilter:
    case NodeStorageKind::FilterBank:
    case NodeStorageKind::Noise:
    case NodeStorageKind::SampleHold:
    case NodeStorageKind::MusicalClock:
    case NodeStorageKind::UnitDelay:
    case NodeStorageKind::Utility: return;
    case NodeStorageKind::SamplePlayer:
      // Without a gate wired, the note itself starts playback.
      if (unconnected(node, kSamplePlayerGateInput)) state.boxed_as<SamplePlayerNode>().player.restart_request = true;
      return;
    case NodeStorageKind::Granular:
      // Playback is only requested here by setting a flag, as for the sample player; the cloud's
      // position and grains are not touched at this point. A reset calls the cloud's own reset
      // instead.
      if (unconnected(node, kGranularGateInput)) state.boxed_as<GranularNode>().cloud.restart_request = true;
      return;
    // Kinds planning never builds.
    default: unbuilt_kind();
  }
}

// Brings the node back to its starting state whatever its restart switches say. What construction
// chose, such as rate, waveform or mode, is kept.
void reset_node(NodeStorage& storage) noexcept {
  // This has to come first: the cases below read start phases and levels from the control values,
  // and without the snap they could pick up a point halfway through a ramp.
  snap_to_targets(storage);
  NodeState& state = storage.state;
  const NodeControls& controls = storage.controls;
  switch (state.kind()) {
    case NodeStorageKind::Oscillator: {
      OscillatorNodeState& s = state.as<OscillatorNodeState>();
      const double start = control_value_wide(controls, kOscillatorStartPhase);
      // Mode 0 uses the binary32 core and other modes the wide one. The state is rebuilt from its
      // own rate and waveform, so phase and running values start afresh from the start phase.
      if (s.mode == 0) {
        s = OscillatorNodeState::make(s.core.sample_rate, s.core.waveform, static_cast<float>(start), 0);
      } else {
        // Assigning the new state overwrites all of s, and make_wide is not told the mode, so it
        // is saved before and put back after.
        const std::uint32_t mode = s.mode;
        s = OscillatorNodeState::make_wide(static_cast<float>(s.wide.sample_rate), s.wide.waveform, start);
        s.mode = mode;
      }
      return;
    }
    case NodeStorageKind::SyncOscillator: state.boxed_as<SyncOscillatorNode>().reset(controls.values32); return;
    case NodeStorageKind::MultiWaveOscillator:
      state.boxed_as<MultiWaveOscillatorNode>().reset(controls.values32);
      return;
    case NodeStorageKind::Unison: state.boxed_as<UnisonNode>().reset(controls.values32); return;
    case NodeStorageKind::Lfo: restart_lfo(state.as<LfoNodeState>().lfo); return;
    case NodeStorageKind::Envelope: state.as<EnvelopeNode>().reset(); return;
    case NodeStorageKind::Wavefolder: state.as<WavefolderNode>().clear_history(); return;
    case NodeStorageKind::CombResonator: state.boxed_as<CombResonatorNode>().clear(); return;
    case NodeStorageKind::Filter: {
      FilterNode& f = state.as<FilterNode>();
      // Built anew from its rate and mode, which discards the cached tracking and coefficients
      // along with the memory. The other filter kinds keep those caches.
      f = FilterNode(f.svf.sample_rate, f.mode);
      return;
    }
    // The filter memories clear; cutoff, gain and coefficient caches stay.
    case NodeStorageKind::StateVariableFilter: clear_integrators(state.boxed_as<StateVariableFilterNode>().svf); return;
    case NodeStorageKind::PreciseStateVariableFilter:
      clear_integrators(state.boxed_as<PreciseStateVariableFilterNode>().svf);
      return;
    case NodeStorageKind::LadderFilter: clear_ladder_stages(state.as<LadderFilterNode>().ladder); return;
    case NodeStorageKind::PreciseLadderFilter: clear_ladder_stages(state.as<PreciseLadderFilterNode>().ladder); return;
    case NodeStorageKind::FilterBank: state.boxed_as<FilterBankNode>().bank.reset(); return;
    case NodeStorageKind::Noise: {
      NoiseState& n = state.as<NoiseState>();
      // x goes back to the stored seed, so the generator continues from the same point after every
      // reset.
      n.x = n.seed;
      return;
    }
    case NodeStorageKind::SampleHold: state.as<SampleHoldState>() = SampleHoldState{}; return;
    case NodeStorageKind::MusicalClock: {
      MusicalClockNode& clock = state.as<MusicalClockNode>();
      // The quadrature setting is the one thing carried over into the fresh clock.
      clock = MusicalClockNode(clock.quadrature());
      return;
    }
    case NodeStorageKind::UnitDelay: state.as<UnitDelayState>() = UnitDelayState{}; return;
    case NodeStorageKind::Utility: return;  // only caches keyed on its controls
    case NodeStorageKind::ContourEnvelope: state.boxed_as<ContourEnvelopeNode>().reset(controls.values32); return;
    case NodeStorageKind::FunctionGenerator:
      state.boxed_as<NarrowFunctionGeneratorNode>().reset(controls.values32);
      return;
    case NodeStorageKind::WideFunctionGenerator:
      state.boxed_as<FunctionGeneratorNode>().reset(function_values(controls));
      return;
    case NodeStorageKind::Slew: {
      const std::span<const float> c = controls.values32;
      // Rise, fall and value all come from the snapped controls, in that order. A note start keeps
      // the limiter's own rise and fall and changes the value alone.
      SlewNode::restart(state.as<SlewLimiter>(), {checked_at(c, 0), checked_at(c, 1), checked_at(c, kSlewResetValue)});
      return;
    }
    case NodeStorageKind::SamplePlayer: state.boxed_as<SamplePlayerNode>().player.reset(); return;
    case NodeStorageKind::Granular: state.boxed_as<GranularNode>().cloud.reset(); return;
    case NodeStorageKind::SampleHoldBank: state.boxed_as<SampleHoldBankNode>().bank.clear(); return;
    case NodeStorageKind::TriggerDelay: {
      TriggerDelay& delay = state.boxed_as<TriggerDelayNode>().delay;
      // Empties the channels and drops the shared latch as well, so a trigger level seen before
      // the reset is not remembered.
      delay.channel.fill({});
      delay.global_latch = 0;
      return;
    }
    case NodeStorageKind::SequentialSwitch:
      state.as<SequentialSwitch>().restart(SequentialSwitchControls::from_binary32(controls.values32));
      return;
    case NodeStorageKind::StepSequencer: state.as<StepSequencerNode>().restart(); return;
    case NodeStorageKind::ControlSequencer:
      state.boxed_as<ControlSequencerNode>().sequencer.restart(
          ControlSequencerSettings::from_controls(controls.values32));
      return;
    case NodeStorageKind::WideValueState:
      // The state is reset from the binary64 values if the node has them, so nothing is narrowed
      // on the way.
      if (controls.values64) {
        state.as<WideValueState>().reset_on_note_wide(*controls.values64);
      } else {
        state.as<WideValueState>().reset_on_note(controls.values32);
      }
      return;
    case NodeStorageKind::ColoredNoise: state.boxed_as<NoiseNode>().reset(controls.values32); return;
    case NodeStorageKind::Additive: state.boxed_as<AdditiveNode>().reset(controls.values32); return;
    case NodeStorageKind::SpectralMorph: state.boxed_as<SpectralMorphNode>().reset(controls.values32); return;
    case NodeStorageKind::FmSource:
    // Restarts the source without asking the restart switch, which matters only at a note start.
    case NodeStorageKind::NativeFm: restart_source(state, control_value_wide(controls, kSourceStartPhase)); return;
    case NodeStorageKind::Wavetable: restart_source(state, control_value_wide(controls, kSourceStartPhase)); return;
    // Kinds planning never builds.
    default: unbuilt_kind();
  }
}

namespace {

// Copies smoothers, present values and activity masks as one set. The masks have to come along: a
// smoother copied in mid-ramp with its bit cleared would stop moving, because the advance methods
// skip it.
void copy_controls(NodeControls& into, const NodeControls& from) noexcept {
  std::visit(
      [&](const auto& rows) {
        using Rows = std::decay_t<decltype(rows)>;
        // Both nodes must hold the same smoother row type. No conversion is tried, and the stop
        // text depends on the type the source holds.
        auto* to = std::get_if<Rows>(&into.smoothers);
        if (to == nullptr) {
          stop_program(std::is_same_v<Rows, std::vector<ScaledSmoother>> ? "checkpoint target precision"
                                                                         : "checkpoint construction precision");
        }
        copy_same_length(*to, rows);
      },
      from.smoothers);
  copy_same_length(into.values32, from.values32);
  // Either both nodes have binary64 values or neither does; the dereferences on the next line
  // depend on it.
  TAMBRELO_INVARIANT(into.values64.has_value() == from.values64.has_value(), "checkpoint parameter domain");
  if (from.values64) copy_same_length(*into.values64, *from.values64);
  into.active = from.active;
  copy_same_length(into.active_words, from.active_words);
  into.active_summary = from.active_summary;
}

// The running fields of each kind; what construction fixes (rates, shapes,
// modes) stays the destination's own.
void copy_state(NodeState& into, const NodeState& from) noexcept {
  constexpr const char* kKind = "checkpoint node kind";
  constexpr const char* kFilterLaw = "checkpoint filter law";
  switch (from.kind()) {
    case NodeStorageKind::Oscillator: {
      OscillatorNodeState& to = twin_state<OscillatorNodeState>(into, from, kKind);
      const auto& f = from.as<OscillatorNodeState>();
      // The mode selects the core that runs, so a state from another mode would land in fields
      // this node does not use.
      TAMBRELO_INVARIANT(to.mode == f.mode, "checkpoint oscillator numerics");
      if (f.wide_core()) {
        to.tuning = f.tuning;
        to.wide_tuning = f.wide_tuning;
        // Both halves of the compensated phase are copied, as hi alone would lose the part kept in
        // lo. Rate and waveform are left out, so the two nodes must have been built alike.
        to.wide.phase.hi = f.wide.phase.hi;
        to.wide.phase.lo = f.wide.phase.lo;
        to.wide.frequency = f.wide.frequency;
        to.wide.increment = f.wide.increment;
        to.wide.pulse_width = f.wide.pulse_width;
        to.wide.triangle = f.wide.triangle;
        to.wide.compensation = f.wide.compensation;
        to.wide.leak = f.wide.leak;
        to.wide_frequency_bits = f.wide_frequency_bits;
        return;
      }
      to.tuning = f.tuning;
      to.core.phase = f.core.phase;
      to.core.increment = f.core.increment;
      to.core.pulse_width = f.core.pulse_width;
      to.core.triangle = f.core.triangle;
      to.core.leak = f.core.leak;
      to.frequency_bits = f.frequency_bits;
      return;
    }
    case NodeStorageKind::SyncOscillator:
      twin_box<SyncOscillatorNode>(into, from, kKind).copy_state_from(from.boxed_as<SyncOscillatorNode>());
      return;
    case NodeStorageKind::MultiWaveOscillator:
      twin_box<MultiWaveOscillatorNode>(into, from, kKind).copy_state_from(from.boxed_as<MultiWaveOscillatorNode>());
      return;
    case NodeStorageKind::Unison:
      twin_box<UnisonNode>(into, from, kKind).copy_state_from(from.boxed_as<UnisonNode>());
      return;
    case NodeStorageKind::Lfo:
      twin_state<LfoNodeState>(into, from, kKind).lfo.copy_checkpoint(from.as<LfoNodeState>().lfo);
      return;
    case NodeStorageKind::Envelope:
      twin_state<EnvelopeNode>(into, from, kKind).copy_checkpoint(from.as<EnvelopeNode>());
      return;
    case NodeStorageKind::Filter: {
      FilterNode& to = twin_state<FilterNode>(into, from, kKind);
      const auto& f = from.as<FilterNode>();
      // Coefficients, tracking values and integrators go over together. The next sample then
      // continues as it would in the source, even if pitch and cutoff do not change and nothing is
      // recomputed. The sample rate and the mode remain the destination's.
      to.semitones = f.semitones;
      to.factor = f.factor;
      to.svf.g = f.svf.g;
      to.svf.cutoff = f.svf.cutoff;
      to.svf.k = f.svf.k;
      to.svf.a1 = f.svf.a1;
      to.svf.a2 = f.svf.a2;
      to.svf.a3 = f.svf.a3;
      to.svf.ic1eq = f.svf.ic1eq;
      to.svf.ic2eq = f.svf.ic2eq;
      return;
    }
    case NodeStorageKind::StateVariableFilter:
      TAMBRELO_INVARIANT(into.kind() == from.kind(), kKind);
      copy_filter(into.boxed_as<StateVariableFilterNode>(), from.boxed_as<StateVariableFilterNode>());
      return;
    case NodeStorageKind::LadderFilter:
      copy_filter(twin_state<LadderFilterNode>(into, from, kKind), from.as<LadderFilterNode>());
      return;
    case NodeStorageKind::PreciseLadderFilter:
      // Binary32 and binary64 filters are separate kinds, so a precision mismatch shows up in the
      // kind check, and the text names the filter law.
      copy_filter(twin_state<PreciseLadderFilterNode>(into, from, kFilterLaw), from.as<PreciseLadderFilterNode>());
      return;
    case NodeStorageKind::PreciseStateVariableFilter:
      TAMBRELO_INVARIANT(into.kind() == from.kind(), kFilterLaw);
      copy_filter(into.boxed_as<PreciseStateVariableFilterNode>(), from.boxed_as<PreciseStateVariableFilterNode>());
      return;
    case NodeStorageKind::FilterBank: {
      // The kind is checked before the box is read as a filter bank, since boxed_as names a
      // concrete type. The other cases that call boxed_as on the destination keep the same order.
      TAMBRELO_INVARIANT(into.kind() == from.kind(), kKind);
      FilterBankNode& to = into.boxed_as<FilterBankNode>();
      const auto& f = from.boxed_as<FilterBankNode>();
      // The bank copies its own running state, and the output gain next to it has to be copied
      // separately.
      to.bank.copy_state_from(f.bank);
      to.output_gain = f.output_gain;
      return;
    }
    // Assigned as a whole, like the noise, sample-hold, unit delay, slew, switch and step
    // sequencer states. A construction setting added to one of these types would be overwritten as
    // well, and would then need a copy by field.
    case NodeStorageKind::Wavefolder: twin_state<WavefolderNode>(into, from, kKind) = from.as<WavefolderNode>(); return;
    case NodeStorageKind::CombResonator:
      TAMBRELO_INVARIANT(into.kind() == from.kind(), kKind);
      into.boxed_as<CombResonatorNode>().copy_state_from(from.boxed_as<CombResonatorNode>());
      return;
    case NodeStorageKind::Noise: twin_state<NoiseState>(into, from, kKind) = from.as<NoiseState>(); return;
    case NodeStorageKind::SampleHold:
      twin_state<SampleHoldState>(into, from, kKind) = from.as<SampleHoldState>();
      return;
    case NodeStorageKind::MusicalClock:
      twin_state<MusicalClockNode>(into, from, kKind).copy_checkpoint(from.as<MusicalClockNode>());
      return;
    case NodeStorageKind::UnitDelay: twin_state<UnitDelayState>(into, from, kKind) = from.as<UnitDelayState>(); return;
    case NodeStorageKind::Utility:
      twin_state<UtilityNode>(into, from, kKind).copy_state_from(from.as<UtilityNode>());
      return;
    case NodeStorageKind::Slew: twin_state<SlewLimiter>(into, from, kKind) = from.as<SlewLimiter>(); return;
    case NodeStorageKind::ContourEnvelope:
      TAMBRELO_INVARIANT(into.kind() == from.kind(), kKind);
      // Takes the envelope and leaves the other members of the node alone.
      into.boxed_as<ContourEnvelopeNode>().envelope = from.boxed_as<ContourEnvelopeNode>().envelope;
      return;
    case NodeStorageKind::FunctionGenerator: {
      TAMBRELO_INVARIANT(into.kind() == from.kind(), kKind);
      auto& to = into.boxed_as<NarrowFunctionGeneratorNode>();
      const auto& f = from.boxed_as<NarrowFunctionGeneratorNode>();
      // The segment count travels with the engine state, so the copied engine goes on with the
      // count it was running with.
      to.segment_count = f.segment_count;
      to.engine.copy_state_from(f.engine);
      return;
    }
    case NodeStorageKind::WideFunctionGenerator: {
      TAMBRELO_INVARIANT(into.kind() == from.kind(), "checkpoint function law");
      auto& to = into.boxed_as<FunctionGeneratorNode>();
      const auto& f = from.boxed_as<FunctionGeneratorNode>();
      to.segment_count = f.segment_count;
      to.engine.copy_state_from(f.engine);
      return;
    }
    case NodeStorageKind::SamplePlayer:
      TAMBRELO_INVARIANT(into.kind() == from.kind(), kKind);
      into.boxed_as<SamplePlayerNode>().copy_state_from(from.boxed_as<SamplePlayerNode>());
      return;
    case NodeStorageKind::Granular:
      TAMBRELO_INVARIANT(into.kind() == from.kind(), kKind);
      into.boxed_as<GranularNode>().copy_state_from(from.boxed_as<GranularNode>());
      return;
    case NodeStorageKind::SampleHoldBank:
      TAMBRELO_INVARIANT(into.kind() == from.kind(), kKind);
      into.boxed_as<SampleHoldBankNode>().bank = from.boxed_as<SampleHoldBankNode>().bank;
      return;
    case NodeStorageKind::TriggerDelay:
      TAMBRELO_INVARIANT(into.kind() == from.kind(), kKind);
      into.boxed_as<TriggerDelayNode>().delay = from.boxed_as<TriggerDelayNode>().delay;
      return;
    case NodeStorageKind::SequentialSwitch:
      twin_state<SequentialSwitch>(into, from, kKind) = from.as<SequentialSwitch>();
      return;
    case NodeStorageKind::ControlSequencer:
      TAMBRELO_INVARIANT(into.kind() == from.kind(), kKind);
      into.boxed_as<ControlSequencerNode>().sequencer = from.boxed_as<ControlSequencerNode>().sequencer;
      return;
    case NodeStorageKind::StepSequencer:
      twin_state<StepSequencerNode>(into, from, kKind) = from.as<StepSequencerNode>();
      return;
    case NodeStorageKind::WideValueState:
      // Goes through the state's own copy method, and the stop text points to signal precision as
      // the cause of a mismatch.
      twin_state<WideValueState>(into, from, "checkpoint signal precision").copy_state_from(from.as<WideValueState>());
      return;
    case NodeStorageKind::ColoredNoise:
      twin_box<NoiseNode>(into, from, kKind).copy_state_from(from.boxed_as<NoiseNode>());
      return;
    case NodeStorageKind::Additive:
      // The partial bank is the part copied here; anything else in the node stays as it was built.
      twin_box<AdditiveNode>(into, from, kKind).partials.copy_state_from(from.boxed_as<AdditiveNode>().partials);
      return;
    case NodeStorageKind::SpectralMorph:
      twin_box<SpectralMorphNode>(into, from, kKind).copy_state_from(from.boxed_as<SpectralMorphNode>());
      return;
    case NodeStorageKind::FmSource: {
      TAMBRELO_INVARIANT(into.kind() == from.kind(), kKind);
      // The same kind is not enough: an FM source is either boxed or held inline. Both nodes must
      // have the same form, because the branch below looks at the source's box and then reads the
      // destination the same way.
      TAMBRELO_INVARIANT((into.boxed() != nullptr) == (from.boxed() != nullptr), "checkpoint construction source law");
      if (from.boxed() != nullptr) {
        auto& to = into.boxed_as<ReconstructedSourceNode>();
        const auto& f = from.boxed_as<ReconstructedSourceNode>();
        to.source.copy_state_from(f.source);
        // In this form the tuning sits beside the source, so copying the source does not cover it.
        // The inline form is assigned whole.
        to.tuning = f.tuning;
      } else {
        into.as<SourceNode>() = from.as<SourceNode>();
      }
      return;
    }
    case NodeStorageKind::NativeFm:
      TAMBRELO_INVARIANT(into.kind() == from.kind(), "checkpoint native FM law");
      into.boxed_as<NativeFmSource>().copy_state_from(from.boxed_as<NativeFmSource>());
      return;
    case NodeStorageKind::Wavetable: {
      TAMBRELO_INVARIANT(into.kind() == from.kind(), kKind);
      // Wavetables also come boxed or inline, and the forms must agree for the same reason as with
      // FM sources.
      TAMBRELO_INVARIANT((into.boxed() != nullptr) == (from.boxed() != nullptr), "checkpoint program binds source law");
      if (from.boxed() != nullptr) {
        // No separate tuning copy is needed, since MomentSource::copy_state_from takes the tuning
        // along with the path state, history and sample rate.
        into.boxed_as<MomentWavetableNode>().source.copy_state_from(from.boxed_as<MomentWavetableNode>().source);
        return;
      }
      // The bank stays the destination's own.
      WavetableSourceNode& to = into.as<WavetableSourceNode>();
      to.phase = from.as<WavetableSourceNode>().phase;
      to.tuning = from.as<WavetableSourceNode>().tuning;
      return;
    }
    // Kinds planning never builds.
    default: stop_program(kKind);
  }
}

}  // namespace

// Makes into continue where from stands, with controls, overlay and kernel state copied in turn.
// Both must have been built from the same plan: differing row types, lengths, overlays or kinds
// are not adapted. Tables, banks and construction settings remain those of the destination.
void copy_node(NodeStorage& into, const NodeStorage& from) noexcept {
  copy_controls(into.controls, from.controls);
  // An overlay must exist on both sides or on neither, because the copy below dereferences the
  // destination's overlay whenever the source has one.
  TAMBRELO_INVARIANT((into.overlay == nullptr) == (from.overlay == nullptr), "checkpoint construction shape");
  if (from.overlay) into.overlay->copy_checkpoint(*from.overlay);
  copy_state(into.state, from.state);
}

}  // namespace tambrelo
