#pragma once
// The kernel state of one node: its storage kind and, for the small kinds, the
// state itself held inline, so that every node row has one size; the large
// kinds keep theirs in one box made when the voice is built. The per-sample
// dispatch is one dense switch over the kind. Audio thread, but for
// construction.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>

#include "tambrelo/filters/svf.hpp"
#include "tambrelo/synth/modular/envelope_node.hpp"
#include "tambrelo/synth/modular/lfo_node.hpp"
#include "tambrelo/synth/modular/musical_clock.hpp"
#include "tambrelo/synth/modular/node_kind.hpp"
#include "tambrelo/synth/modular/nodes/ladder_filter_nodes.hpp"
#include "tambrelo/synth/modular/nodes/sequential_switch_node.hpp"
#include "tambrelo/synth/modular/nodes/step_sequencer_node.hpp"
#include "tambrelo/synth/modular/nodes/wavefolder_node.hpp"
#include "tambrelo/synth/modular/nodes/wide_oscillator_core.hpp"
#include "tambrelo/synth/modular/nodes/wide_value_state.hpp"
#include "tambrelo/synth/modular/tuning.hpp"
#include "tambrelo/synth/voice/oscillator_core.hpp"
#include "tambrelo/synth/voice/slew_limiter.hpp"

namespace tambrelo {

// Storage kinds in table order; 0 and 1 are not kinds.
enum class NodeStorageKind : std::uint32_t {
  Oscillator = 2,
  SyncOscillator = 3,
  MultiWaveOscillator = 4,
  Wavefolder = 5,
  CombResonator = 6,
  FmSource = 7,
  NativeFm = 8,
  Additive = 9,
  Wavetable = 10,
  Lfo = 11,
  Envelope = 12,
  Filter = 13,
  StateVariableFilter = 14,
  LadderFilter = 15,
  PreciseLadderFilter = 16,
  PreciseStateVariableFilter = 17,
  FilterBank = 18,
  Noise = 19,
  ColoredNoise = 20,
  SampleHold = 21,
  SampleHoldBank = 22,
  Slew = 23,
  StepSequencer = 24,
  MusicalClock = 25,
  SequentialSwitch = 26,
  ControlSequencer = 27,
  TriggerDelay = 28,
  UnitDelay = 29,
  WideValueState = 30,
  Utility = 31,
  ContourEnvelope = 32,
  FunctionGenerator = 33,
  WideFunctionGenerator = 34,
  SpectralMorph = 35,
  SamplePlayer = 36,
  Granular = 37,
  Unison = 38,
};

// The voice's note and transport for one sample, in either width. The four
// expression values are dimensions 1, 2, 0 and 3, in that order.
template <class T>
struct PerformanceSignalsOf {
  const VoiceTransport* transport = nullptr;  // always set by the voice
  T frequency_hz = T(0);
  T pitch = T(0);
  T gate = T(0);
  T velocity = T(0);
  std::array<T, 4> expression{};
};
using PerformanceSignals = PerformanceSignalsOf<float>;
using WidePerformanceSignals = PerformanceSignalsOf<double>;

// The expression values of dimensions 0..3 in the order the signals carry them.
template <class T>
constexpr std::array<T, 4> performance_expression(const std::array<T, 4>& dimensions) noexcept {
  return {dimensions[1], dimensions[2], dimensions[0], dimensions[3]};
}

// A note start phase in [0, 1): non-finite 0, fmod 1, negatives lifted by 1.
float wrapped_start_phase(float phase) noexcept;

// Oscillator in its four precisions: 0 the binary32 tuning law and core; 1
// the binary32 law on the binary64 core; 2 and 3 the binary64 law and core (3
// keeps the core's binary64 output in the binary64 render).
struct OscillatorNodeState {
  std::uint32_t mode = 0;
  TuningCache tuning;               // modes 0 and 1
  Binary64TuningCache wide_tuning;  // modes 2 and 3
  OscillatorCore core;              // mode 0
  WideOscillatorCore wide;          // modes 1 to 3
  // The bits of the frequency the core was last set to: its increment and
  // leak (two divisions) are set again only when they change. The first
  // value, a NaN, stands for the 440 Hz the core is built at, which is what
  // a NaN frequency plays.
  std::uint32_t frequency_bits = 0xFFFFFFFFu;
  std::uint64_t wide_frequency_bits = ~std::uint64_t{0};

