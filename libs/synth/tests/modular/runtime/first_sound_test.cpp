// Modular patches heard through the engine: a saw into the output node, then
// each built kind in a patch of its own with the property a listener hears,
// and the simple patch playing a phrase. Every sound is also written as a WAV
// file into the build tree.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_sound.hpp"
#include "support/program_builder.hpp"
#include "support/simple_patch.hpp"
#include "tambrelo/filters/svf.hpp"
#include "tambrelo/pitch/tuner.hpp"
#include "tambrelo/synth/modular/musical_clock.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;
using test::by_default;
using test::db;
using test::frame_at;
using test::ProgramBuilder;
using test::Rendered;
using test::rms;
using test::stretch;
using test::TimedNote;
using test::wire;

// Quick attack and decay to a sustain of 1, a short release.
AmplitudeSettings plain_amplitude(float voice_gain = 0.4f) {
  return AmplitudeSettings{0.5f, 1.0f, 1.0f, 5.0f, 0.0f, voice_gain};
}

// A node of one tap at `slot` with its values.
ProgramBuilder& add(ProgramBuilder& b, std::uint32_t id, NodeKind kind, std::vector<InputSlot> inputs, std::size_t slot,
                    std::initializer_list<std::pair<std::size_t, float>> values = {}) {
  b.node(id, kind).inputs(NodeId{id}, std::move(inputs)).outputs(NodeId{id}, slot, test::kernel_taps(kind));
  for (const auto& [column, x] : values) b.value(NodeId{id}, column, ParameterValue::binary32(x));
  return b;
}

// The Output node playing `slot` on both channels, at slots (first, first + 1).
ModularProgram out_of(ProgramBuilder& b, std::size_t slot, std::size_t first, const AmplitudeSettings& amplitude) {
  add(b, 99, K::Output{}, {wire(slot), wire(slot)}, first);
  return b.signals(first + 2).amplitude(amplitude).build_program().value();
}

ModularProgram oscillator_patch(Waveform waveform, float level, const AmplitudeSettings& amplitude) {
  ProgramBuilder b;
  add(b, 1, K::Oscillator{waveform}, {by_default(InputDefault::VoicePitch), {}, {}, {}}, 0, {{3, level}});
  return out_of(b, 0, 1, amplitude);
}

std::vector<TimedNote> hold(std::uint8_t key, double from, double to, float velocity = 1.0f) {
  return {{from, TrackEvent::note_on(key, 0.0f, velocity)}, {to, TrackEvent::note_off(key)}};
}

std::optional<PitchEstimate> pitch_of(std::span<const float> x, double hz) {
  return estimate_pitch(x, test::kSoundRate, {hz * 0.85, hz * 1.18, 1e-4, 0.0, 16384});
}

double cents(double hz, double want) { return 1200.0 * std::log2(hz / want); }

// Mean |x| over windows of `ms` milliseconds from `from` seconds on.
std::vector<double> level_track(const std::vector<float>& x, double from, double to, double ms) {
  const std::size_t w = frame_at(ms / 1000.0);
  std::vector<double> track;
  for (std::size_t i = frame_at(from); i + w <= frame_at(to); i += w) {
    track.push_back(rms(std::span(x).subspan(i, w)));
  }
  return track;
}

// Rising crossings of the track through the midpoint of its extremes.
std::vector<std::size_t> rising_edges(const std::vector<double>& track) {
  const auto [lo, hi] = std::minmax_element(track.begin(), track.end());
  const double middle = 0.5 * (*lo + *hi);
  std::vector<std::size_t> edges;
  for (std::size_t i = 1; i < track.size(); ++i) {
    if (track[i - 1] < middle && track[i] >= middle) edges.push_back(i);
  }
  return edges;
}

