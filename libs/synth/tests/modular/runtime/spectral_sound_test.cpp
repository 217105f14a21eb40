// Noise and partial patches heard through the engine: pink and physical
// noise, a noise snare, an additive organ chord and a spectral morph sweep.
// Each sound is also written as a WAV file into the build tree.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../welch_slope.hpp"
#include "engine_sound.hpp"
#include "support/program_builder.hpp"
#include "tambrelo/pitch/tuner.hpp"
#include "tambrelo/synth/modular/nodes/additive_node.hpp"
#include "tambrelo/synth/modular/spectral_bank.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;
using test::by_default;
using test::db;
using test::heard;
using test::hold;
using test::place;
using test::ProgramBuilder;
using test::Rendered;
using test::rms;
using test::stretch;
using test::TimedNote;
using test::wire;

// `slot` on both channels under a flat amplitude envelope.
ModularProgram played(ProgramBuilder& b, std::size_t slot, std::size_t first) {
  return test::played(b, slot, first, {0.5f, 1.0f, 1.0f, 30.0f, 0.0f, 0.4f});
}

const InputSlot kPitch = by_default(InputDefault::VoicePitch);
const InputSlot kGate = by_default(InputDefault::Gate);
const InputSlot kOne = by_default(InputDefault::One);

// Pink (bilinear, 8 sections) and brown-ish physical noise (16 sections at
// -6 dB/oct), each held for three seconds.
TEST(SpectralSounds, PinkAndPhysicalNoise) {
  const struct {
    const char* name;
    NodeKind kind;
    float slope;
  } cases[] = {
      {"pink-noise", K::ColoredNoise{8}, -3.0103f},
      {"physical-noise", K::PhysicalNoise{16}, -6.0f},
  };
  for (const auto& c : cases) {
    ProgramBuilder b;
    place(b, 1, c.kind, {{}, {}, {}, {}, {}, kOne}, 0, {{0, 0.3f}, {1, c.slope}});
    const Rendered out = heard(c.name, played(b, 0, 3), hold(60, 0.0, 3.0), 3.2, 1.0f);
    EXPECT_NEAR(test::welch_spectrum(stretch(out.left, 0.1, 2.9), test::kSoundRate, 4096).slope(100.0, 8000.0), c.slope,
                0.4)
        << c.name;
  }
}

// Noise through a contour: 1 ms attack, 120 ms curved decay to 0, struck four
// times.
TEST(SpectralSounds, ANoiseSnare) {
  ProgramBuilder b;
  place(b, 1, K::ColoredNoise{8}, {{}, {}, {}, {}, {}, kOne}, 0, {{0, 0.8f}, {1, -1.5f}, {6, 1.0f}});
  place(b, 2, K::ContourEnvelope{}, {kGate}, 3, {{1, 1.0f}, {3, 120.0f}, {4, 0.0f}, {5, 60.0f}, {7, -3.0f}, {9, 1.0f}});
  place(b, 3, K::Vca{}, {wire(1), wire(3)}, 4, {{0, 1.0f}});
  std::vector<TimedNote> events;
  for (int hit = 0; hit < 4; ++hit) {
    for (const TimedNote& n : hold(50, 0.5 * hit, 0.5 * hit + 0.2)) events.push_back(n);
  }
  const Rendered out = heard("noise-snare", played(b, 4, 5), events, 2.2, 1.0f);
  for (int hit = 0; hit < 4; ++hit) {
    const double start = 0.5 * hit;
    const double strike = rms(stretch(out.left, start + 0.002, start + 0.012));
    EXPECT_GT(strike, 0.05) << hit;
    EXPECT_LT(rms(stretch(out.left, start + 0.25, start + 0.45)), 1e-3 * strike) << hit;
  }
}

// An organ of four partials (1, 2, 3 and 4 times the key, the upper two
// under short envelopes) playing C, E and G together; each note's pitch
// within 2 cents.
TEST(SpectralSounds, AnAdditiveOrganChord) {
  ProgramBuilder b;
  const auto partial = [](std::size_t k, std::size_t c) { return kAdditiveControls + kPartialControls * k + c; };
  place(b, 1, K::Additive{4}, {kPitch, {}, {}, {}, {}}, 0,
        {{3, 0.2f},
         {partial(1, 1), 0.5f},
         {partial(2, 1), 0.3f},
         {partial(2, 3), 1.0f},
         {partial(3, 1), 0.2f},
         {partial(3, 3), 1.0f},
         {partial(3, 8), 0.3f}});
  std::vector<TimedNote> events;  // in time order
  for (const std::uint8_t key : {60, 64, 67}) events.push_back(hold(key, 0.0, 1.5)[0]);
  for (const std::uint8_t key : {60, 64, 67}) events.push_back(hold(key, 0.0, 1.5)[1]);
  const Rendered out = heard("additive-organ", played(b, 0, 1), events, 1.8, 1.0f);
  for (const std::uint8_t key : {60, 64, 67}) {
    const double hz = 440.0 * std::exp2((key - 69) / 12.0);
    const auto pitch =
        estimate_pitch(stretch(out.left, 0.3, 1.4), test::kSoundRate, {hz * 0.97, hz * 1.03, 1e-4, 0.0, 65536});
    ASSERT_TRUE(pitch.has_value()) << int(key);
    EXPECT_NEAR(1200.0 * std::log2(pitch->frequency_hz / hz), 0.0, 2.0) << int(key);
  }
}

// A spectral morph swept through five frames of stretched harmonics over
// three seconds by a slow LFO, in polar form.
TEST(SpectralSounds, ASpectralMorphSweep) {
  ProgramBuilder b;
  b.spectrum(test::harmonic_spectra(5, 8));
  place(b, 1, K::Lfo{LfoShape::Triangle}, {}, 0, {{0, 0.33f}, {1, 0.5f}, {2, 0.5f}});
  place(b, 2, K::SpectralMorph{8, SpectrumId{0}, MorphInterpolation::Polar}, {kPitch, {}, {}, {}, {}, wire(0)}, 1,
        {{3, 0.15f}});
  const Rendered out = heard("spectral-morph-sweep", played(b, 1, 2), hold(48, 0.0, 3.0), 3.2, 1.0f);
  // The spectrum moves: the second harmonic of frame 0 gives way to the
  // stretched one of later frames.
  const double hz = 440.0 * std::exp2((48 - 69) / 12.0);
  const double early = test::amplitude_at(stretch(out.left, 0.05, 0.35), 2.0 * hz);
  const double late = test::amplitude_at(stretch(out.left, 1.35, 1.65), 2.0 * hz);
  EXPECT_GT(early, 2.0 * late);
  EXPECT_NEAR(db(rms(stretch(out.left, 1.0, 2.0)) / rms(stretch(out.left, 0.1, 1.0))), 0.0, 6.0);
}

}  // namespace
}  // namespace tambrelo