  // Rate at least 8000 (8000 when NaN), 440 Hz or 0.45 x rate, the phase from
  // the note start phase (non-finite 0, wrapped into [0, 1)).
  static OscillatorNodeState make(float sample_rate, Waveform waveform, float start_phase, std::uint8_t mode);
  // Mode 3 from a start phase in binary64.
  static OscillatorNodeState make_wide(float sample_rate, Waveform waveform, double start_phase);
  bool wide_core() const noexcept { return mode != 0; }
  // The phase at the wrapped start phase, the triangle integrator at the
  // triangle's value there.
  void restart(double start_phase) noexcept;
};

// The LFO law and, on the binary32 law, the rate its increment is taken at.
struct LfoNodeState {
  LfoNode lfo;
  float sample_rate = 8000.0f;
};

// A plain state-variable filter with a key-tracked cutoff and one response.
struct FilterNode {
  float semitones = 0.0f;  // cached, with its factor
  float factor = 1.0f;
  Svf svf;
  FilterMode mode = FilterMode::Lowpass;

  FilterNode(float sample_rate, FilterMode response) noexcept : svf(sample_rate), mode(response) {
    svf.response = static_cast<std::uint8_t>(response);
  }
  // Controls: 0 cutoff, 1 resonance, 2 key tracking around MIDI 60. Inputs: 0
  // signal, 1 cutoff modulation in semitones, 2 resonance offset.
  float tick(std::span<const float> controls, std::span<const float> inputs, float pitch) noexcept;
};

// Performance, mixer, VCA, math, constant and output nodes.
struct UtilityNode {
  enum Kind : std::uint8_t { kPerformance = 0, kMixer = 1, kVca = 2, kMath = 3, kConstant = 4, kOutput = 5 };

  std::uint8_t utility_kind = kPerformance;
  MathOperation operation = MathOperation::Add;
  double curve_denominator = 0.0;  // expm1(k), 0 for k = 0
  float curve_exponent = 0.0f;     // k, 0..8

  static UtilityNode make(const NodeKind& kind, std::span<const float> controls) noexcept;
  void tick(std::span<const float> inputs, std::span<const float> controls, const PerformanceSignals& signals,
            std::span<float> taps) noexcept;
  void tick_wide(std::span<const double> inputs, std::span<const double> controls,
                 const WidePerformanceSignals& signals, std::span<double> taps) noexcept;
  void tick_wide_f32_controls(std::span<const double> inputs, std::span<const float> controls,
                              const WidePerformanceSignals& signals, std::span<double> taps) noexcept;
  // From the twin; another utility kind stops the program.
  void copy_state_from(const UtilityNode& twin) noexcept;
  // The VCA's curve cache for exponent control k.
  void update_curve(float k) noexcept;
};

struct NoiseState {
  std::uint32_t x = 1;     // odd
  std::uint32_t seed = 1;  // the word a reset restarts from
};

struct SampleHoldState {
  float held = 0.0f;
  bool trigger_high = false;
};

struct UnitDelayState {
  float value = 0.0f;
};

// The boxed states of the kinds that keep theirs out of the row.
struct BoxedNodeState {
  virtual ~BoxedNodeState() = default;
};

class NodeState {
 public:
  NodeState() noexcept = default;
  template <class State>
  requires std::is_trivially_copyable_v<State> NodeState(NodeStorageKind kind, const State& state)
  noexcept : kind_(kind) { ::new (static_cast<void*>(&inline_)) State(state); }
  NodeState(NodeStorageKind kind, std::unique_ptr<BoxedNodeState> boxed) noexcept
      : kind_(kind), boxed_(std::move(boxed)) {}
  // An inline state that points into its own box.
  template <class State>
  requires std::is_trivially_copyable_v<State> NodeState(NodeStorageKind kind, const State& state,
                                                         std::unique_ptr<BoxedNodeState> boxed)
  noexcept : kind_(kind), boxed_(std::move(boxed)) { ::new (static_cast<void*>(&inline_)) State(state); }
  NodeState(NodeState&& other) noexcept;
  NodeState& operator=(NodeState&& other) noexcept;
  NodeState(const NodeState&) = delete;
  NodeState& operator=(const NodeState&) = delete;
  ~NodeState() = default;

  NodeStorageKind kind() const noexcept { return kind_; }
  std::uint32_t kind_word() const noexcept { return static_cast<std::uint32_t>(kind_); }

