#pragma once
// The compiled patch: immutable once built and shared by the instrument, its
// voices and its twins through one SharedBlock. Nothing in this system
// compiles patches from text; programs are assembled in code and validated
// before they are shared (tests/support's program builder), so every count,
// field, column and index in one lies within its range.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "tambrelo/synth/engine/work_model.hpp"
#include "tambrelo/synth/modular/control_law.hpp"
#include "tambrelo/synth/modular/control_values.hpp"
#include "tambrelo/synth/modular/node_kind.hpp"
#include "tambrelo/synth/modular/patch_ids.hpp"
#include "tambrelo/synth/modular/performance_settings.hpp"
#include "tambrelo/synth/modular/spectral_bank.hpp"
#include "tambrelo/synth/sample/prepared_sample.hpp"
#include "tambrelo/synth/wavetable/wavetable_bank.hpp"
#include "tambrelo/synth/wavetable/wavetable_geometry.hpp"

namespace tambrelo {

inline constexpr std::size_t kMaxProgramNodes = 128;
inline constexpr std::size_t kMaxProgramWavetables = 16;
inline constexpr std::size_t kTuningKeys = 128;

// Where an input without connections takes its value.
enum class InputDefault : std::uint8_t { Zero = 0, VoicePitch = 1, Gate = 2, One = 3, OtherInput = 4 };

// One term of an input: source signal x gain + offset.
struct InputConnection {
  MappingValue gain = MappingValue::binary32(1.0f);
  MappingValue offset = MappingValue::binary32(0.0f);
  std::size_t source = 0;        // signal slot
  std::uint16_t delay = 0;       // samples, timed patches only (0 = none)
  std::size_t history_base = 0;  // the region of the source in the history
};

struct InputSlot {
  std::vector<InputConnection> connections;
  InputDefault default_source = InputDefault::Zero;
  std::uint8_t default_argument = 0;  // the earlier slot for OtherInput
  std::uint16_t gate_delay = 0;       // samples back a Gate default reads, timed patches only
};

// A node's authored values, one per catalogue column, in one precision.
struct ParameterValues {
  std::variant<std::vector<float>, std::vector<double>> values;

  ControlPrecision precision() const noexcept {
    return values.index() == 0 ? ControlPrecision::Binary32 : ControlPrecision::Binary64;
  }
  std::size_t size() const noexcept;
  ParameterValue at(std::size_t column) const noexcept;  // index stop beyond size()
  ParameterValue get(std::size_t column) const noexcept { return at(column); }
  // Every value as binary32 (binary64 values rounded) or binary64 (widened).
  std::vector<float> to_f32() const;
  std::vector<double> to_f64() const;
};

// One term of a modulation expression: offset + scale x signal.
struct ModulationTerm {
  MappingValue scale = MappingValue::binary32(1.0f);
  MappingValue offset = MappingValue::binary32(0.0f);
  std::uint64_t signal = 0;  // index into the voice's signal values
};

// One term, or the sum of a list of terms (possibly empty).
struct ModulationExpression {
  std::variant<ModulationTerm, std::vector<ModulationTerm>> terms;

  // The terms as a list (one term or the sum's).
  std::span<const ModulationTerm> term_list() const noexcept;
  // Coefficients rounded to binary32, each term offset + scale x signal in
  // binary64, the sum from -0 in list order: an empty sum is -0.
  double evaluate(std::span<const float> signals) const noexcept;
  double evaluate(std::span<const double> signals) const noexcept;
  // The same terms summed with a running compensation: an empty sum is +0.
  double evaluate_compensated(std::span<const double> signals) const noexcept;
};

struct ModulationTarget {
  std::uint64_t parameter = 0;   // column of the node's catalogue
  std::uint64_t expression = 0;  // index into the plan's sources
};

// Targets first_parameter, first_parameter + 1, ... one per expression index.
struct DenseTargetRun {
  std::vector<std::uint64_t> expressions;
  std::uint64_t first_parameter = 0;
};

// The node's modulation plan. Over all targets the scattered ones come first
// in list order, then each run's in run order.
struct ModulationPlan {
  std::vector<ModulationTarget> targets;
  std::vector<DenseTargetRun> dense_runs;
  std::vector<ModulationExpression> sources;
  bool native_mapping = false;  // expressions summed as double-double pairs

