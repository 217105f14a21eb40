// Clocked controls heard through the engine: a trigger delay echoing an
// envelope down a series chain, sample-and-hold random pitches and a
// sequential switch stepping through held intervals. Each sound is also
// written as a WAV file into the build tree.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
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
using test::frame_at;
using test::place;
using test::ProgramBuilder;
using test::Rendered;
using test::stretch;
using test::TimedNote;
using test::wire;

ModularProgram played(ProgramBuilder& b, std::size_t slot, std::size_t first) {
  place(b, 99, K::Output{}, {wire(slot), wire(slot)}, first, {{0, 1.0f}});
  return b.signals(first + 2).amplitude({0.5f, 1.0f, 1.0f, 30000.0f, 0.0f, 0.4f}).build_program().value();
}

std::vector<TimedNote> hold(std::uint8_t key, double from, double to) {
  return {{from, TrackEvent::note_on(key, 0.0f, 1.0f)}, {to, TrackEvent::note_off(key)}};
}

const InputSlot kPitch = by_default(InputDefault::VoicePitch);
const InputSlot kGate = by_default(InputDefault::Gate);

double pitch_in(const Rendered& out, std::size_t from, std::size_t length, double low, double high) {
  const auto p =
      estimate_pitch(std::span(out.left).subspan(from, length), test::kSoundRate, {low, high, 1e-4, 0.0, 16384});
  return p ? p->frequency_hz : 0.0;
}

// The gate triggers three delays in series (50, then 100 and 100 ms), each
// pulse gating its own contour on a saw over a small offset: the voice's
// onsets fall exactly 4800 samples apart.
TEST(ClockedControlSounds, ATriggerDelayEchoesAnEnvelopeDownItsChain) {
  ProgramBuilder b;
  // Slots: 0 saw, 1 constant, 2 mixed source, 3..13 delays, 14..16
  // contours, 17..19 VCAs, 20 sum.
  place(b, 1, K::Oscillator{Waveform::Saw}, {kPitch, {}, {}, {}}, 0, {{3, 0.3f}});
  place(b, 2, K::Constant{}, {}, 1, {{0, 0.2f}});
  place(b, 3, K::Mixer{}, {wire(0), wire(1), {}, {}}, 2, {{0, 1.0f}, {1, 1.0f}});
  // Series coupling; delays 50, 100, 100 ms; pulses 20 ms.
  place(b, 4, K::TriggerDelay{3}, {{}, kGate, kGate, {}, {}, {}, {}, {}, {}, {}, {}}, 3,
        {{0, 2.0f}, {2, 50.0f}, {3, 20.0f}, {8, 100.0f}, {9, 20.0f}, {14, 100.0f}, {15, 20.0f}});
  // Contours: 1 ms attack, 40 ms decay to 0, 20 ms release.
  for (std::uint32_t k = 0; k < 3; ++k) {
    place(b, 5 + k, K::ContourEnvelope{}, {wire(5 + 3 * k)}, 14 + k,
          {{1, 1.0f}, {3, 40.0f}, {4, 0.0f}, {5, 20.0f}, {10, 1.0f - 0.25f * static_cast<float>(k)}});
  }
  for (std::uint32_t k = 0; k < 3; ++k) place(b, 8 + k, K::Vca{}, {wire(2), wire(14 + k)}, 17 + k, {{0, 1.0f}});
  place(b, 11, K::Mixer{}, {wire(17), wire(18), wire(19), {}}, 20, {{0, 1.0f}, {1, 1.0f}, {2, 1.0f}});
  const Rendered out = heard("trigger-delay-echo", played(b, 20, 21), hold(45, 0.0, 0.6), 0.7, 0.8f);
  // Onsets: the first sound after a silent stretch.
  std::vector<std::size_t> onsets;
  for (std::size_t i = 1; i < out.left.size(); ++i) {
    if (out.left[i] != 0.0f && out.left[i - 1] == 0.0f && (onsets.empty() || i > onsets.back() + 1000)) {
      onsets.push_back(i);
    }
  }
  ASSERT_EQ(onsets.size(), 3u);
  EXPECT_EQ(onsets[0], 2400u);
  EXPECT_EQ(onsets[1] - onsets[0], 4800u);
  EXPECT_EQ(onsets[2] - onsets[1], 4800u);
}

