/*
 * Models a node kind as a tagged union: one small struct per kind holds its structural fields, and
 * a std::variant holds one of those structs at a time. The code is not stored anywhere; it is the
 * struct's position in the variant's list, so reordering that list renumbers the kinds. Equality
 * starts at the wrapper and passes through the variant, which compares positions first and the two
 * structs' own operators only when these match. Code using a kind builds it from a case struct,
 * then branches on the code or asks for the case by type. The text functions serve diagnostics.
 */
#pragma once
// The closed set of node kinds of a compiled patch: a kind code 0..37 and the
// structural fields of that kind. The catalogue, storage planning and kernels
// all key on it; two kinds are equal only when code and every field are.

#include <cstdint>
#include <string>
#include <variant>

#include "tambrelo/synth/modular/patch_ids.hpp"
#include "tambrelo/synth/voice/oscillator_core.hpp"
#include "tambrelo/synth/voice/slew_limiter.hpp"

namespace tambrelo {

// The enumerators here spell out their values, so moving one does not renumber it, unlike the kind
// code. The comb node takes this mode at construction, not as a control.
enum class CombMode : std::uint8_t { Feedback = 0, DecayPositive = 1, DecayNegative = 2 };
enum class LfoShape : std::uint8_t { Sine = 0, Triangle = 1 };
enum class FilterMode : std::uint8_t { Lowpass = 0, Bandpass = 1, Highpass = 2 };
enum class LadderMode : std::uint8_t { Lowpass = 0, Highpass = 1 };
enum class MathOperation : std::uint8_t {
  Add = 0,
  Subtract = 1,
  Multiply = 2,
  Minimum = 3,
  Maximum = 4,
  Absolute = 5,
  Clamp = 6
};
enum class FunctionGeneratorMode : std::uint8_t { OneShot = 0, Gated = 1 };
enum class MorphInterpolation : std::uint8_t { Polar = 0, Cartesian = 1 };

// The diagnostic text of a field value is its name.
const char* debug(Waveform value) noexcept;
// The argument's type picks the overload, which keeps apart values that share a number, such as
// the Lowpass of FilterMode and that of LadderMode, both 0.
const char* debug(CombMode value) noexcept;
const char* debug(LfoShape value) noexcept;
const char* debug(FilterMode value) noexcept;
const char* debug(LadderMode value) noexcept;
const char* debug(MathOperation value) noexcept;
const char* debug(SlewMode value) noexcept;
const char* debug(FunctionGeneratorMode value) noexcept;
const char* debug(MorphInterpolation value) noexcept;

struct NodeKind {
  struct Performance {
    // The variant's comparison needs an operator on every alternative, so even a struct without
    // fields declares one; two such values are always equal.
    friend bool operator==(const Performance&, const Performance&) = default;
  };
  struct Oscillator {
    Waveform waveform = Waveform::Sine;
    friend bool operator==(const Oscillator&, const Oscillator&) = default;
  };
  struct SyncOscillator {
    Waveform waveform = Waveform::Sine;
    friend bool operator==(const SyncOscillator&, const SyncOscillator&) = default;
  };
  struct MultiWaveOscillator {
    friend bool operator==(const MultiWaveOscillator&, const MultiWaveOscillator&) = default;
  };
  struct Wavefolder {
    friend bool operator==(const Wavefolder&, const Wavefolder&) = default;
  };
  struct CombResonator {
    std::uint16_t minimum_frequency_hz = 20;
    CombMode mode = CombMode::Feedback;
    friend bool operator==(const CombResonator&, const CombResonator&) = default;
  };
  struct Unison {
    Waveform waveform = Waveform::Saw;
    std::uint8_t oscillators = 1;
    friend bool operator==(const Unison&, const Unison&) = default;
  };
  struct FmOperator {
    friend bool operator==(const FmOperator&, const FmOperator&) = default;
  };
  struct Additive {
    // The additive node keeps one phase and envelope per partial. Its storage plan counts two
    // allocations for 3 partials (the box and the states) and three for 4, where the shared curve
    // cache is added. The sine lanes of a partial set have room for 64.
    std::uint8_t partials = 1;
    friend bool operator==(const Additive&, const Additive&) = default;
  };
  struct Wavetable {
    // An identifier, not the table data: equality compares the ids and does not look at the
    // contents behind them.
    WavetableId bank{};
    friend bool operator==(const Wavetable&, const Wavetable&) = default;
  };
  struct Lfo {
    LfoShape shape = LfoShape::Sine;
    friend bool operator==(const Lfo&, const Lfo&) = default;
  };
  struct Envelope {
    friend bool operator==(const Envelope&, const Envelope&) = default;
  };
  struct Filter {
    FilterMode mode = FilterMode::Lowpass;
    friend bool operator==(const Filter&, const Filter&) = default;
  };
  struct StateVariableFilter {
    friend bool operator==(const StateVariableFilter&, const StateVariableFilter&) = default;
  };
  struct LadderFilter {
    LadderMode mode = LadderMode::Lowpass;
    friend bool operator==(const LadderFilter&, const LadderFilter&) = default;
  };
  struct FilterBank {
    friend bool operator==(const FilterBank&, const FilterBank&) = default;
  };
  struct Mixer {
    friend bool operator==(const Mixer&, const Mixer&) = default;
  };
  struct Vca {
    friend bool operator==(const Vca&, const Vca&) = default;
  };
  struct Math {
    MathOperation operation = MathOperation::Add;
    friend bool operator==(const Math&, const Math&) = default;
  };
  struct Noise {
    friend bool operator==(const Noise&, const Noise&) = default;
  };
  struct ColoredNoise {
    std::uint8_t sections = 1;
    friend bool operator==(const ColoredNoise&, const ColoredNoise&) = default;
  };
  // Same field as ColoredNoise but a type of its own, which gives it code 21 instead of 20; equal
  // section counts never make the two kinds equal.
  struct PhysicalNoise {
    std::uint8_t sections = 1;
    friend bool operator==(const PhysicalNoise&, const PhysicalNoise&) = default;
  };
  struct SampleHold {
    friend bool operator==(const SampleHold&, const SampleHold&) = default;
  };
  struct SampleHoldBank {
    std::uint8_t channels = 1;
    friend bool operator==(const SampleHoldBank&, const SampleHoldBank&) = default;
  };
  struct TriggerDelay {
    std::uint8_t channels = 1;
    friend bool operator==(const TriggerDelay&, const TriggerDelay&) = default;
  };
  struct Slew {
    SlewMode mode = SlewMode::Linear;
    friend bool operator==(const Slew&, const Slew&) = default;
  };
  struct StepSequencer {
    friend bool operator==(const StepSequencer&, const StepSequencer&) = default;
  };
  struct MusicalClock {
    friend bool operator==(const MusicalClock&, const MusicalClock&) = default;
  };
  struct SequentialSwitch {
    std::uint8_t channels = 1;
    friend bool operator==(const SequentialSwitch&, const SequentialSwitch&) = default;
  };
  struct ControlSequencer {
    std::uint8_t steps = 1;
    friend bool operator==(const ControlSequencer&, const ControlSequencer&) = default;
  };
  struct UnitDelay {
    friend bool operator==(const UnitDelay&, const UnitDelay&) = default;
  };
  struct Constant {
    friend bool operator==(const Constant&, const Constant&) = default;
  };
  struct Output {
    friend bool operator==(const Output&, const Output&) = default;
  };
  struct ContourEnvelope {
    friend bool operator==(const ContourEnvelope&, const ContourEnvelope&) = default;
  };
  struct FunctionGenerator {
    std::uint8_t segments = 1;
    FunctionGeneratorMode mode = FunctionGeneratorMode::OneShot;
    friend bool operator==(const FunctionGenerator&, const FunctionGenerator&) = default;
  };
  struct SpectralMorph {
    std::uint8_t partials = 1;
    SpectrumId bank{};
    MorphInterpolation interpolation = MorphInterpolation::Polar;
    friend bool operator==(const SpectralMorph&, const SpectralMorph&) = default;
  };
  struct SamplePlayer {
    SampleId sample{};
    friend bool operator==(const SamplePlayer&, const SamplePlayer&) = default;
  };
  // An aggregate, filled in declaration order: here the id comes before the count, while
  // SpectralMorph puts its count before the id. Granular{sample} leaves one grain.
  struct Granular {
    SampleId sample{};
    std::uint8_t grains = 1;
    friend bool operator==(const Granular&, const Granular&) = default;
  };

