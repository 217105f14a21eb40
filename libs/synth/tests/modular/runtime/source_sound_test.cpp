// The FM and wavetable sources heard through the engine: a two-operator bell
// phrase on the plain and the reconstructed law, and a wavetable swept from
// its sine frame to its saw frame; each written as a WAV file into the build
// tree.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_sound.hpp"
#include "source_sounds.hpp"
#include "support/program_builder.hpp"
#include "tambrelo/pitch/tuner.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;
using test::by_default;
using test::ProgramBuilder;
using test::Rendered;
using test::stretch;
using test::TimedNote;
using test::wire;

// The modulator at `ratio` times the voice pitch into the carrier's phase
// modulation input; the effective index is the modulator's level times the
// carrier's index.
ModularProgram fm_pair(SourceLaw law, float ratio, float index) {
  ProgramBuilder b;
  NodeLaws laws;
  laws.source_law = law;
  const InputSlot pitch = by_default(InputDefault::VoicePitch);
  b.node(1, K::FmOperator{}).inputs(NodeId{1}, {pitch, {}, {}, {}}).outputs(NodeId{1}, 0, 1).laws(NodeId{1}, laws);
  b.value(NodeId{1}, 0, ParameterValue::binary32(ratio)).value(NodeId{1}, 3, ParameterValue::binary32(1.0f));
  b.node(2, K::FmOperator{}).inputs(NodeId{2}, {pitch, {}, {}, wire(0)}).outputs(NodeId{2}, 1, 1).laws(NodeId{2}, laws);
  b.value(NodeId{2}, 3, ParameterValue::binary32(0.8f)).value(NodeId{2}, 4, ParameterValue::binary32(index));
  b.node(99, K::Output{}).inputs(NodeId{99}, {wire(1), wire(1)}).outputs(NodeId{99}, 2, 2);
  if (law != SourceLaw::LegacyPoint) b.output_layout(OutputLayout{true, 0});
  return b.signals(4).amplitude(AmplitudeSettings{2.0f, 900.0f, 0.5f, 300.0f, 0.0f, 0.4f}).build_program().value();
}

std::optional<PitchEstimate> pitch_of(std::span<const float> x, double hz) {
  return estimate_pitch(x, test::kSoundRate, {hz * 0.85, hz * 1.18, 1e-4, 0.0, 16384});
}

double cents(double hz, double want) { return 1200.0 * std::log2(hz / want); }

constexpr std::uint8_t kPhrase[] = {64, 67, 71, 76, 72, 69};
constexpr double kStep = 0.45;

std::vector<TimedNote> phrase() {
  std::vector<TimedNote> events;
  for (std::size_t i = 0; i < std::size(kPhrase); ++i) {
    events.push_back({kStep * i, TrackEvent::note_on(kPhrase[i], 0.0f, 0.9f)});
    events.push_back({kStep * i + 0.4, TrackEvent::note_off(kPhrase[i])});
  }
  return events;
}

// Each note at its key's pitch; the carrier's own component at J0 of the
// index against the same patch unmodulated.
TEST(FmSounds, ABellPhrasePlaysItsPitchesAndCarrierLevel) {
  for (const SourceLaw law : {SourceLaw::LegacyPoint, SourceLaw::Reconstructed20}) {
    const std::string name = law == SourceLaw::LegacyPoint ? "fm-bell-legacy" : "fm-bell-reconstructed";
    // Ratio 3.5 is the bell's inharmonic modulator.
    const Rendered bell = test::render_patch(fm_pair(law, 3.5f, 1.0f), phrase(), kStep * std::size(kPhrase) + 0.4);
    const Rendered plain = test::render_patch(fm_pair(law, 3.5f, 0.0f), phrase(), kStep * std::size(kPhrase) + 0.4);
    test::write_sound(name, bell);
    for (std::size_t i = 0; i < std::size(kPhrase); ++i) {
      const double hz = test::key_frequency(kPhrase[i]);
      const std::span<const float> note = stretch(bell.left, kStep * i + 0.05, kStep * i + 0.38);
      const auto found = pitch_of(note, hz);
      ASSERT_TRUE(found.has_value()) << name << " key " << int(kPhrase[i]);
      EXPECT_NEAR(cents(found->frequency_hz, hz), 0.0, 2.0) << name << " key " << int(kPhrase[i]);
      const double carrier = test::amplitude_at(note, hz);
      const double alone = test::amplitude_at(stretch(plain.left, kStep * i + 0.05, kStep * i + 0.38), hz);
      EXPECT_GT(alone, 0.05) << name;
      EXPECT_NEAR(carrier / alone, std::cyl_bessel_j(0.0, 1.0), 0.02) << name << " key " << int(kPhrase[i]);
    }
  }
}

TEST(WavetableSounds, ASweepFromSineToSawOnThePointLaw) {
  test::hear_sweep(SourceLaw::LegacyPoint, "wavetable-sweep-point-law", "point law");
}

}  // namespace
}  // namespace tambrelo
