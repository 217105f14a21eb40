// Control shapes heard through the engine: a contour-shaped pluck, a looping
// function generator gating a VCA, a function generator opening a filter
// and jumping to its release, and a slew gliding between two held pitches.
// Each sound is also written as a WAV file into the build tree.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_sound.hpp"
#include "support/program_builder.hpp"
#include "tambrelo/pitch/tuner.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;
using test::by_default;
using test::db;
using test::frame_at;
using test::heard;
using test::hold;
using test::place;
using test::ProgramBuilder;
using test::Rendered;
using test::rms;
using test::stretch;
using test::TimedNote;
using test::wire;

// `slot` on both channels under a flat amplitude envelope whose release
// barely falls within these sounds.
ModularProgram played(ProgramBuilder& b, std::size_t slot, std::size_t first) {
  return test::played(b, slot, first, {0.5f, 1.0f, 1.0f, 30000.0f, 0.0f, 0.4f});
}

const InputSlot kPitch = by_default(InputDefault::VoicePitch);
const InputSlot kGate = by_default(InputDefault::Gate);

// A saw under a contour: 2 ms attack, a curved 300 ms decay to 0.
TEST(ControlShapeSounds, AContourShapedPluck) {
  ProgramBuilder b;
  place(b, 1, K::Oscillator{Waveform::Saw}, {kPitch, {}, {}, {}}, 0, {{3, 0.5f}});
  place(b, 2, K::ContourEnvelope{}, {kGate}, 1,
        {{1, 2.0f}, {3, 300.0f}, {4, 0.0f}, {5, 100.0f}, {7, -4.0f}, {9, 1.0f}});
  place(b, 3, K::Vca{}, {wire(0), wire(1)}, 2, {{0, 1.0f}});
  std::vector<TimedNote> events = hold(57, 0.0, 0.8);
  for (const TimedNote& note : hold(64, 1.0, 1.8)) events.push_back(note);
  const Rendered out = heard("contour-pluck", played(b, 2, 3), events, 2.2);
  const double attack = rms(stretch(out.left, 0.002, 0.012));
  // A steep start (curvature -4 falls fast first), then silence by 300 ms.
  EXPECT_LT(rms(stretch(out.left, 0.1, 0.11)), 0.4 * attack);
  EXPECT_LT(rms(stretch(out.left, 0.31, 0.5)), 1e-3 * attack);
  // The second pluck starts from 0 again.
  EXPECT_NEAR(db(rms(stretch(out.left, 1.002, 1.012)) / attack), 0.0, 1.5);
}

// Four segments of 20, 30, 10 and 40 ms looping always, read through a VCA
// from a constant: the voice plays the curve, so its peaks fall exactly
// 4800 samples apart.
TEST(ControlShapeSounds, ALoopingFunctionGeneratorGatesAVca) {
  ProgramBuilder b;
  place(b, 1, K::Constant{}, {}, 0, {{0, 0.4f}});
  place(b, 2, K::FunctionGenerator{4, FunctionGeneratorMode::OneShot}, {kGate, {}, {}, {}, {}}, 1,
        {{2, 2.0f},
         {4, 3.0f},
         {10, 20.0f},
         {11, 1.0f},
         {12, 2.0f},
         {13, 30.0f},
         {14, 0.3f},
         {15, -3.0f},
         {16, 10.0f},
         {17, 0.6f},
         {19, 40.0f},
         {20, 0.0f},
         {21, 1.0f}});
  place(b, 3, K::Vca{}, {wire(0), wire(1)}, 10);
  const ModularProgram program = played(b, 10, 11);
  const Rendered out = heard("function-generator-loop", program, hold(60, 0.0, 1.5), 1.6);
  // The largest value of each period: the end of the first segment.
  std::vector<std::size_t> peaks;
  for (std::size_t start = frame_at(0.1); start + 4800 <= frame_at(1.4); start += 4800) {
    const auto window = std::span(out.left).subspan(start, 4800);
    peaks.push_back(start + static_cast<std::size_t>(std::max_element(window.begin(), window.end()) - window.begin()));
  }
  ASSERT_GE(peaks.size(), 10u);
  for (std::size_t i = 1; i < peaks.size(); ++i) EXPECT_EQ(peaks[i] - peaks[i - 1], 4800u) << i;
}

