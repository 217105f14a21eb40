#pragma once
// The wavetable sweep the source sound tests hear on both laws.

#include <cmath>
#include <optional>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "engine_sound.hpp"
#include "support/program_builder.hpp"
#include "tambrelo/pitch/tuner.hpp"

namespace tambrelo::test {

inline std::optional<PitchEstimate> source_pitch(std::span<const float> x, double hz) {
  return estimate_pitch(x, kSoundRate, {hz * 0.85, hz * 1.18, 1e-4, 0.0, 16384});
}

inline double cents_from(double hz, double want) { return 1200.0 * std::log2(hz / want); }

// The frame position rises from the sine to the saw over two seconds (an
// envelope's attack into input 4); the pitch stays, the second harmonic
// grows from nothing to half the fundamental.
inline ModularProgram wavetable_sweep(SourceLaw law) {
  ProgramBuilder b;
  b.node(1, NodeKind::Envelope{}).inputs(NodeId{1}, {by_default(InputDefault::Gate)}).outputs(NodeId{1}, 0, 1);
  b.value(NodeId{1}, 0, ParameterValue::binary32(2000.0f)).value(NodeId{1}, 2, ParameterValue::binary32(1.0f));
  NodeLaws laws;
  laws.source_law = law;
  b.node(2, NodeKind::Wavetable{WavetableId{0}})
      .inputs(NodeId{2}, {by_default(InputDefault::VoicePitch), {}, {}, {}, wire(0)})
      .outputs(NodeId{2}, 1, 1)
      .laws(NodeId{2}, laws);
  b.value(NodeId{2}, 3, ParameterValue::binary32(0.8f));
  b.node(99, NodeKind::Output{}).inputs(NodeId{99}, {wire(1), wire(1)}).outputs(NodeId{99}, 2, 2);
  if (law != SourceLaw::LegacyPoint) b.output_layout(OutputLayout{true, 0});
  b.wavetables({two_frame_wavetable().geometry.level_count});
  ModularProgram program =
      b.signals(4).amplitude(AmplitudeSettings{2.0f, 1.0f, 1.0f, 50.0f, 0.0f, 0.4f}).build_program().value();
  program.wavetable_assets = {two_frame_wavetable()};
  return program;
}

inline void expect_sweep(const Rendered& out, const std::string& name) {
  constexpr double kHz = 220.0;
  const std::span<const float> start = stretch(out.left, 0.05, 0.25);
  const std::span<const float> end = stretch(out.left, 2.3, 2.6);
  for (const auto& part : {start, end}) {
    const auto found = source_pitch(part, kHz);
    ASSERT_TRUE(found.has_value()) << name;
    EXPECT_NEAR(cents_from(found->frequency_hz, kHz), 0.0, 2.0) << name;
  }
  EXPECT_LT(amplitude_at(start, 2 * kHz) / amplitude_at(start, kHz), 0.1) << name;
  EXPECT_NEAR(amplitude_at(end, 2 * kHz) / amplitude_at(end, kHz), 0.5, 0.03) << name;
}

// Plays the sweep on `law` as one held note, writes it as `file` and checks it.
inline void hear_sweep(SourceLaw law, const std::string& file, const std::string& name) {
  const Rendered out = render_patch(wavetable_sweep(law),
                                    {{0.0, TrackEvent::note_on(57, 0.0f, 1.0f)}, {2.7, TrackEvent::note_off(57)}}, 2.8);
  write_sound(file, out);
  expect_sweep(out, name);
}

}  // namespace tambrelo::test