  bool empty() const noexcept { return targets.empty() && dense_runs.empty(); }
  // Scattered targets plus the run lengths.
  std::size_t target_count() const noexcept;
};

// The law bytes the compiled node carries.
struct NodeLaws {
  ParameterLaw parameter_law = ParameterLaw::LegacyF32;  // Binary64: controls exist in binary64 too
  ControlPrecision signal_law = ControlPrecision::Binary32;
  FmArithmetic fm_arithmetic = FmArithmetic::Original;
  std::uint8_t filter_precision = 0;    // 1: the binary64 filter nodes
  std::uint8_t function_precision = 0;  // 1: the binary64 function generator
  SourceLaw source_law = SourceLaw::LegacyPoint;
  std::uint8_t oscillator_precision = 0;  // 0..3
  std::uint8_t mode = 0;                  // Lfo: 1 transport-locked phase; Envelope: its mode byte
  friend bool operator==(const NodeLaws&, const NodeLaws&) = default;
};

// A signal a timed patch records once its node has run: the slot and the
// region of the history it goes into.
struct HistoryRecord {
  std::size_t slot = 0;
  std::size_t base = 0;
};

struct ProgramNode {
  NodeId id;
  NodeKind kind;
  ParameterValues values;
  std::vector<InputSlot> inputs;
  std::size_t first_output = 0;  // position in the voice's signal array
  std::size_t output_count = 0;
  ModulationPlan modulation;
  NodeLaws laws;
  std::uint32_t seed = 1;                      // mixed with the voice index into the node's noise seed
  std::uint8_t clock_source = 0;               // the step sequencer's clock: 1 edges from input 0
  std::vector<HistoryRecord> history_records;  // timed patches: what the history keeps of this node
};

// An initial macro value.
struct MacroSetting {
  std::uint8_t index = 0;  // 0..7
  MappingValue value = MappingValue::binary32(0.0f);
};

// The form the graph return was planned for and its gain delay.
struct OutputLayout {
  bool shared_kernel = false;
  std::size_t gain_delay_length = 0;
};

// The signal history of a timed patch.
struct TimingPlan {
  std::size_t history_size = 0;
  std::size_t ring_length = 0;                          // a power of two
  std::optional<std::size_t> gate_base = std::nullopt;  // the gate's region, when the gate is recorded too
};

inline constexpr std::uint8_t kNoOutputDelay = 2;

// A wavetable of the program: the bank its point reads use and the template
// that moment sources bind to the voice's internal rate (its level count is
// the wavetable's band count).
struct ProgramWavetable {
  SharedBlock<reconstruction::WavetableBank> bank;
  reconstruction::UnboundWavetableGeometry geometry;
};

// A sample of the program: its prepared frames and the frequency at which it
// sounds at its recorded pitch.
struct ProgramSample {
  SharedBlock<PreparedSample> prepared;
  double root_hz = 440.0;
};

struct ModularProgram {
  std::vector<ProgramNode> nodes;             // sorted by id, at most 128
  std::vector<std::size_t> evaluation_order;  // node indices, producers first, no unit delays
  std::vector<std::size_t> unit_delays;       // the indices of the UnitDelay nodes
  // The Output node, whose first two taps are a voice's left and right; a
  // program without one renders silence.
  std::optional<std::size_t> output_node;
  std::size_t signal_count = 0;
  std::size_t input_scratch_length = 0;  // at least the largest input count
  ControlPrecision precision = ControlPrecision::Binary32;
  std::vector<MacroSetting> macros;
  std::vector<MacroAssignmentList> assignments;
  bool equal_temperament = true;             // pitch from 440 x 2^((pitch - 69) / 12), not from the table
  std::array<double, kTuningKeys> tuning{};  // Hz per key; not above 0 = unplayed
  double reference_hz = 440.0;
  // The initial performance records.
  AmplitudeSettings amplitude;
  bool binary64_envelope = true;  // the amplitude envelope's law: binary64, else the legacy binary32 one
  MonoSettings voice_mode = MonoSettings::polyphonic();
  std::optional<PerformanceMemory> memory;
  PerformanceTuning master_tuning;
  std::uint8_t oversampling_index = 0;  // rate class: 1, 2 or 4 internal samples per frame
  OutputLayout output_layout;
  std::optional<TimingPlan> timing;
  std::uint8_t output_delay_mode = kNoOutputDelay;
  std::uint32_t output_delay_ticks = 0;
  std::vector<std::size_t> wavetables;  // band count per wavetable
  // Indexed by WavetableId like `wavetables`; shorter, or an empty entry, for
  // wavetables without assets.
  std::vector<std::optional<ProgramWavetable>> wavetable_assets;
  // The spectrum table, indexed by SpectrumId; an empty entry names no bank.
  std::vector<std::optional<SharedBlock<SpectralBank>>> spectra;
  std::optional<WorkModel> work_model;  // what `describe` returns
  std::vector<ProgramSample> samples;   // indexed by SampleId

  bool plays_mono() const noexcept { return voice_mode.glide_law != kGlideLawPolyphonic; }
  // Internal samples per output frame: 1, 2 or 4 by rate class.
  std::uint32_t oversampling_factor() const noexcept { return 1u << (oversampling_index < 2 ? oversampling_index : 2); }
  // The node of an id (binary search), or none.
  const ProgramNode* find(NodeId id) const noexcept;
  // The initial macro values in the patch's precision.
  MacroValues initial_macro_values() const noexcept;
  // The patch latency in frames, in binary32: 0, 19 or 24.5 by rate class, plus
  // the output delay's ticks x 1/32 over the oversampling factor.
  float latency_frames() const noexcept;
};

// 440 x 2^((key - 69) / 12) for every key.
std::array<double, kTuningKeys> equal_temperament(double reference_hz = 440.0) noexcept;

}  // namespace tambrelo
