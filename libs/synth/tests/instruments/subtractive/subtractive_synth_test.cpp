#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/instrument_probe.hpp"
#include "tambrelo/synth/instruments/subtractive/subtractive_synth.hpp"

namespace tambrelo {
namespace {

using test::peak_abs;
using test::render_frames;

constexpr float kRate = 48000.0f;

// Instant envelopes at full sustain; only what a test sets moves the cutoff.
SubtractiveSpec plain() {
  SubtractiveSpec s;
  s.filter_envelope = {0.5f, 1.0f, 1.0f, 1.0f};
  s.amp_envelope = {0.5f, 1.0f, 1.0f, 1.0f};
  s.filter_env_octaves = 0.0f;
  s.key_tracking = 0.0f;
  s.velocity_to_cutoff = 0.0f;
  s.cutoff_hz = 1000.0f;
  for (SubtractiveOscillator& osc : s.oscillators) osc.waveform = Waveform::Saw;
  return s;
}

TEST(SubtractiveSpec, SanitisingClampsTheCutoffAtTheRateAndTheOctaves) {
  SubtractiveSpec s = plain();
  s.cutoff_hz = 30000.0f;
  s.oscillators[0].octave = 5;
  s.oscillators[1].octave = -7;
  s.lfo_rate_hz = std::numeric_limits<float>::quiet_NaN();
  const SubtractiveSpec out = SubtractiveSpec::sanitize(s, kRate);
  EXPECT_EQ(out.cutoff_hz, 0.45f * kRate);
  EXPECT_EQ(out.oscillators[0].octave, 3);
  EXPECT_EQ(out.oscillators[1].octave, -3);
  EXPECT_EQ(out.lfo_rate_hz, 5.0f);
}

TEST(SubtractiveSynth, NoiseSeedsStepByTheConstantAndRepeatAfterReset) {
  SubtractiveSpec s = plain();
  for (SubtractiveOscillator& osc : s.oscillators) osc.level = 0.0f;
  s.noise_level = 1.0f;
  SubtractiveSynth synth(kRate, 4, s);
  EXPECT_EQ(synth.pool().voice(0).seed(), 0x9E3779B9u);
  EXPECT_EQ(synth.pool().voice(1).seed(), 0x3C6EF373u);
  EXPECT_EQ(synth.pool().voice(1).noise_state(), 0x3C6EF373u);
  const auto play = [&] {
    synth.note_on(60, 0.0f, 1.0f);
    synth.note_on(64, 0.0f, 1.0f);
    return render_frames(synth, 2000).left;
  };
  const std::vector<float> first = play();
  EXPECT_GT(peak_abs(first), 0.01f);
  synth.reset();
  EXPECT_EQ(synth.pool().voice(0).noise_state(), 0x9E3779B9u);
  EXPECT_EQ(play(), first);
}

// The filter's cutoff after one sample, for the key.
float cutoff_after_one_sample(const SubtractiveSpec& spec, std::uint8_t key) {
  SubtractiveSynth synth(kRate, 1, spec);
  synth.note_on(key, 0.0f, 1.0f);
  (void)render_frames(synth, 1);
  return synth.pool().voice(0).filter().cutoff;
}

TEST(SubtractiveSynth, CutoffFollowsTheKeyAndIsClampedByTheFilter) {
  SubtractiveSpec tracking = plain();
  tracking.key_tracking = 1.0f;
  struct Case {
    std::uint8_t key;
    float cutoff;
  };
  for (const Case c : {Case{60, 1000.0f}, Case{72, 2000.0f}, Case{84, 4000.0f}, Case{48, 500.0f}}) {
    EXPECT_NEAR(cutoff_after_one_sample(tracking, c.key), c.cutoff, c.cutoff * 1e-5f) << int(c.key);
  }
  SubtractiveSpec bright = plain();
  bright.cutoff_hz = 20000.0f;
  bright.filter_env_octaves = 6.0f;
  EXPECT_EQ(cutoff_after_one_sample(bright, 60), 0.45f * kRate);
  SubtractiveSpec dark = plain();
  dark.cutoff_hz = 20.0f;
  dark.filter_env_octaves = -6.0f;
  EXPECT_EQ(cutoff_after_one_sample(dark, 60), 20.0f);
}

TEST(SubtractiveSynth, OctavesShiftTheOscillatorsAndHighNotesStopAtTheLimit) {
  SubtractiveSpec s = plain();
  s.oscillators[0].octave = 5;
  s.oscillators[1].octave = -7;
  SubtractiveSynth synth(kRate, 1, s);
  synth.note_on(57, 0.0f, 1.0f);
  (void)render_frames(synth, 1);
  EXPECT_FLOAT_EQ(synth.pool().voice(0).oscillator(0).increment, 220.0f * 8.0f / kRate);
  EXPECT_FLOAT_EQ(synth.pool().voice(0).oscillator(1).increment, 220.0f / 8.0f / kRate);
  synth.note_on(127, 0.0f, 1.0f);
  (void)render_frames(synth, 1);
  EXPECT_FLOAT_EQ(synth.pool().voice(0).oscillator(0).increment, 0.45f);
}

TEST(SubtractiveSynth, AllSoundOffSilencesEveryVoiceWithin3msAndClearsTheFilters) {
  SubtractiveSynth synth(kRate, 4, plain());
  for (std::uint8_t key : {48, 60, 67}) synth.note_on(key, 0.0f, 1.0f);
  (void)render_frames(synth, 1000);
  synth.all_sound_off();
  (void)render_frames(synth, 145);
  EXPECT_TRUE(synth.is_silent());
  for (const SubtractiveVoice& voice : synth.pool().voices()) {
    EXPECT_EQ(voice.filter().ic1eq, 0.0f);
    EXPECT_EQ(voice.filter().ic2eq, 0.0f);
  }
  EXPECT_EQ(peak_abs(render_frames(synth, 512).left), 0.0f);
}

TEST(SubtractiveSynth, SettingsEventReachesEveryVoiceAndOtherKindsAreIgnored) {
  SubtractiveSynth synth(kRate, 2, plain());
  SubtractiveSpec changed = plain();
  changed.cutoff_hz = 99999.0f;
  changed.oscillators[1].waveform = Waveform::Triangle;
  synth.apply_event(InstrumentEvent::make(InstrumentEventKind::Pluck, changed));
  EXPECT_EQ(synth.spec(), SubtractiveSpec::sanitize(plain(), kRate));
  synth.apply_event(InstrumentEvent::make(InstrumentEventKind::Subtractive, changed));
  EXPECT_EQ(synth.spec().cutoff_hz, 0.45f * kRate);
  EXPECT_EQ(synth.pool().voice(1).oscillator(1).waveform, Waveform::Triangle);
  EXPECT_EQ(synth.pool().voice(1).spec(), synth.spec());
}

TEST(SubtractiveSynth, NothingAllocatesWhilePlaying) {
  SubtractiveSynth synth(kRate, 4, plain());
  SubtractiveSpec changed = plain();
  changed.resonance = 0.9f;
  EXPECT_EQ(test::heap_traffic_while_playing(synth, InstrumentEvent::make(InstrumentEventKind::Subtractive, changed), 9),
            0u);
}

}  // namespace
}  // namespace tambrelo