// White noise held on the rising edges of an 8 Hz sine LFO by a bank channel
// mapped to +-12 semitones of a sine oscillator: each 6000-sample hold plays
// one steady pitch, and the pitches change.
TEST(ClockedControlSounds, SampleAndHoldPlaysRandomPitches) {
  ProgramBuilder b;
  place(b, 1, K::Noise{}, {}, 0, {{0, 1.0f}});
  place(b, 2, K::Lfo{LfoShape::Sine}, {}, 1, {{0, 8.0f}, {1, 1.0f}, {3, 1.0f}});
  // Clock threshold 0, gain 12; taps at 2: 2 held, 3 mapped.
  place(b, 3, K::SampleHoldBank{1}, {wire(1), {}, kGate, wire(0), {}, {}}, 2, {{2, 0.0f}, {4, 12.0f}});
  place(b, 4, K::Oscillator{Waveform::Sine}, {kPitch, wire(5), {}, {}}, 8, {{3, 0.4f}});
  const Rendered out = heard("sample-and-hold-pitches", played(b, 8, 9), hold(57, 0.0, 1.6), 1.7, 0.8f);
  std::set<long> pitches;
  for (std::size_t k = 1; k < 10; ++k) {
    const std::size_t start = k * 6000;
    const double first = pitch_in(out, start + 600, 2400, 100.0, 500.0);
    const double second = pitch_in(out, start + 3000, 2400, 100.0, 500.0);
    ASSERT_GT(first, 0.0) << k;
    EXPECT_NEAR(1200.0 * std::log2(second / first), 0.0, 2.0) << k;
    pitches.insert(std::lround(first));
  }
  EXPECT_GE(pitches.size(), 5u);
}

// A sequential switch clocked at 4 Hz by an LFO steps forward through four
// constant intervals (0, 7, 12, 3 semitones) above A2.
TEST(ClockedControlSounds, ASequentialSwitchStepsThroughIntervals) {
  ProgramBuilder b;
  place(b, 1, K::Lfo{LfoShape::Sine}, {}, 0, {{0, 4.0f}, {1, 1.0f}, {3, 1.0f}});
  const float intervals[] = {0.0f, 7.0f, 12.0f, 3.0f};
  for (std::uint32_t k = 0; k < 4; ++k) place(b, 2 + k, K::Constant{}, {}, 1 + k, {{0, intervals[k]}});
  // Threshold 0; the output tap at 5.
  place(b, 6, K::SequentialSwitch{4}, {wire(0), {}, kGate, {}, wire(1), wire(2), wire(3), wire(4)}, 5, {{3, 0.0f}});
  place(b, 7, K::Oscillator{Waveform::Saw}, {kPitch, wire(5), {}, {}}, 13, {{3, 0.3f}});
  const Rendered out = heard("sequential-switch-intervals", played(b, 13, 14), hold(45, 0.0, 2.1), 2.2, 0.8f);
  // The LFO rises through 0 on the first sample: stage 1 from frame 0.
  const double a2 = test::key_frequency(45);
  for (std::size_t k = 0; k < 8; ++k) {
    const double want = a2 * std::exp2(intervals[(k + 1) % 4] / 12.0);
    const double got = pitch_in(out, k * 12000 + 2000, 8000, want * 0.9, want * 1.1);
    EXPECT_NEAR(1200.0 * std::log2(got / want), 0.0, 2.0) << k;
  }
}

