/*
 * Describes a five-node patch as numbered signals: each node's outputs call names the signals it
 * writes, and later nodes read them through wire. The builder function holds the whole
 * description, and the program function only builds it.
 */
#include "support/simple_patch.hpp"

#include "support/program_builder.hpp"
#include "tambrelo/base/invariant.hpp"

namespace tambrelo::test {

ProgramBuilder simple_patch_builder(std::uint8_t rate_class, ControlPrecision precision) {
  using K = NodeKind;
  const InputSlot pitch = by_default(InputDefault::VoicePitch);
  ProgramBuilder b(precision);
  b.node(1, K::Oscillator{Waveform::Saw}).inputs(NodeId{1}, {pitch, {}, {}, {}}).outputs(NodeId{1}, 0, 1);
  b.node(2, K::Oscillator{Waveform::Pulse}).inputs(NodeId{2}, {pitch, {}, {}, {}}).outputs(NodeId{2}, 1, 1);
  // Only the pulse is detuned, so the pair beats: at 440 Hz, 5 cents is about 1.27 Hz.
  b.value(NodeId{2}, 2, ParameterValue::binary32(kSimplePatchDetuneCents));
  b.node(3, K::Mixer{}).inputs(NodeId{3}, {wire(0), wire(1), {}, {}}).outputs(NodeId{3}, 2, 1);
  b.value(NodeId{3}, 0, ParameterValue::binary32(kSimplePatchMix));
  b.value(NodeId{3}, 1, ParameterValue::binary32(kSimplePatchMix));
  b.node(4, K::Filter{FilterMode::Lowpass}).inputs(NodeId{4}, {wire(2), {}, {}}).outputs(NodeId{4}, 3, 1);
  b.value(NodeId{4}, 0, ParameterValue::binary32(kSimplePatchCutoffHz));
  b.value(NodeId{4}, 1, ParameterValue::binary32(kSimplePatchResonance));
  b.node(5, K::Output{}).inputs(NodeId{5}, {wire(3), wire(3)}).outputs(NodeId{5}, 4, 2);
  // Signals 0 to 3 belong to the oscillators, mixer and filter, and 4 and 5 to the output node;
  // another node's output needs a new number and a larger count.
  b.signals(6).oversampling(rate_class);
  b.amplitude(AmplitudeSettings{.attack = 5.0f,
                                .decay = 150.0f,
                                .sustain = 0.7f,
                                .release = 250.0f,
                                .velocity_amount = 1.0f,
                                .voice_gain = 0.5f});
  return b;
}

ModularProgram simple_patch_program(std::uint8_t rate_class, ControlPrecision precision) {
  auto program = simple_patch_builder(rate_class, precision).build_program();
  // The check has to precede the dereference below.
  if (!program) stop_program("simple patch program");
  return *program;
}

}  // namespace tambrelo::test
