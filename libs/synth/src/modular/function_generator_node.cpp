#include "tambrelo/synth/modular/function_generator_node.hpp"

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"

namespace tambrelo {

namespace {

constexpr std::size_t kGain = 8;
constexpr std::size_t kOffset = 9;
constexpr std::size_t kFirstSegment = 10;

template <class T>
T flag(bool on) noexcept {
  return on ? T(1) : T(0);
}

MsegSettings settings_of(std::span<const float> controls) noexcept {
  return MsegSettings::from_controls(controls, 0.0f);
}

FunctionGeneratorSettings settings_of(const ParameterValues& values) noexcept {
  return FunctionGeneratorSettings::from_values(values);
}

}  // namespace

template <class Engine>
template <class Values>
FunctionGeneratorNodeOf<Engine>::FunctionGeneratorNodeOf(std::uint8_t segments, float sample_rate,
                                                         FunctionGeneratorMode mode, const Values& values)
    : segment_count(segments),
      engine(sample_rate, static_cast<std::uint8_t>(mode), segments, values, settings_of(values)) {}

template <class Engine>
void FunctionGeneratorNodeOf<Engine>::apply_controls(std::span<const T> c, T multiplier_offset) noexcept {
  TAMBRELO_INVARIANT(c.size() >= kFirstSegment + 3 * std::size_t{segment_count}, "index out of bounds");
  engine.set_settings(MsegSettingsOf<T>::from_controls(c, multiplier_offset));
  for (std::size_t i = 0; i < segment_count; ++i) {
    const std::size_t column = kFirstSegment + 3 * i;
    engine.set_segment(i, {c[column], c[column + 1], c[column + 2]});
  }
}

template <class Engine>
void FunctionGeneratorNodeOf<Engine>::tick(std::span<const T> inputs, std::span<const T> c,
                                           std::span<T> taps) noexcept {
  TAMBRELO_INVARIANT(inputs.size() >= kFunctionGeneratorInputs && taps.size() >= kFunctionGeneratorTaps,
                     "index out of bounds");
  // 1.
  apply_controls(c, inputs[4]);
  // 2. High at 0.5 or more; NaN is low.
  MsegGate gate;
  if (inputs[0] >= T(0.5)) gate.flags |= MsegGate::kGate;
  if (inputs[1] >= T(0.5)) gate.flags |= MsegGate::kSecondGate;
  if (inputs[2] >= T(0.5)) gate.flags |= MsegGate::kReset;
  if (inputs[3] >= T(0.5)) gate.flags |= MsegGate::kFreeze;
  // 3., 4. The binary32 node narrows the value first.
  const MsegOutput out = engine.tick(gate);
  const T value = static_cast<T>(out.value);
  taps[0] = c[kGain] * value + c[kOffset];
  taps[1] = value;
  taps[2] = static_cast<T>(out.phase);
  taps[3] = out.segment ? static_cast<T>(*out.segment + 1) : T(0);
  taps[4] = flag<T>(out.active);
  taps[5] = flag<T>(out.segment_end);
  taps[6] = flag<T>(out.looped);
  taps[7] = flag<T>(out.finished);
  taps[8] = flag<T>(out.stalled);
}

template <class Engine>
void FunctionGeneratorNodeOf<Engine>::start_note(std::span<const T> controls) noexcept {
  apply_controls(controls, T(0));
  engine.set_gate_latch(true);
  engine.restart();
}

template <class Engine>
void FunctionGeneratorNodeOf<Engine>::reset(std::span<const T> controls) noexcept {
  apply_controls(controls, T(0));
  engine.reset();
}

template struct FunctionGeneratorNodeOf<MsegEngine>;
template struct FunctionGeneratorNodeOf<WideMsegEngine>;
template FunctionGeneratorNodeOf<MsegEngine>::FunctionGeneratorNodeOf(std::uint8_t, float, FunctionGeneratorMode,
                                                                      const std::span<const float>&);
template FunctionGeneratorNodeOf<WideMsegEngine>::FunctionGeneratorNodeOf(std::uint8_t, float, FunctionGeneratorMode,
                                                                          const ParameterValues&);

}  // namespace tambrelo
