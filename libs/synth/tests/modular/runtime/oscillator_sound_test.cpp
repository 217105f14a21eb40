// The exact-phase oscillators heard through the engine: the oscillator on the
// binary64 core in each precision, a hard-sync lead, the multi-wave node's
// four waveforms and a unison chord. Every sound is also written as a WAV
// file into the build tree.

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
using test::frame_at;
using test::ProgramBuilder;
using test::Rendered;
using test::stretch;
using test::TimedNote;
using test::wire;

AmplitudeSettings plain_amplitude(float voice_gain = 0.4f) {
  return AmplitudeSettings{0.5f, 1.0f, 1.0f, 5.0f, 0.0f, voice_gain};
}

std::vector<TimedNote> hold(std::uint8_t key, double from, double to, float velocity = 1.0f) {
  return {{from, TrackEvent::note_on(key, 0.0f, velocity)}, {to, TrackEvent::note_off(key)}};
}

std::optional<PitchEstimate> pitch_of(std::span<const float> x, double hz) {
  return estimate_pitch(x, test::kSoundRate, {hz * 0.85, hz * 1.18, 1e-4, 0.0, 16384});
}

double cents(double hz, double want) { return 1200.0 * std::log2(hz / want); }

// One node of `laws` with its inputs into the Output node, which plays one of
// its taps.
ModularProgram one_node_patch(NodeKind kind, NodeLaws laws, std::vector<InputSlot> inputs,
                              std::initializer_list<std::pair<std::size_t, float>> values, std::size_t played_tap = 0,
                              const AmplitudeSettings& amplitude = plain_amplitude()) {
  ProgramBuilder b;
  const std::size_t taps = test::kernel_taps(kind);
  b.node(1, kind).inputs(NodeId{1}, std::move(inputs)).outputs(NodeId{1}, 0, taps).laws(NodeId{1}, laws);
  for (const auto& [column, x] : values) b.value(NodeId{1}, column, ParameterValue::binary32(x));
  b.node(99, K::Output{}).inputs(NodeId{99}, {wire(played_tap), wire(played_tap)}).outputs(NodeId{99}, taps, 2);
  return b.signals(taps + 2).amplitude(amplitude).build_program().value();
}

std::vector<InputSlot> pitched(std::size_t count) {
  std::vector<InputSlot> inputs(count);
  inputs[0] = by_default(InputDefault::VoicePitch);
  return inputs;
}

NodeLaws precision(std::uint8_t p) {
  NodeLaws laws;
  laws.oscillator_precision = p;
  return laws;
}

// Every key from 33 to 105 in every precision on the binary64 core.
TEST(OscillatorSounds, EveryPrecisionPlaysItsKeys) {
  constexpr double kStep = 0.15;
  for (const std::uint8_t p : {1, 2, 3}) {
    std::vector<TimedNote> events;
    for (std::uint8_t key = 33; key <= 105; ++key) {
      const double start = kStep * (key - 33);
      for (const TimedNote& e : hold(key, start, start + kStep - 0.02)) events.push_back(e);
    }
    const Rendered out = test::render_patch(one_node_patch(K::Oscillator{Waveform::Saw}, precision(p), pitched(4), {}),
                                            events, kStep * 73 + 0.1);
    test::write_sound("precision-" + std::to_string(p) + "-saw", out);
    for (std::uint8_t key = 33; key <= 105; ++key) {
      const double start = kStep * (key - 33);
      const double hz = test::key_frequency(key);
      const auto found = pitch_of(stretch(out.left, start + 0.03, start + kStep - 0.02), hz);
      ASSERT_TRUE(found.has_value()) << "precision " << int(p) << " key " << int(key);
      EXPECT_NEAR(cents(found->frequency_hz, hz), 0.0, 2.0) << "precision " << int(p) << " key " << int(key);
    }
  }
}

// A key tuned to exactly 480 Hz: after 10^6 samples the precision-3 sine is
// still exactly 0 on every 100th sample, where its phase is exactly 0.
TEST(OscillatorSounds, AnExactlyTunedSineNeverDrifts) {
  ModularProgram program = one_node_patch(K::Oscillator{Waveform::Sine}, precision(3), pitched(4), {});
  program.equal_temperament = false;
  program.tuning[69] = 480.0;
  constexpr double kSeconds = 22.0;
  const Rendered out = test::render_patch(program, hold(69, 0.0, kSeconds), kSeconds);
  const std::span<const float> heard = stretch(out.left, 20.0, 21.0);
  test::write_sound("precision-3-sine-480", Rendered{{heard.begin(), heard.end()}, {heard.begin(), heard.end()}});
  std::size_t zeros = 0;
  for (std::size_t n = 1'000'000; n < 1'000'000 + 48'000; n += 100) {
    ASSERT_EQ(out.left[n], 0.0f) << n;
    ++zeros;
  }
  EXPECT_EQ(zeros, 480u);
  // A sine of the voice's level in between.
  EXPECT_GT(test::peak_abs(stretch(out.left, 21.0, 21.5)), 0.3f);
}

