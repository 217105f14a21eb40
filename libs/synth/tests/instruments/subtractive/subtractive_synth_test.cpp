/*
 * Checks the subtractive synth at 48000 Hz through the state its voices expose. A test usually
 * starts from one neutral spec, changes the few settings it is about, plays notes and reads the
 * voices back from the pool. Cutoffs and oscillator increments are read after a rendered frame,
 * while the effects of note_on, reset and settings events are checked straight after the call. The
 * pedal test alone goes through the instrument factory, because the hold adapter around the model
 * is what keeps a released key sounding.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "../../tier_ceiling.hpp"
#include "support/instrument_probe.hpp"
#include "tambrelo/synth/instruments/instrument_factory.hpp"
#include "tambrelo/synth/instruments/subtractive/subtractive_synth.hpp"
#include "tambrelo/synth/voice/hold_adapter.hpp"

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

// 0.45 * 48000 is 21600 Hz, so 30000 is cut to that, and octaves 5 and -7 stop at 3 and -3. NaN
// compares false with every bound, so a plain pair of comparisons could let it through; it must
// come back as 5 Hz.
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
  // With both oscillators at level 0 the output is noise alone, so equal renders mean equal noise
  // sequences.
  for (SubtractiveOscillator& osc : s.oscillators) osc.level = 0.0f;
  s.noise_level = 1.0f;
  SubtractiveSynth synth(kRate, 4, s);
  EXPECT_EQ(synth.pool().voice(0).seed(), 0x9E3779B9u);
  // Twice 0x9E3779B9 wraps to 0x3C6EF372 in 32 bits, and the expected seed is one above that.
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
  // Exact equality also needs the same notes to land on the same voices again, since the voices'
  // seeds differ.
  EXPECT_EQ(play(), first);
}

// The filter's cutoff after one sample, for the key.
float cutoff_after_one_sample(const SubtractiveSpec& spec, std::uint8_t key) {
  // With a pool of one voice, voice(0) is sure to be the one that plays the key.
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
  // Full tracking moves the cutoff one octave per 12 keys around key 60: key 84 gives 1000 *
  // 2^(24/12) = 4000 Hz, key 48 gives 500 Hz.
  for (const Case c : {Case{60, 1000.0f}, Case{72, 2000.0f}, Case{84, 4000.0f}, Case{48, 500.0f}}) {
    EXPECT_NEAR(cutoff_after_one_sample(tracking, c.key), c.cutoff, c.cutoff * 1e-5f) << int(c.key);
  }
  SubtractiveSpec bright = plain();
  // 20000 Hz is below the 21600 Hz limit, so the spec alone does not reach it. log2(21600 / 20000)
  // is about 0.111 octaves, so with 6 octaves of depth an envelope level near 0.019 is enough, and
  // the first frame of the attack must already get there.
  bright.cutoff_hz = 20000.0f;
  bright.filter_env_octaves = 6.0f;
  EXPECT_EQ(cutoff_after_one_sample(bright, 60), 0.45f * kRate);
  SubtractiveSpec dark = plain();
  // 20 Hz is the floor, so a downward sweep must leave the cutoff exactly there.
  dark.cutoff_hz = 20.0f;
  dark.filter_env_octaves = -6.0f;
  EXPECT_EQ(cutoff_after_one_sample(dark, 60), 20.0f);
}

TEST(SubtractiveSynth, OctavesShiftTheOscillatorsAndHighNotesStopAtTheLimit) {
  SubtractiveSpec s = plain();
  s.oscillators[0].octave = 5;
  s.oscillators[1].octave = -7;
  SubtractiveSynth synth(kRate, 1, s);
  // Key 57 is 220 Hz. The octaves 5 and -7 act as 3 and -3, a factor of 8 up and down.
  synth.note_on(57, 0.0f, 1.0f);
  (void)render_frames(synth, 1);
  EXPECT_FLOAT_EQ(synth.pool().voice(0).oscillator(0).increment, 220.0f * 8.0f / kRate);
  EXPECT_FLOAT_EQ(synth.pool().voice(0).oscillator(1).increment, 220.0f / 8.0f / kRate);
  // Key 127 is about 12544 Hz; three octaves up that is some 2.09 cycles per frame, so the
  // increment stops at 0.45. The note has to take over the only voice.
  synth.note_on(127, 0.0f, 1.0f);
  (void)render_frames(synth, 1);
  EXPECT_FLOAT_EQ(synth.pool().voice(0).oscillator(0).increment, 0.45f);
}

TEST(SubtractiveSynth, AllSoundOffSilencesEveryVoiceWithin3msAndClearsTheFilters) {
  SubtractiveSynth synth(kRate, 4, plain());
  for (std::uint8_t key : {48, 60, 67}) synth.note_on(key, 0.0f, 1.0f);
  (void)render_frames(synth, 1000);
  // 3 ms is 144 frames at this rate, and the 145 rendered next leave one to spare. The envelopes
  // sustain at full level, so the notes would not end by themselves.
  synth.all_sound_off();
  (void)render_frames(synth, 145);
  EXPECT_TRUE(synth.is_silent());
  for (const SubtractiveVoice& voice : synth.pool().voices()) {
    EXPECT_EQ(voice.filter().ic1eq, 0.0f);
    EXPECT_EQ(voice.filter().ic2eq, 0.0f);
  }
  EXPECT_EQ(peak_abs(render_frames(synth, 512).left), 0.0f);
}

TEST(SubtractiveSynth, ANoteOnAFadingVoiceCutsTheFadeShort) {
  SubtractiveSynth synth(kRate, 1, plain());
  synth.note_on(60, 0.0f, 1.0f);
  (void)render_frames(synth, 1000);
  synth.all_sound_off();
  (void)render_frames(synth, 40);  // part of the 3 ms fade
  // The reference is kept across the next note_on, which has to reuse this one voice.
  const SubtractiveVoice& voice = synth.pool().voice(0);
  ASSERT_TRUE(voice.fading());
  ASSERT_NE(voice.filter().ic2eq, 0.0f);
  synth.note_on(67, 0.0f, 1.0f);
  // No frame is rendered between note_on and these checks: the note itself must drop the fade and
  // clear the filter and both envelopes, or the old sound would leak into the new attack.
  EXPECT_FALSE(voice.fading());
  EXPECT_EQ(voice.fade(), 1.0f);
  EXPECT_EQ(voice.filter().ic1eq, 0.0f);
  EXPECT_EQ(voice.filter().ic2eq, 0.0f);
  EXPECT_EQ(voice.amp_envelope().level(), 0.0f);
  EXPECT_EQ(voice.filter_envelope().level(), 0.0f);
  EXPECT_EQ(voice.amp_envelope().stage(), AdsrStage::Attack);
  // The new note attacks from silence and is not faded out.
  const auto out = render_frames(synth, 4800);
  EXPECT_LT(std::fabs(out.left[0]), 1e-3f);
  // The second half starts 2400 frames in, long after the 144 frames of a fade, so a fade left
  // running would show up as silence.
  EXPECT_GT(peak_abs(std::span<const float>(out.left).subspan(2400)), 0.05f);
  EXPECT_FALSE(synth.is_silent());
}

std::vector<SimdTier> every_tier() {
  std::vector<SimdTier> tiers = test::lane_tiers();
  tiers.insert(tiers.begin(), SimdTier::Scalar);
  return tiers;
}

// Oscillator phases, the triangle's integrator, the LFO and the noise all
// start over, so the first render after reset repeats the first one.
TEST(SubtractiveSynth, ResetStartsPhasesLfoAndNoiseOverInEveryTier) {
  // Triangle, pulse, vibrato, noise and a moving filter envelope are in use together, so state in
  // any of them that survived reset would change the second render.
  SubtractiveSpec s = plain();
  s.oscillators[0].waveform = Waveform::Triangle;
  s.oscillators[1].waveform = Waveform::Pulse;
  s.vibrato_cents = 40.0f;
  s.noise_level = 0.3f;
  s.filter_env_octaves = 2.0f;
  s.filter_envelope = {3.0f, 50.0f, 0.4f, 20.0f};
  for (SimdTier tier : every_tier()) {
    auto synth = test::built_at<SubtractiveSynth>(tier, kRate, 4, s);
    SCOPED_TRACE(simd_tier_name(tier));
    const auto play = [&] {
      synth.note_on(57, 0.0f, 0.9f);
      synth.note_on(64, 30.0f, 0.6f);
      return render_frames(synth, 3000, 100).left;
    };
    const std::vector<float> first = play();
    synth.reset();
    EXPECT_TRUE(synth.is_silent());
    // Includes the voices that played no note. The triangle's integrator starts at -1 rather than
    // 0, and the pitch rests at key 60.
    for (const SubtractiveVoice& voice : synth.pool().voices()) {
      EXPECT_EQ(voice.oscillator(0).phase, 0.0f);
      EXPECT_EQ(voice.oscillator(1).phase, 0.0f);
      EXPECT_EQ(voice.oscillator(0).triangle, -1.0f);
      EXPECT_EQ(voice.lfo_phase(), 0.0f);
      EXPECT_EQ(voice.noise_state(), voice.seed());
      EXPECT_EQ(voice.pitch(), 60.0f);
      EXPECT_EQ(voice.velocity_gain(), 0.0f);
      EXPECT_EQ(voice.filter().ic1eq, 0.0f);
    }
    EXPECT_EQ(play(), first);
  }
}

TEST(SubtractiveSynth, APedalHeldThroughTheNoteOffKeepsTheNoteSounding) {
  SubtractiveSpec s = plain();
  s.amp_envelope.release_ms = 20.0f;
  auto built = build_instrument(kRate, {InstrumentSpec::Subtractive{4, s}}, nullptr, false);
  ASSERT_TRUE(built);
  Instrument& instrument = **built;
  const auto& model = dynamic_cast<const SubtractiveSynth&>(dynamic_cast<const HoldAdapter&>(instrument).inner());
  instrument.note_on(60, 0.0f, 1.0f);
  instrument.set_sustain(true);
  instrument.note_off(60);
  const auto held = render_frames(instrument, 9600);
  // 9600 frames are 200 ms, ten times the release, so a note-off that got through would have ended
  // the note well before the second half measured below.
  EXPECT_FALSE(model.pool().voice(0).releasing());
  EXPECT_TRUE(instrument.is_key_sounding(60));
  EXPECT_GT(peak_abs(std::span<const float>(held.left).subspan(4800)), 0.1f);
  instrument.set_sustain(false);
  // Lifting the pedal must pass on the held note-off at once, with no frame rendered in between,
  // and to the filter envelope as well.
  EXPECT_TRUE(model.pool().voice(0).releasing());
  EXPECT_EQ(model.pool().voice(0).filter_envelope().stage(), AdsrStage::Release);
  (void)render_frames(instrument, 4800);  // a 20 ms release
  EXPECT_TRUE(instrument.is_silent());
}

TEST(SubtractiveSynth, SettingsEventReachesEveryVoiceAndOtherKindsAreIgnored) {
  SubtractiveSynth synth(kRate, 2, plain());
  SubtractiveSpec changed = plain();
  changed.cutoff_hz = 99999.0f;
  changed.oscillators[1].waveform = Waveform::Triangle;
  // The payload is a subtractive spec under another kind, so the kind alone must decide that it is
  // ignored.
  synth.apply_event(InstrumentEvent::make(InstrumentEventKind::Pluck, changed));
  EXPECT_EQ(synth.spec(), SubtractiveSpec::sanitize(plain(), kRate));
  synth.apply_event(InstrumentEvent::make(InstrumentEventKind::Subtractive, changed));
  EXPECT_EQ(synth.spec().cutoff_hz, 0.45f * kRate);
  // No note has been played, so this shows that idle voices take the settings too.
  EXPECT_EQ(synth.pool().voice(1).oscillator(1).waveform, Waveform::Triangle);
  EXPECT_EQ(synth.pool().voice(1).spec(), synth.spec());
}

TEST(SubtractiveSynth, NothingAllocatesWhilePlaying) {
  SubtractiveSynth synth(kRate, 4, plain());
  SubtractiveSpec changed = plain();
  changed.resonance = 0.9f;
  EXPECT_EQ(
      test::heap_traffic_while_playing(synth, InstrumentEvent::make(InstrumentEventKind::Subtractive, changed), 9), 0u);
}

}  // namespace
}  // namespace tambrelo