  // Alternatives in kind-code order: the index is the code.
  using Variant =
      std::variant<Performance, Oscillator, SyncOscillator, MultiWaveOscillator, Wavefolder, CombResonator, Unison,
                   FmOperator, Additive, Wavetable, Lfo, Envelope, Filter, StateVariableFilter, LadderFilter,
                   FilterBank, Mixer, Vca, Math, Noise, ColoredNoise, PhysicalNoise, SampleHold, SampleHoldBank,
                   TriggerDelay, Slew, StepSequencer, MusicalClock, SequentialSwitch, ControlSequencer, UnitDelay,
                   Constant, Output, ContourEnvelope, FunctionGenerator, SpectralMorph, SamplePlayer, Granular>;

  Variant value;

  // Holds the variant's first alternative, so a kind that was never assigned reads as Performance,
  // code 0, and not as an empty state.
  NodeKind() = default;
  // Not explicit, so a case struct can be passed where a NodeKind is expected:
  // Filter{FilterMode::Highpass} becomes a kind with code 12. The constraint removes this
  // constructor from overload resolution for types the variant cannot be built from.
  template <class Case>
  requires std::is_constructible_v<Variant, Case> NodeKind(Case kind)
  noexcept : value(kind) {}  // NOLINT: a case is a kind

  // The cast loses nothing for positions 0 to 37. A variant left without a value reports the
  // largest size_t, which would narrow to 255, outside the valid codes.
  std::uint8_t code() const noexcept { return static_cast<std::uint8_t>(value.index()); }
  // Gives null when another kind is held. The pointer refers into this object, so it must not be
  // used after the kind is assigned a different case or destroyed.
  template <class Case>
  const Case* get_if() const noexcept {
    return std::get_if<Case>(&value);
  }
  friend bool operator==(const NodeKind&, const NodeKind&) = default;
};

inline constexpr std::uint8_t kNodeKindCount = 38;
// Stops the build when an alternative is added or removed without changing the count. Swapping two
// alternatives keeps the size at 38 and passes, though it changes both their codes.
static_assert(std::variant_size_v<NodeKind::Variant> == kNodeKindCount);

// The variant's name (code 0 to 37).
const char* node_kind_name(std::uint8_t code) noexcept;
// `FunctionGenerator { segments: 8, mode: Gated }`; a kind without fields prints its name.
std::string debug(const NodeKind& kind);

}  // namespace tambrelo