// A hard-synced saw: its follower runs at 2.3 x the leader, yet the lead
// plays the leader's pitch on every key.
TEST(OscillatorSounds, AHardSyncLeadPlaysTheLeadersPitch) {
  constexpr std::uint8_t kKeys[] = {45, 52, 57, 64, 69, 76, 81};
  for (const std::uint8_t segment : {0, 1}) {
    NodeLaws laws;
    laws.mode = segment;
    std::vector<TimedNote> events;
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
      for (const TimedNote& e : hold(kKeys[i], 0.4 * i, 0.4 * i + 0.38)) events.push_back(e);
    }
    const Rendered out =
        test::render_patch(one_node_patch(K::SyncOscillator{Waveform::Saw}, laws, pitched(12), {{3, 0.7f}, {7, 2.3f}}),
                           events, 0.4 * std::size(kKeys) + 0.1);
    test::write_sound(segment ? "hard-sync-lead-segment-law" : "hard-sync-lead-point-law", out);
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
      const double hz = test::key_frequency(kKeys[i]);
      const auto found = pitch_of(stretch(out.left, 0.4 * i + 0.03, 0.4 * i + 0.36), hz);
      ASSERT_TRUE(found.has_value()) << "key " << int(kKeys[i]);
      EXPECT_NEAR(cents(found->frequency_hz, hz), 0.0, 2.0) << "key " << int(kKeys[i]);
    }
  }
}

// The multi-wave node's four taps, each heard alone, free running.
TEST(OscillatorSounds, TheMultiWaveNodesFourWaveforms) {
  const char* names[] = {"sine", "saw", "pulse", "triangle"};
  double levels[4] = {};
  for (std::size_t tap = 0; tap < 4; ++tap) {
    const Rendered out =
        test::render_patch(one_node_patch(K::MultiWaveOscillator{}, {}, pitched(12), {{3, 0.7f}, {4, 0.3f}}, tap),
                           hold(57, 0.0, 0.8), 1.0);
    test::write_sound(std::string("multi-wave-") + names[tap], out);
    const auto found = pitch_of(stretch(out.left, 0.1, 0.7), 220.0);
    ASSERT_TRUE(found.has_value()) << names[tap];
    EXPECT_NEAR(cents(found->frequency_hz, 220.0), 0.0, 2.0) << names[tap];
    levels[tap] = test::rms(stretch(out.left, 0.1, 0.7));
  }
  // Each waveform's RMS against the sine's 1/sqrt(2): saw and triangle
  // 1/sqrt(3), a pulse of any width 1.
  EXPECT_NEAR(levels[1] / levels[0], std::sqrt(2.0 / 3.0), 0.03);
  EXPECT_NEAR(levels[2] / levels[0], std::sqrt(2.0), 0.05);
  EXPECT_NEAR(levels[3] / levels[0], std::sqrt(2.0 / 3.0), 0.03);
}

ModularProgram unison_patch(float spread) {
  // Seven saws, 15 cents apart at the edges, the stereo spread given.
  ProgramBuilder b;
  const K kind = K::Unison{Waveform::Saw, 7};
  b.node(1, kind).inputs(NodeId{1}, pitched(6)).outputs(NodeId{1}, 0, 9);
  b.value(NodeId{1}, 3, ParameterValue::binary32(0.8f)).value(NodeId{1}, 8, ParameterValue::binary32(spread));
  b.node(99, K::Output{}).inputs(NodeId{99}, {wire(0), wire(1)}).outputs(NodeId{99}, 9, 2);
  return b.signals(11).amplitude(plain_amplitude(0.3f)).build_program().value();
}

// Where the energy of a detuned stack's fundamentals lies, in cents from
// `hz`: the power-weighted mean over +-80 cents (the seven partials beat, so
// no single peak names the pitch).
double fundamental_centre(std::span<const float> x, double hz) {
  double weight = 0.0;
  double sum = 0.0;
  for (int c = -80; c <= 80; c += 2) {
    const double a = test::amplitude_at(x, hz * std::exp2(c / 1200.0));
    weight += a * a;
    sum += a * a * c;
  }
  return sum / weight;
}

// Each note of the chord at its pitch; the chord widens with the spread.
TEST(OscillatorSounds, ASevenOscillatorUnisonChord) {
  for (const std::uint8_t key : {48, 64, 79}) {
    const Rendered out = test::render_patch(unison_patch(0.6f), hold(key, 0.0, 1.2), 1.3);
    // The mid signal: each side leans toward the oscillators panned to it.
    std::vector<float> mid(out.left.size());
    for (std::size_t n = 0; n < mid.size(); ++n) mid[n] = out.left[n] + out.right[n];
    EXPECT_NEAR(fundamental_centre(stretch(mid, 0.1, 1.1), test::key_frequency(key)), 0.0, 2.0) << int(key);
  }
  std::vector<TimedNote> chord;
  for (const std::uint8_t key : {60, 64, 67}) {
    for (const TimedNote& e : hold(key, 0.0, 1.5)) chord.push_back(e);
  }
  double widths[3] = {};
  const float spreads[] = {0.0f, 0.5f, 1.0f};
  for (std::size_t i = 0; i < 3; ++i) {
    const Rendered out = test::render_patch(unison_patch(spreads[i]), chord, 1.8);
    test::write_sound("unison-chord-spread-" + std::to_string(i), out);
    std::vector<float> side(out.left.size()), mid(out.left.size());
    for (std::size_t n = 0; n < side.size(); ++n) {
      side[n] = out.left[n] - out.right[n];
      mid[n] = out.left[n] + out.right[n];
    }
    widths[i] = test::rms(stretch(side, 0.1, 1.4)) / test::rms(stretch(mid, 0.1, 1.4));
  }
  EXPECT_EQ(widths[0], 0.0);
  EXPECT_GT(widths[1], 0.05);
  EXPECT_GT(widths[2], 1.5 * widths[1]);
}

}  // namespace
}  // namespace tambrelo