TEST(FirstSound, ASawIntoTheOutputNode) {
  ProgramBuilder b;
  add(b, 1, K::Oscillator{Waveform::Saw}, {by_default(InputDefault::VoicePitch), {}, {}, {}}, 0);
  const ModularProgram saw = out_of(b, 0, 1, AmplitudeSettings{});
  const Rendered out = test::render_patch(saw, hold(69, 0.0, 0.5), 2.0);
  test::write_sound("first-sound-saw", out);
  ASSERT_TRUE(test::all_finite(out.left));
  EXPECT_EQ(out.left, out.right);

  const auto found = pitch_of(stretch(out.left, 0.3, 0.5), 440.0);
  ASSERT_TRUE(found.has_value());
  EXPECT_NEAR(cents(found->frequency_hz, 440.0), 0.0, 2.0);

  // The envelope peaks at the end of its 5 ms attack, within a period.
  const std::span<const float> onset = stretch(out.left, 0.0, 0.05);
  const auto loudest =
      std::max_element(onset.begin(), onset.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
  EXPECT_NEAR(static_cast<double>(loudest - onset.begin()) * 1000.0 / test::kSoundRate, 5.0, 1000.0 / 440.0);
  // Then the decay to a sustain of 0.7 of the saw's RMS under the voice gain.
  EXPECT_NEAR(rms(stretch(out.left, 0.4, 0.5)) / (0.5 / std::sqrt(3.0)), 0.7, 0.02);

  // Silence once the 250 ms release and the tail have run out.
  const auto last = std::find_if(out.left.rbegin(), out.left.rend(), [](float x) { return x != 0.0f; });
  const double ends = static_cast<double>(out.left.rend() - last) / test::kSoundRate;
  EXPECT_GT(ends, 0.5 + 0.15);
  EXPECT_LT(ends, 0.5 + 0.5);
}

// Every key from 33 to 105, one after another.
TEST(KindSounds, TheFourWaveformsPlayTheirKeys) {
  constexpr double kStep = 0.15;
  for (const Waveform waveform : {Waveform::Sine, Waveform::Saw, Waveform::Pulse, Waveform::Triangle}) {
    std::vector<TimedNote> events;
    for (std::uint8_t key = 33; key <= 105; ++key) {
      const double start = kStep * (key - 33);
      for (const TimedNote& e : hold(key, start, start + kStep - 0.02)) events.push_back(e);
    }
    const Rendered out =
        test::render_patch(oscillator_patch(waveform, 1.0f, plain_amplitude()), events, kStep * 73 + 0.1);
    test::write_sound(std::string("waveform-") + debug(waveform), out);
    for (std::uint8_t key = 33; key <= 105; ++key) {
      const double start = kStep * (key - 33);
      const double hz = test::key_frequency(key);
      const auto found = pitch_of(stretch(out.left, start + 0.03, start + kStep - 0.02), hz);
      ASSERT_TRUE(found.has_value()) << debug(waveform) << " key " << int(key);
      EXPECT_NEAR(cents(found->frequency_hz, hz), 0.0, 2.0) << debug(waveform) << " key " << int(key);
    }
  }
}

struct KindSound {
  const char* name;
  ModularProgram program;
  std::vector<TimedNote> events;
  double seconds;
  std::function<void(const Rendered&)> check;
};

std::vector<KindSound> kind_sounds() {
  std::vector<KindSound> sounds;
  const InputSlot pitch = by_default(InputDefault::VoicePitch);
  {
    // Level 0.8, voice gain 0.5, sustain 0.9, velocity 0.8 at amount 0.5.
    constexpr double kGain = 0.8 * 0.5 * 0.9 * ((0.64 - 1.0) * 0.5 + 1.0);
    sounds.push_back({"sine-level", oscillator_patch(Waveform::Sine, 0.8f, {0.5f, 1.0f, 0.9f, 5.0f, 0.5f, 0.5f}),
                      hold(57, 0.0, 1.5, 0.8f), 1.7, [](const Rendered& out) {
                        EXPECT_NEAR(db(rms(stretch(out.left, 0.2, 1.4)) / (kGain * std::sqrt(0.5))), 0.0, 0.1);
                      }});
  }
  {
    ProgramBuilder b;
    add(b, 1, K::Oscillator{Waveform::Sine}, {pitch, {}, {}, {}}, 0);
    add(b, 2, K::Lfo{LfoShape::Sine}, {}, 1, {{0, 4.0f}, {1, 0.5f}, {2, 0.5f}});
    add(b, 3, K::Vca{}, {wire(0), wire(1)}, 2);
    sounds.push_back(
        {"lfo-tremolo", out_of(b, 2, 3, plain_amplitude()), hold(69, 0.0, 2.1), 2.3, [](const Rendered& out) {
           // Four swells a second, from full to nearly nothing.
           const std::vector<double> levels = level_track(out.left, 0.05, 2.05, 5.0);
           const std::vector<std::size_t> edges = rising_edges(levels);
           ASSERT_EQ(edges.size(), 8u);
           EXPECT_NEAR((edges.back() - edges.front()) * 5.0 / 7.0, 250.0, 5.0);
           const auto [lo, hi] = std::minmax_element(levels.begin(), levels.end());
           EXPECT_LT(*lo / *hi, 0.05);
         }});
  }
  {
    ProgramBuilder b;
    add(b, 1, K::Oscillator{Waveform::Sine}, {pitch, {}, {}, {}}, 0);
    add(b, 2, K::Envelope{}, {by_default(InputDefault::Gate)}, 1, {{0, 50.0f}, {1, 100.0f}, {2, 0.5f}, {3, 100.0f}});
    add(b, 3, K::Vca{}, {wire(0), wire(1)}, 2);
    sounds.push_back({"envelope-node", out_of(b, 2, 3, {0.5f, 1.0f, 1.0f, 1000.0f, 0.0f, 0.4f}), hold(69, 0.0, 0.8),
                      2.0, [](const Rendered& out) {
                        const std::vector<double> levels = level_track(out.left, 0.0, 1.6, 5.0);
                        const auto peak = std::max_element(levels.begin(), levels.end()) - levels.begin();
                        EXPECT_NEAR(peak * 5.0, 50.0, 10.0);
                        // Sustain at half the peak, then released long before the voice.
                        EXPECT_NEAR(db(rms(stretch(out.left, 0.5, 0.8)) / levels[peak]), db(0.5), 0.5);
                        EXPECT_LT(rms(stretch(out.left, 1.4, 1.6)) / levels[peak], 1e-3);
                      }});
  }
  {
    ProgramBuilder b;
    add(b, 1, K::Noise{}, {}, 0, {{0, 0.6f}});
    sounds.push_back(
        {"white-noise", out_of(b, 0, 1, plain_amplitude(0.5f)), hold(60, 0.0, 1.2), 1.4, [](const Rendered& out) {
           EXPECT_NEAR(db(rms(stretch(out.left, 0.1, 1.1)) / (0.6 * 0.5 / std::sqrt(3.0))), 0.0, 0.2);
         }});
  }
  {
    ProgramBuilder b;
    add(b, 1, K::Noise{}, {}, 0);
    add(b, 2, K::Lfo{LfoShape::Sine}, {}, 1, {{0, 10.0f}, {1, 0.5f}, {2, 0.5f}});
    add(b, 3, K::SampleHold{}, {wire(0), wire(1)}, 2);
    sounds.push_back({"noise-held-on-lfo-edges", out_of(b, 2, 3, plain_amplitude()), hold(60, 0.0, 1.2), 1.4,
                      [](const Rendered& out) {
                        // A new value on each of the LFO's ten rising edges a second, held between.
                        const std::span<const float> x = stretch(out.left, 0.05, 1.05);
                        std::size_t changes = 0;
                        for (std::size_t i = 1; i < x.size(); ++i) changes += x[i] != x[i - 1] ? 1 : 0;
                        EXPECT_EQ(changes, 10u);
                      }});
  }
  {
    // y[n] = x[n] + 0.5 y[n - 1] for a sine x: a gain of 1 / |1 - 0.5 e^-jw|.
    const auto loop = [&](float feedback) {
      ProgramBuilder b;
      add(b, 1, K::Oscillator{Waveform::Sine}, {pitch, {}, {}, {}}, 0, {{3, 0.3f}});
      add(b, 2, K::UnitDelay{}, {wire(2)}, 1);
      add(b, 3, K::Mixer{}, {wire(0), wire(1), {}, {}}, 2, {{1, feedback}});
      return out_of(b, 2, 3, plain_amplitude());
    };
    const ModularProgram open = loop(0.0f);
    sounds.push_back({"unit-delay-feedback", loop(0.5f), hold(93, 0.0, 1.0), 1.2, [open](const Rendered& out) {
                        const Rendered dry = test::render_patch(open, hold(93, 0.0, 1.0), 1.2);
                        const double w = 2.0 * std::numbers::pi * test::key_frequency(93) / test::kSoundRate;
                        const double gain = 1.0 / std::hypot(1.0 - 0.5 * std::cos(w), 0.5 * std::sin(w));
                        EXPECT_NEAR(db(rms(stretch(out.left, 0.1, 0.9)) / rms(stretch(dry.left, 0.1, 0.9))), db(gain),
                                    0.05);
                      }});
  }
  {
    // The performance node's frequency doubled by a constant through a
    // multiply drives the second sine an octave up; the mixer weighs them 3:2.
    ProgramBuilder b;
    add(b, 1, K::Performance{}, {}, 0);
    add(b, 2, K::Constant{}, {}, 8, {{0, 2.0f}});
    add(b, 3, K::Math{MathOperation::Multiply}, {wire(0), wire(8)}, 9);
    add(b, 4, K::Oscillator{Waveform::Sine}, {pitch, {}, {}, {}}, 10);
    add(b, 5, K::Oscillator{Waveform::Sine}, {wire(9), {}, {}, {}}, 11);
    add(b, 6, K::Mixer{}, {wire(10), wire(11), {}, {}}, 12, {{0, 0.6f}, {1, 0.4f}});
    sounds.push_back({"mixer-math-constant-performance", out_of(b, 12, 13, plain_amplitude()), hold(57, 0.0, 1.2), 1.4,
                      [](const Rendered& out) {
                        const std::span<const float> x = stretch(out.left, 0.1, 1.1);
                        const double hz = test::key_frequency(57);
                        EXPECT_NEAR(db(test::amplitude_at(x, 2.0 * hz) / test::amplitude_at(x, hz)), db(2.0 / 3.0),
                                    0.05);
                        const auto octave = estimate_pitch(x, test::kSoundRate, {1.8 * hz, 2.2 * hz, 1e-4, 0.0, 16384});
                        ASSERT_TRUE(octave.has_value());
                        EXPECT_NEAR(cents(octave->frequency_hz, 2.0 * hz), 0.0, 2.0);
                      }});
  }
  {
    // One cycle a quarter at the engine's 120 bpm: the pulse gates a sine
    // twice a second.
    ProgramBuilder b;
    add(b, 1, K::MusicalClock{}, {}, 0);
    add(b, 2, K::Oscillator{Waveform::Sine}, {pitch, {}, {}, {}}, kMusicalClockOutputs);
    add(b, 3, K::Vca{}, {wire(kMusicalClockOutputs), wire(1)}, kMusicalClockOutputs + 1);
    sounds.push_back({"clock-pulse", out_of(b, kMusicalClockOutputs + 1, kMusicalClockOutputs + 2, plain_amplitude()),
                      hold(69, 0.0, 3.1), 3.3, [](const Rendered& out) {
                        const std::vector<double> levels = level_track(out.left, 0.0, 3.0, 5.0);
                        const std::vector<std::size_t> edges = rising_edges(levels);
                        ASSERT_GE(edges.size(), 5u);
                        for (std::size_t i = 1; i < edges.size(); ++i) {
                          EXPECT_NEAR((edges[i] - edges[i - 1]) * 5.0, 500.0, 5.0) << i;
                        }
                      }});
  }
  {
    // A sine folded ever harder as an envelope raises the drive from 0.5
    // to 12.5 over 1.5 s: the fundamental's share of the energy falls from all of
    // it to less than half.
    ProgramBuilder b;
    add(b, 1, K::Oscillator{Waveform::Sine}, {pitch, {}, {}, {}}, 0, {{3, 0.8f}});
    add(b, 2, K::Envelope{}, {by_default(InputDefault::Gate)}, 1, {{0, 1500.0f}, {2, 1.0f}});
    add(b, 3, K::Wavefolder{}, {wire(0), wire(1, 12.0f), {}, {}, {}, {}}, 2, {{0, 0.5f}, {4, 0.5f}});
    sounds.push_back({"folded-sine-rising-drive", out_of(b, 2, 6, plain_amplitude()), hold(57, 0.0, 1.9), 2.1,
                      [](const Rendered& out) {
                        const auto fundamental_share = [&](double from) {
                          const std::span<const float> x = stretch(out.left, from, from + 0.1);
                          const double a = test::amplitude_at(x, test::key_frequency(57));
                          return a * a / 2.0 / (rms(x) * rms(x));
                        };
                        EXPECT_GT(fundamental_share(0.0), 0.98);
                        EXPECT_LT(fundamental_share(1.7), 0.5);
                      }});
  }
  {
    // A 5 ms noise burst rings the comb at the key's pitch for its 1.5 s
    // decay.
    ProgramBuilder b;
    add(b, 1, K::Noise{}, {}, 0);
    add(b, 2, K::Envelope{}, {by_default(InputDefault::Gate)}, 1, {{0, 0.5f}, {1, 5.0f}, {2, 0.0f}, {3, 5.0f}});
    add(b, 3, K::Vca{}, {wire(0), wire(1)}, 2);
    add(b, 4, K::CombResonator{20, CombMode::DecayPositive}, {wire(2), pitch, {}, {}, {}, {}, {}, {}, {}}, 3,
        {{3, 1500.0f}, {4, 0.2f}, {5, 0.5f}});
    sounds.push_back(
        {"noise-burst-comb", out_of(b, 3, 13, plain_amplitude()), hold(57, 0.0, 1.6), 1.8, [](const Rendered& out) {
           const auto estimate = pitch_of(stretch(out.left, 0.2, 1.0), test::key_frequency(57));
           ASSERT_TRUE(estimate.has_value());
           EXPECT_NEAR(cents(estimate->frequency_hz, test::key_frequency(57)), 0.0, 2.0);
           EXPECT_LT(rms(stretch(out.left, 1.0, 1.5)), rms(stretch(out.left, 0.2, 0.7)));
         }});
  }
  // A saw under a cutoff swept six octaves by a slow LFO: bright while the
  // LFO is high (0.5 s), dark while it is low (1.5 s).
  const auto swept = [&](NodeKind filter, std::initializer_list<std::pair<std::size_t, float>> values) {
    ProgramBuilder b;
    add(b, 1, K::Oscillator{Waveform::Saw}, {pitch, {}, {}, {}}, 0, {{3, 0.5f}});
    add(b, 2, K::Lfo{LfoShape::Sine}, {}, 1, {{0, 0.5f}});
    std::vector<InputSlot> inputs(test::kernel_taps(filter) == 15 ? 18 : 4);
    inputs[0] = wire(0);
    inputs[1] = wire(1, 36.0f);
    add(b, 3, filter, std::move(inputs), 2, values);
    return out_of(b, 2, 2 + test::kernel_taps(filter), plain_amplitude());
  };
  const auto bright_then_dark = [](const Rendered& out) {
    const double h10 = 10.0 * test::key_frequency(57);
    const double bright = test::amplitude_at(stretch(out.left, 0.4, 0.6), h10);
    const double dark = test::amplitude_at(stretch(out.left, 1.4, 1.6), h10);
    EXPECT_GT(db(bright / dark), 30.0);
  };
  sounds.push_back({"state-variable-sweep", swept(K::StateVariableFilter{}, {{0, 800.0f}, {1, 2.0f}}),
                    hold(57, 0.0, 2.1), 2.3, bright_then_dark});
  sounds.push_back({"ladder-sweep", swept(K::LadderFilter{LadderMode::Lowpass}, {{0, 800.0f}, {1, 0.5f}}),
                    hold(57, 0.0, 2.1), 2.3, bright_then_dark});
  {
    // A saw chord through the bank with band 7 (1 kHz) raised and the rest
    // lowered, beside the same chord dry: the harmonic near 1 kHz gains on
    // one near 400 Hz.
    const auto bank = [&](float dry_wet) {
      ProgramBuilder b;
      add(b, 1, K::Oscillator{Waveform::Saw}, {pitch, {}, {}, {}}, 0, {{3, 0.3f}});
      std::vector<InputSlot> inputs(18);
      inputs[0] = wire(0);
      add(b, 2, K::FilterBank{}, std::move(inputs), 1);
      b.value(NodeId{2}, 6, ParameterValue::binary32(dry_wet));
      for (std::size_t column = 8; column <= 21; ++column) {
        b.value(NodeId{2}, column, ParameterValue::binary32(column == 15 ? 3.0f : 0.25f));
      }
      return out_of(b, 1, 16, plain_amplitude(0.3f));
    };
    std::vector<TimedNote> chord;
    for (const std::uint8_t key : {55, 59, 62}) {
      const auto note = hold(key, 0.0, 1.5);
      chord.insert(chord.end(), note.begin(), note.end());
    }
    const ModularProgram dry = bank(0.0f);
    sounds.push_back({"filter-bank-chord", bank(1.0f), chord, 1.7, [dry, chord](const Rendered& out) {
                        const Rendered plain = test::render_patch(dry, chord, 1.7);
                        const double g = test::key_frequency(55);
                        const auto gain = [&](double hz) {
                          return db(test::amplitude_at(stretch(out.left, 0.2, 1.4), hz) /
                                    test::amplitude_at(stretch(plain.left, 0.2, 1.4), hz));
                        };
                        EXPECT_GT(gain(5.0 * g) - gain(2.0 * g), 10.0);
                      }});
  }
  return sounds;
}

TEST(KindSounds, EachKindIsHeard) {
  for (const KindSound& sound : kind_sounds()) {
    SCOPED_TRACE(sound.name);
    const Rendered out = test::render_patch(sound.program, sound.events, sound.seconds);
    test::write_sound(sound.name, out);
    ASSERT_TRUE(test::all_finite(out.left) && test::all_finite(out.right));
    EXPECT_GT(test::peak_abs(out.left), 0.01f);
    EXPECT_LE(test::peak_abs(out.left), 0.5f);  // under the engine's soft clip
    sound.check(out);
  }
}

// Above the cutoff each harmonic of the simple patch stands to the same
// harmonic without the filter as the low-pass response says.
TEST(SimplePatch, HarmonicsAboveTheCutoffFollowTheLowPass) {
  const ModularProgram wet = test::simple_patch_program();
  ModularProgram dry = wet;
  // The output node reads the mixer instead of the filter.
  const auto output = static_cast<std::size_t>(*wet.output_node);
  const std::size_t mixer_slot = wet.nodes[2].first_output;
  dry.nodes[output].inputs = {wire(mixer_slot), wire(mixer_slot)};
  const auto events = hold(45, 0.0, 2.7, 0.7f);
  const Rendered filtered = test::render_patch(wet, events, 2.8);
  const Rendered plain = test::render_patch(dry, events, 2.8);
  test::write_sound("simple-patch-held", filtered);

  Svf svf(static_cast<float>(test::kSoundRate));
  svf.set_cutoff_resonance(test::kSimplePatchCutoffHz, test::kSimplePatchResonance);
  const auto low_pass_db = [&](double hz) {
    const double omega = std::tan(std::numbers::pi * hz / test::kSoundRate) / static_cast<double>(svf.g);
    return -db(std::hypot(1.0 - omega * omega, static_cast<double>(svf.k) * omega));
  };
  const std::span<const float> a = stretch(filtered.left, 0.5, 2.5);
  const std::span<const float> b = stretch(plain.left, 0.5, 2.5);
  const double f0 = test::key_frequency(45);
  int checked = 0;
  for (int n = 1; n * f0 < 6000.0; ++n) {
    const double hz = n * f0;
    if (hz <= test::kSimplePatchCutoffHz) continue;
    EXPECT_NEAR(db(test::amplitude_at(a, hz) / test::amplitude_at(b, hz)), low_pass_db(hz), 1.0) << "harmonic " << n;
    ++checked;
  }
  EXPECT_GT(checked, 30);
}

// C4, E4, G4 and C5 in turn, then together, released: written for listening,
// measured for level, clicks, pitch and the silence after; in binary32 and,
// through the binary64 epochs, in binary64.
class SimplePatchPhrase : public ::testing::TestWithParam<ControlPrecision> {};

TEST_P(SimplePatchPhrase, ForListening) {
  const bool wide = GetParam() == ControlPrecision::Binary64;
  constexpr std::uint8_t kKeys[] = {60, 64, 67, 72};
  // Soft enough for the chord to stay under the engine's soft clip.
  constexpr float kVelocity = 0.55f;
  std::vector<TimedNote> events;
  for (std::size_t i = 0; i < 4; ++i) {
    for (const TimedNote& e :
         hold(kKeys[i], 0.6 * static_cast<double>(i), 0.6 * static_cast<double>(i) + 0.5, kVelocity)) {
      events.push_back(e);
    }
  }
  for (const std::uint8_t key : kKeys) events.push_back({2.4, TrackEvent::note_on(key, 0.0f, kVelocity)});
  for (const std::uint8_t key : kKeys) events.push_back({3.4, TrackEvent::note_off(key)});
  const Rendered out = test::render_patch(test::simple_patch_program(0, GetParam()), events, 5.0);
  test::write_sound(wide ? "simple-patch-phrase-binary64" : "simple-patch-phrase", out);
  ASSERT_TRUE(test::all_finite(out.left));
  EXPECT_EQ(out.left, out.right);

  const double peak_db = db(test::peak_abs(out.left));
  EXPECT_GT(peak_db, -20.0);
  EXPECT_LT(peak_db, db(0.5));
  for (std::size_t i = 0; i < 4; ++i) {
    const double start = 0.6 * static_cast<double>(i);
    const double hz = test::key_frequency(kKeys[i]);
    const auto found = pitch_of(stretch(out.left, start + 0.2, start + 0.5), hz);
    ASSERT_TRUE(found.has_value()) << int(kKeys[i]);
    // The saw's fundamental and the pulse's 5 cents above it read as one.
    EXPECT_GE(cents(found->frequency_hz, hz), 0.0) << int(kKeys[i]);
    EXPECT_LE(cents(found->frequency_hz, hz), test::kSimplePatchDetuneCents) << int(kKeys[i]);
  }
  // No clicks: no step at a note's start or end beats the steepest step of
  // the chord's steady part.
  const float steady = test::largest_step(stretch(out.left, 2.6, 3.4));
  for (const TimedNote& e : events) {
    const double t = e.seconds;
    EXPECT_LE(test::largest_step(stretch(out.left, std::max(0.0, t - 0.005), t + 0.01)), steady) << t;
  }
  EXPECT_EQ(test::peak_abs(stretch(out.left, 4.5, 5.0)), 0.0f);
  if (!wide) return;
  // The same phrase as the binary32 form plays it, but for rounding.
  const Rendered narrow = test::render_patch(test::simple_patch_program(), events, 5.0);
  float apart = 0.0f;
  for (std::size_t i = 0; i < out.left.size(); ++i) apart = std::max(apart, std::fabs(out.left[i] - narrow.left[i]));
  EXPECT_LT(apart, 1e-3f);
}

INSTANTIATE_TEST_SUITE_P(Precisions, SimplePatchPhrase,
                         ::testing::Values(ControlPrecision::Binary32, ControlPrecision::Binary64),
                         [](const ::testing::TestParamInfo<ControlPrecision>& info) {
                           return std::string(info.param == ControlPrecision::Binary64 ? "Binary64" : "Binary32");
                         });

}  // namespace
}  // namespace tambrelo
