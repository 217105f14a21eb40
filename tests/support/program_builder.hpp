#pragma once
// Assembles compiled modular programs in code and refuses, naming the fault,
// anything outside what the modular runtime relies on: counts, kind fields,
// columns, indices, precisions, law combinations, kernel input and tap
// minimums, sort order, duplicate ids, macro indices, node and wavetable
// counts, the timing ring and what it records, the output node, the evaluation order (producers first, unit delays
// only in their own list, cycles only through them), the input scratch and
// the patch latency. Node values start at their catalogue defaults in the
// program's precision; the order, the unit-delay list and the scratch length
// are derived unless given.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "tambrelo/dsp/shared_block.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"

namespace tambrelo::test {

class ProgramBuilder {
 public:
  explicit ProgramBuilder(ControlPrecision precision = ControlPrecision::Binary32);

  // A node with its catalogue defaults and as many unconnected inputs as its
  // kernel reads; nodes keep the order they are added in.
  ProgramBuilder& node(NodeId id, NodeKind kind);
  ProgramBuilder& node(std::uint32_t id, NodeKind kind) { return node(NodeId{id}, kind); }
  // One authored value (in the value's own precision on a binary64 program;
  // on a binary32 program a binary64 value makes the node's list binary64).
  ProgramBuilder& value(NodeId id, std::size_t column, ParameterValue value);
  // The whole value list, as given.
  ProgramBuilder& values(NodeId id, ParameterValues values);
  ProgramBuilder& inputs(NodeId id, std::vector<InputSlot> inputs);
  ProgramBuilder& laws(NodeId id, NodeLaws laws);
  ProgramBuilder& seed(NodeId id, std::uint32_t seed);
  // The step sequencer's clock: 1 takes edges from input 0.
  ProgramBuilder& clock_source(NodeId id, std::uint8_t source);
  ProgramBuilder& modulation(NodeId id, ModulationPlan plan);
  ProgramBuilder& outputs(NodeId id, std::size_t first, std::size_t count);
  // What a timed patch's history keeps of the node once it has run.
  ProgramBuilder& history_records(NodeId id, std::vector<HistoryRecord> records);
  ProgramBuilder& signals(std::size_t count);
  // Node indices as given instead of the derived lists and length.
  ProgramBuilder& evaluation_order(std::vector<std::size_t> order);
  ProgramBuilder& unit_delays(std::vector<std::size_t> nodes);
  ProgramBuilder& input_scratch(std::size_t length);
  // The node whose first two taps a voice plays, instead of the first Output
  // node.
  ProgramBuilder& output_node(std::optional<std::size_t> node);

  ProgramBuilder& macro(std::uint8_t index, MappingValue value);
  // Adds an assignment to the macro's list (lists keep the order of their
  // first assignment; each list stays sorted by target).
  ProgramBuilder& assign(std::uint8_t macro, std::size_t node, std::size_t column, MappingValue amount);
  // A list exactly as given.
  ProgramBuilder& assignment_list(MacroAssignmentList list);

  ProgramBuilder& tuning(const std::array<double, kTuningKeys>& table, double reference_hz);
  ProgramBuilder& amplitude(const AmplitudeSettings& settings);
  ProgramBuilder& mono(const MonoSettings& settings);
  ProgramBuilder& memory(const PerformanceMemory& memory);
  ProgramBuilder& master_tuning(const PerformanceTuning& tuning);
  ProgramBuilder& oversampling(std::uint8_t index);
  ProgramBuilder& output_layout(OutputLayout layout);
  ProgramBuilder& timing(TimingPlan plan);
  ProgramBuilder& output_delay(std::uint8_t mode, std::uint32_t ticks);
  ProgramBuilder& wavetables(std::vector<std::size_t> band_counts);
  ProgramBuilder& spectrum(SpectralBank bank);  // the next SpectrumId
  ProgramBuilder& work_model(WorkModel model);
  // The next SampleId's sample.
  ProgramBuilder& sample(ProgramSample sample);

  // The validated program, or the first fault found.
  tl::expected<ModularProgram, std::string> build_program() const;
  tl::expected<SharedBlock<ModularProgram>, std::string> build() const;

 private:
  ProgramNode& find(NodeId id);
  // Binary64 programs author binary64 values, which need the binary64 law.
  NodeLaws default_laws() const;