// A bass line of eight steps at 4 Hz from the step sequencer: each step
// sounds its pitch within 2 cents, from the step's first sample under the
// sequencer's gate.
TEST(ClockedControlSounds, AStepSequencedBassLine) {
  const float line[] = {0.0f, 0.0f, 12.0f, 7.0f, 3.0f, 10.0f, 5.0f, -2.0f};
  ProgramBuilder b;
  place(b, 1, K::StepSequencer{}, {{}, by_default(InputDefault::One)}, 0,
        {{0, 4.0f},
         {1, 8.0f},
         {2, 0.75f},
         {3, line[0]},
         {4, line[1]},
         {5, line[2]},
         {6, line[3]},
         {7, line[4]},
         {8, line[5]},
         {9, line[6]},
         {10, line[7]}});
  place(b, 2, K::Oscillator{Waveform::Saw}, {kPitch, wire(0), {}, {}}, 2, {{3, 0.4f}});
  place(b, 3, K::Vca{}, {wire(2), wire(1)}, 3, {{0, 1.0f}});
  const Rendered out = heard("step-sequenced-bass", played(b, 3, 4), hold(40, 0.0, 2.5), 2.6, 0.8f);
  const double e2 = test::key_frequency(40);
  for (std::size_t k = 0; k < 8; ++k) {
    const double want = e2 * std::exp2(line[k] / 12.0);
    const std::size_t start = k * 12000;
    const double got = pitch_in(out, start + 500, 8000, want * 0.9, want * 1.1);
    EXPECT_NEAR(1200.0 * std::log2(got / want), 0.0, 2.0) << k;
    // Gated for three quarters of each step: silent just before the next.
    EXPECT_EQ(test::peak_abs(std::span(out.left).subspan(start + 9001, 2999)), 0.0f) << k;
    if (k > 0) {
      EXPECT_NE(out.left[start], 0.0f) << k;
    }
  }
}

// A control sequencer of four 125 ms steps (8 Hz) on its own clock drives a
// saw's low-pass (row 1, semitones above 300 Hz) and its level (row 2): each
// step's level and brightness follow its rows.
TEST(ClockedControlSounds, AControlSequencerDrivesFilterAndLevel) {
  ProgramBuilder b;
  const float cutoff[] = {0.0f, 36.0f, 12.0f, 48.0f};
  const float level[] = {1.0f, 0.5f, 0.25f, 1.0f};
  place(b, 1, K::ControlSequencer{4}, {{}, {}, by_default(InputDefault::One), {}, {}, {}, {}, {}, {}, {}, {}}, 0,
        {{0, 8.0f},
         {14, cutoff[0]},
         {15, level[0]},
         {18, 1.0f},
         {20, cutoff[1]},
         {21, level[1]},
         {24, 1.0f},
         {26, cutoff[2]},
         {27, level[2]},
         {30, 1.0f},
         {32, cutoff[3]},
         {33, level[3]},
         {36, 1.0f}});
  place(b, 2, K::Oscillator{Waveform::Saw}, {kPitch, {}, {}, {}}, 14, {{3, 0.4f}});
  place(b, 3, K::Filter{FilterMode::Lowpass}, {wire(14), wire(0), {}}, 15, {{0, 300.0f}, {1, 0.2f}});
  place(b, 4, K::Vca{}, {wire(15), wire(1)}, 16, {{0, 1.0f}});
  const Rendered out = heard("control-sequencer-filter-level", played(b, 16, 17), hold(45, 0.0, 1.2), 1.3, 0.8f);
  const double hz = test::key_frequency(45);
  const auto window = [&](std::size_t k) { return std::span<const float>(out.left).subspan(k * 6000 + 1500, 4000); };
  const double fundamental0 = test::amplitude_at(window(0), hz);
  const double bright0 = test::amplitude_at(window(0), 8.0 * hz);
  for (std::size_t k = 1; k < 4; ++k) {
    // The fundamental passes every cutoff here: it follows the level row.
    EXPECT_NEAR(test::db(test::amplitude_at(window(k), hz) / fundamental0), test::db(level[k]), 1.5) << k;
  }
  // The eighth harmonic opens with the cutoff row (level taken out).
  EXPECT_GT(test::db(test::amplitude_at(window(1), 8.0 * hz) / level[1] / bright0), 15.0);
  EXPECT_GT(test::db(test::amplitude_at(window(3), 8.0 * hz) / bright0), 15.0);
  // The sequence loops: step 4 sounds as step 0.
  EXPECT_NEAR(test::db(test::amplitude_at(window(4), 8.0 * hz) / bright0), 0.0, 1.0);
}

}  // namespace
}  // namespace tambrelo
