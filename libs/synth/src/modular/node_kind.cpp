/*
 * Turns node kinds and their option enums into text for debugging. Each enum has a debug overload
 * that returns a literal; debug(NodeKind) looks up the kind's name by its numeric code, then
 * visits the variant to append the options of the kind it holds. Name and options come from
 * separate sources, the code and the active alternative, so the two must agree for the text to
 * describe one kind.
 */
#include "tambrelo/synth/modular/node_kind.hpp"

#include <array>

#include "tambrelo/base/debug_text.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/overloaded.hpp"

namespace tambrelo {

// The switch has no default label, so compilers that warn about unhandled enumerators can point
// out a value added without a case. The enum overloads below follow the same pattern. They return
// string literals, which stay valid for the whole program and must not be freed.
const char* debug(Waveform value) noexcept {
  switch (value) {
    case Waveform::Sine: return "Sine";
    case Waveform::Saw: return "Saw";
    case Waveform::Pulse: return "Pulse";
    case Waveform::Triangle: return "Triangle";
  }
  // Reached only by a value that matches no case, such as an integer cast to the enum. The type's
  // name is returned, so the result is never null.
  return "Waveform";
}
const char* debug(CombMode value) noexcept {
  switch (value) {
    case CombMode::Feedback: return "Feedback";
    case CombMode::DecayPositive: return "DecayPositive";
    case CombMode::DecayNegative: return "DecayNegative";
  }
  return "CombMode";
}
const char* debug(LfoShape value) noexcept {
  switch (value) {
    case LfoShape::Sine: return "Sine";
    case LfoShape::Triangle: return "Triangle";
  }
  return "LfoShape";
}
const char* debug(FilterMode value) noexcept {
  switch (value) {
    case FilterMode::Lowpass: return "Lowpass";
    case FilterMode::Bandpass: return "Bandpass";
    case FilterMode::Highpass: return "Highpass";
  }
  return "FilterMode";
}
const char* debug(LadderMode value) noexcept {
  switch (value) {
    case LadderMode::Lowpass: return "Lowpass";
    case LadderMode::Highpass: return "Highpass";
  }
  return "LadderMode";
}
const char* debug(MathOperation value) noexcept {
  switch (value) {
    case MathOperation::Add: return "Add";
    case MathOperation::Subtract: return "Subtract";
    case MathOperation::Multiply: return "Multiply";
    case MathOperation::Minimum: return "Minimum";
    case MathOperation::Maximum: return "Maximum";
    case MathOperation::Absolute: return "Absolute";
    case MathOperation::Clamp: return "Clamp";
  }
  return "MathOperation";
}
const char* debug(SlewMode value) noexcept {
  switch (value) {
    case SlewMode::Linear: return "Linear";
    case SlewMode::Exponential: return "Exponential";
  }
  return "SlewMode";
}
const char* debug(FunctionGeneratorMode value) noexcept {
  switch (value) {
    case FunctionGeneratorMode::OneShot: return "OneShot";
    case FunctionGeneratorMode::Gated: return "Gated";
  }
  return "FunctionGeneratorMode";
}
const char* debug(MorphInterpolation value) noexcept {
  switch (value) {
    case MorphInterpolation::Polar: return "Polar";
    case MorphInterpolation::Cartesian: return "Cartesian";
  }
  return "MorphInterpolation";
}

namespace {

// Indexed by the kind code, so the order here must follow the codes: code 0 is "Performance" and
// code 10 is "Lfo". Too many entries fail to compile, but too few leave null pointers at the end,
// so a new kind needs its name and the count changed together.
constexpr std::array<const char*, kNodeKindCount> kNames{
    "Performance",
    "Oscillator",
    "SyncOscillator",
    "MultiWaveOscillator",
    "Wavefolder",
    "CombResonator",
    "Unison",
    "FmOperator",
    "Additive",
    "Wavetable",
    "Lfo",
    "Envelope",
    "Filter",
    "StateVariableFilter",
    "LadderFilter",
    "FilterBank",
    "Mixer",
    "Vca",
    "Math",
    "Noise",
    "ColoredNoise",
    "PhysicalNoise",
    "SampleHold",
    "SampleHoldBank",
    "TriggerDelay",
    "Slew",
    "StepSequencer",
    "MusicalClock",
    "SequentialSwitch",
    "ControlSequencer",
    "UnitDelay",
    "Constant",
    "Output",
    "ContourEnvelope",
    "FunctionGenerator",
    "SpectralMorph",
    "SamplePlayer",
    "Granular",
};

}  // namespace

const char* node_kind_name(std::uint8_t code) noexcept {
  // The array's operator[] makes no promise to check its index, so the code is tested first.
  TAMBRELO_INVARIANT(code < kNodeKindCount, "node kind code in range");
  return kNames[code];
}

// Overload resolution prefers a lambda written for the exact kind over the generic one at the end,
// which adds nothing. A kind with no lambda of its own, such as Vca, therefore shows just its
// name, and a new kind with options compiles without showing them until a lambda is added.
std::string debug(const NodeKind& kind) {
  using K = NodeKind;
  DebugStruct out(node_kind_name(kind.code()));
  std::visit(
      Overloaded{
          [&](const K::Oscillator& k) { out.text("waveform", debug(k.waveform)); },
          [&](const K::SyncOscillator& k) { out.text("waveform", debug(k.waveform)); },
          [&](const K::CombResonator& k) {
            // text() is given words already produced by a debug overload, while field() is given
            // the raw value. The chained calls add the entries from left to right.
            out.field("minimum_frequency_hz", k.minimum_frequency_hz).text("mode", debug(k.mode));
          },
          [&](const K::Unison& k) { out.text("waveform", debug(k.waveform)).field("oscillators", k.oscillators); },
          [&](const K::Additive& k) { out.field("partials", k.partials); },
          [&](const K::Wavetable& k) { out.text("bank", debug(k.bank)); },
          [&](const K::Lfo& k) { out.text("shape", debug(k.shape)); },
          [&](const K::Filter& k) { out.text("mode", debug(k.mode)); },
          [&](const K::LadderFilter& k) { out.text("mode", debug(k.mode)); },
          [&](const K::Math& k) { out.text("operation", debug(k.operation)); },
          [&](const K::ColoredNoise& k) { out.field("sections", k.sections); },
          [&](const K::PhysicalNoise& k) { out.field("sections", k.sections); },
          [&](const K::SampleHoldBank& k) { out.field("channels", k.channels); },
          [&](const K::TriggerDelay& k) { out.field("channels", k.channels); },
          [&](const K::Slew& k) { out.text("mode", debug(k.mode)); },
          [&](const K::SequentialSwitch& k) { out.field("channels", k.channels); },
          [&](const K::ControlSequencer& k) { out.field("steps", k.steps); },
          [&](const K::FunctionGenerator& k) { out.field("segments", k.segments).text("mode", debug(k.mode)); },
          [&](const K::SpectralMorph& k) {
            out.field("partials", k.partials).text("bank", debug(k.bank)).text("interpolation", debug(k.interpolation));
          },
          [&](const K::SamplePlayer& k) { out.text("sample", debug(k.sample)); },
          [&](const K::Granular& k) { out.text("sample", debug(k.sample)).field("grains", k.grains); },
          [](const auto&) {},
      },
      kind.value);
  return out.finish();
}

}  // namespace tambrelo