  ModularProgram program_;
  std::optional<std::vector<std::size_t>> order_;
  std::optional<std::vector<std::size_t>> unit_delays_;
  std::optional<std::size_t> scratch_;
  std::optional<std::optional<std::size_t>> output_node_;
};

// An input reading one signal slot (gain x signal + offset), `delay` samples
// back in the history region at `base` when delayed.
inline InputSlot wire(std::size_t slot, float gain = 1.0f, float offset = 0.0f, std::uint16_t delay = 0,
                      std::size_t base = 0) {
  InputSlot input;
  input.connections.push_back(
      InputConnection{MappingValue::binary32(gain), MappingValue::binary32(offset), slot, delay, base});
  return input;
}

inline InputSlot by_default(InputDefault source, std::uint8_t argument = 0) {
  InputSlot input;
  input.default_source = source;
  input.default_argument = argument;
  return input;
}

// A prepared sample of `frames` frames at `rate` Hz: left the ramp i / F
// (positions show), right a sine of `root_hz`, which is its root frequency.
ProgramSample ramp_and_sine_sample(std::size_t frames, double root_hz, std::uint32_t rate = 48000,
                                   bool looping = false);

// The program sample a sample node plays, or none for other kinds.
const ProgramSample* sample_of(const ModularProgram& program, const ProgramNode& node);

// The taps the kind's kernel writes (0 for the kinds whose kernels come later).
std::size_t kernel_taps(const NodeKind& kind);

// Frames of harmonic partials whose ratios stretch, magnitudes fall and
// phases step by 0.1 cycles from frame to frame.
SpectralBank harmonic_spectra(std::size_t frames, std::size_t partials);
// A two-frame wavetable, a sine and a saw of 16 harmonics, with its bank and
// template; built once.
const ProgramWavetable& two_frame_wavetable();

// One node of every kind the voice runtime builds, each with its inputs and
// taps laid out one after another; binary64 programs give every node the
// binary64 parameter law.
ModularProgram kind_zoo_program(ControlPrecision precision);

// Every kind the voice runtime builds in one patch that plays: each node
// feeds the output through a tree of mixers, its controls off their defaults;
// binary64 programs give every node the binary64 parameter law. A kind built
// later joins here, and the zoo suite hears it.
ModularProgram playing_zoo_program(std::uint8_t rate_class = 0,
                                   ControlPrecision precision = ControlPrecision::Binary32);
// The playing zoo with a Moment20 wavetable among its sources: it renders
// through the staged path only.
ModularProgram staged_zoo_program(std::uint8_t rate_class = 0);

// ---- Single voices the benchmarks time against their peers -----------------
// Each voice plays the voice pitch into the output node on both channels under
// the voice's amplitude envelope: attack 5 ms, decay 150 ms, sustain 0.7,
// release 250 ms, voice gain 0.5, velocity amount 1, unless it says
// otherwise. bench/scsynth_score.py writes the peer graphs with these values.

// A saw oscillator in oscillator precision 0 to 3.
ModularProgram saw_voice_program(std::uint8_t oscillator_precision);
// A saw sync oscillator at its defaults (hard sync, the follower at 2.5 x the
// leader) on the point law (0) or the segment law (1).
ModularProgram hard_sync_voice_program(std::uint8_t law);
// A seven-oscillator saw unison stack at its defaults (15 cents outer detune,
// spread 0.6, count gain exponent 1), its own stereo pair into the output.
ModularProgram unison_voice_program();
// A saw into a state-variable low-pass at 2000 Hz of quality `q`.
ModularProgram reference_filter_voice_program(std::uint8_t rate_class, float q);
// A saw into a ladder low-pass at 2000 Hz, resonance 0.5, linear stages.
ModularProgram ladder_voice_program();
// A noise burst (an envelope of 0.5 ms attack and 10 ms decay to 0 on a VCA)
// into a comb resonator at the voice pitch that decays 60 dB in 1 s, without
// damping.
ModularProgram comb_pluck_program();
// A saw into a VCA driven by a contour envelope of delay 5, attack 10, hold
// 20, decay 200 ms, sustain 0.6, release 300 ms and curvatures -2, 3, 3;
// the amplitude envelope only holds (0.5 ms, 1 ms, sustain 1, 300 ms).
ModularProgram contour_voice_program();
// A saw into a VCA driven by a function generator looping four curved
// segments while the gate is high (30 ms to 1, curvature -3; 50 ms to 0.2,
// 2; 40 ms to 0.8, 0; 80 ms to 0, 4); the amplitude envelope only holds.
ModularProgram function_voice_program();
// A saw whose frequency is the voice pitch through a linear slew of 2000 Hz
// per second up and down, from 0 Hz at the note start.
ModularProgram slew_voice_program();

}  // namespace tambrelo::test