// A gated function generator sweeps a low-pass open (10 ms), settles and holds
// at 0.4, and on the note-off jumps to its 150 ms release segment, closing
// the filter while the voice still sounds.
TEST(ControlShapeSounds, AFunctionGeneratorAsFilterEnvelopeJumpsToItsRelease) {
  ProgramBuilder b;
  place(b, 1, K::Oscillator{Waveform::Saw}, {kPitch, {}, {}, {}}, 0, {{3, 0.5f}});
  place(b, 2, K::FunctionGenerator{3, FunctionGeneratorMode::Gated}, {kGate, {}, {}, {}, {}}, 1,
        {{5, 2.0f},
         {6, 2.0f},
         {10, 10.0f},
         {11, 1.0f},
         {12, 3.0f},
         {13, 200.0f},
         {14, 0.4f},
         {16, 150.0f},
         {17, 0.0f},
         {18, -3.0f}});
  // Cutoff 150 Hz, opened by up to 60 semitones.
  place(b, 3, K::Filter{FilterMode::Lowpass}, {wire(0), wire(1, 60.0f), {}}, 10, {{0, 150.0f}, {1, 0.2f}});
  const Rendered out = heard("function-generator-filter", played(b, 10, 11), hold(45, 0.0, 0.8), 1.3);
  const double hz = test::key_frequency(45);
  const auto bright = [&](double from, double to) {
    return test::amplitude_at(stretch(out.left, from, to), 12.0 * hz);
  };
  // Open at the start, held partly open, closed after the release.
  const double held = bright(0.4, 0.7);
  EXPECT_GT(db(bright(0.005, 0.06) / held), 3.0);
  EXPECT_LT(db(bright(1.0, 1.25) / held), -18.0);
  // The fundamental passes throughout.
  EXPECT_NEAR(
      db(test::amplitude_at(stretch(out.left, 1.0, 1.25), hz) / test::amplitude_at(stretch(out.left, 0.4, 0.7), hz)),
      0.0, 3.0);
}

// A mono voice plays A3 and, legato, A4; a linear slew of 440 Hz a second
// between the key frequency and the oscillator (reset to 220 Hz on the
// note) glides the octave in 0.5 s.
TEST(ControlShapeSounds, ASlewGlidesBetweenTwoHeldPitches) {
  ProgramBuilder b;
  place(b, 1, K::Slew{SlewMode::Linear}, {kPitch, {}, {}, {}, {}, {}}, 0,
        {{0, 440.0f}, {1, 440.0f}, {2, 220.0f}, {3, 1.0f}});
  place(b, 2, K::Oscillator{Waveform::Sine}, {wire(1), {}, {}, {}}, 5, {{3, 0.5f}});
  ModularProgram program = played(b, 5, 6);
  program.voice_mode = MonoSettings{kGlideLawOff, 24.0f, 36.0f, 1, 0, 1, 0};
  const std::vector<TimedNote> events = {{0.0, TrackEvent::note_on(57, 0.0f, 1.0f)},
                                         {0.5, TrackEvent::note_on(69, 0.0f, 1.0f)},
                                         {1.6, TrackEvent::note_off(69)},
                                         {1.6, TrackEvent::note_off(57)}};
  const Rendered out = heard("slew-portamento", program, events, 1.8);
  const auto pitch_at = [&](double t, double hz) {
    const auto p = estimate_pitch(stretch(out.left, t - 0.02, t + 0.02), test::kSoundRate,
                                  {hz * 0.85, hz * 1.18, 1e-4, 0.0, 16384});
    return p ? p->frequency_hz : 0.0;
  };
  // The glide starts at 0.5 s: 330 Hz a quarter second in, 440 Hz at 1.0 s.
  EXPECT_NEAR(pitch_at(0.3, 220.0), 220.0, 2.0);
  EXPECT_NEAR(pitch_at(0.75, 330.0), 330.0, 8.0);
  EXPECT_LT(pitch_at(0.92, 400.0), 430.0);
  EXPECT_NEAR(pitch_at(1.2, 440.0), 440.0, 2.0);
}

}  // namespace
}  // namespace tambrelo