  // The inline states; asking for another kind's state stops the program.
  OscillatorNodeState& oscillator() noexcept { return checked<OscillatorNodeState>(NodeStorageKind::Oscillator); }
  LfoNodeState& lfo() noexcept { return checked<LfoNodeState>(NodeStorageKind::Lfo); }
  EnvelopeNode& envelope() noexcept { return checked<EnvelopeNode>(NodeStorageKind::Envelope); }
  FilterNode& filter() noexcept { return checked<FilterNode>(NodeStorageKind::Filter); }
  NoiseState& noise() noexcept { return checked<NoiseState>(NodeStorageKind::Noise); }
  SampleHoldState& sample_hold() noexcept { return checked<SampleHoldState>(NodeStorageKind::SampleHold); }
  MusicalClockNode& clock() noexcept { return checked<MusicalClockNode>(NodeStorageKind::MusicalClock); }
  UnitDelayState& unit_delay() noexcept { return checked<UnitDelayState>(NodeStorageKind::UnitDelay); }
  UtilityNode& utility() noexcept { return checked<UtilityNode>(NodeStorageKind::Utility); }
  SlewLimiter& slew() noexcept { return checked<SlewLimiter>(NodeStorageKind::Slew); }

  // Unchecked, for the dispatch that has switched on the kind already.
  template <class State>
  State& as() noexcept {
    return *std::launder(reinterpret_cast<State*>(&inline_));
  }
  template <class State>
  const State& as() const noexcept {
    return *std::launder(reinterpret_cast<const State*>(&inline_));
  }

  const BoxedNodeState* boxed() const noexcept { return boxed_.get(); }
  // The boxed state, for the dispatch that has switched on the kind already.
  template <class State>
  State& boxed_as() noexcept {
    return static_cast<State&>(*boxed_);
  }
  template <class State>
  const State& boxed_as() const noexcept {
    return static_cast<const State&>(*boxed_);
  }

 private:
  template <class State>
  State& checked(NodeStorageKind expected) noexcept {
    if (kind_ != expected) stop_node_state_kind();
    return as<State>();
  }
  [[noreturn]] static void stop_node_state_kind() noexcept;

  static constexpr std::size_t kInlineBytes =
      std::max({sizeof(OscillatorNodeState), sizeof(LfoNodeState), sizeof(EnvelopeNode), sizeof(FilterNode),
                sizeof(NoiseState), sizeof(SampleHoldState), sizeof(MusicalClockNode), sizeof(UnitDelayState),
                sizeof(UtilityNode), sizeof(LadderFilterNode), sizeof(PreciseLadderFilterNode), sizeof(WavefolderNode),
                sizeof(SlewLimiter), sizeof(SequentialSwitch), sizeof(WideValueState)});
  static constexpr std::size_t kInlineAlign = std::max(
      {alignof(OscillatorNodeState), alignof(LfoNodeState), alignof(EnvelopeNode), alignof(FilterNode),
       alignof(MusicalClockNode), alignof(UtilityNode), alignof(LadderFilterNode), alignof(PreciseLadderFilterNode),
       alignof(WavefolderNode), alignof(SlewLimiter), alignof(SequentialSwitch), alignof(WideValueState)});

  NodeStorageKind kind_ = NodeStorageKind::UnitDelay;
  alignas(kInlineAlign) std::array<std::byte, kInlineBytes> inline_{};  // one inline state, trivially copyable
  std::unique_ptr<BoxedNodeState> boxed_;
};

// The row moves as bytes.
static_assert(std::is_trivially_copyable_v<OscillatorNodeState> && std::is_trivially_copyable_v<LfoNodeState> &&
              std::is_trivially_copyable_v<EnvelopeNode> && std::is_trivially_copyable_v<FilterNode> &&
              std::is_trivially_copyable_v<MusicalClockNode> && std::is_trivially_copyable_v<UtilityNode> &&
              std::is_trivially_destructible_v<EnvelopeNode> && std::is_trivially_copyable_v<LadderFilterNode> &&
              std::is_trivially_copyable_v<PreciseLadderFilterNode> && std::is_trivially_copyable_v<WavefolderNode>);
static_assert(std::is_trivially_copyable_v<SlewLimiter>);
static_assert(std::is_trivially_copyable_v<SequentialSwitch> && std::is_trivially_copyable_v<WideValueState> &&
              std::is_trivially_copyable_v<StepSequencerNode>);

}  // namespace tambrelo
