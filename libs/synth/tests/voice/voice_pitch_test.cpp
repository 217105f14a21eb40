/*
 * Checks how a voice gets its pitch, from the start of a note to the frequency of each sample.
 * start_voice_pitch stores the sanitised key, base and offset and, if the voice has a glide, works
 * out the distance in semitones from where the voice sounds now to the new note. frequency_hz then
 * moves the glide's slew on by one step per call and adds bend and offset, caching the result. The
 * order of starts matters, because each start leaves the pitch that the next one glides from.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tambrelo/synth/voice/voice_pitch.hpp"

namespace tambrelo {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(StartVoicePitch, SanitisesBaseOffsetAndKey) {
  // A base of 0, NaN or above 1e6 is replaced by 440 and not clamped, while 1e-6 and 1e6
  // themselves are accepted. Offsets are clamped to 96 semitones either way, and keys to 127.
  struct Case {
    std::uint8_t key;
    double base, offset;
    std::uint8_t used;
    double stored_base, stored_offset;
  } cases[] = {
      {60, 0.0, 0.0, 60, 440.0, 0.0},      {60, kNan, kNan, 60, 440.0, 0.0}, {60, 2e6, 200.0, 60, 440.0, 96.0},
      {60, 1e-6, -200.0, 60, 1e-6, -96.0}, {60, 1e6, 0.5, 60, 1e6, 0.5},     {200, 261.6, 1.5, 127, 261.6, 1.5},
  };
  for (const Case& c : cases) {
    VoicePitch pitch;
    EXPECT_EQ(start_voice_pitch(pitch, c.key, c.base, c.offset, false), c.used);
    EXPECT_EQ(pitch.base_hz, c.stored_base);
    EXPECT_EQ(pitch.offset_semitones, c.stored_offset);
    // The pitch is the key in use plus the stored offset and ignores the base: key 200 with an
    // offset of 1.5 gives 127 + 1.5 = 128.5.
    EXPECT_EQ(pitch.pitch, c.used + c.stored_offset);
    EXPECT_FALSE(pitch.glide.has_value());
  }
}

// Sets the glide fields directly, without the checks that the VoicePitch constructor makes on its
// settings. An application of 1 limits glides to legato starts.
VoicePitch gliding(std::uint32_t law, bool legato_only = false) {
  VoicePitch pitch;
  pitch.glide.emplace();
  pitch.glide->settings.glide_law = law;
  pitch.glide->settings.glide_application = legato_only ? 1 : 0;
  return pitch;
}

TEST(StartVoicePitch, FirstNoteOrLawOffNeverGlides) {
  for (std::uint32_t law : {kGlideLawOff, kGlideLawLinear}) {
    VoicePitch pitch = gliding(law);
    start_voice_pitch(pitch, 57, 220.0, 0.0, false);  // first note
    GlideState& g = *pitch.glide;
    // The first note has nothing to glide from, but it is remembered even with the law off.
    EXPECT_TRUE(g.has_previous);
    EXPECT_EQ(g.distance, 0.0);
    EXPECT_EQ(g.reference_hz, 220.0);
    EXPECT_TRUE(g.at_target);
    // Base 440 raised by 12 semitones is 880 Hz, two octaves above the 220 Hz of the first note.
    start_voice_pitch(pitch, 69, 440.0, 12.0, false);
    if (law == kGlideLawOff) {
      EXPECT_EQ(g.distance, 0.0);
      EXPECT_EQ(g.reference_hz, 880.0) << "reference at the target frequency";
      EXPECT_TRUE(g.at_target);
    } else {
      EXPECT_NEAR(g.distance, 24.0, 1e-12);  // 220 Hz to 880 Hz
      EXPECT_EQ(g.reference_hz, 220.0);
      EXPECT_FALSE(g.at_target);
    }
  }
}

TEST(StartVoicePitch, DistanceFromWhereTheVoiceSounds) {
  struct Case {
    double from_hz, to_hz, semitones;
  } cases[] = {
      {440.0, 880.0, 12.0},   // precise path, an octave up
      {440.0, 220.0, -12.0},  // an octave down
      {440.0, 466.1637615180899, 1.0},
      {440.0, 1760.0, 24.0},  // beyond an octave: log2 path
      {440.0, 55.0, -36.0},
      {440.0, 440.0, 0.0},
  };
  for (const Case& c : cases) {
    VoicePitch pitch = gliding(kGlideLawExponential);
    // This start only gives the voice a frequency to leave from. Both starts use key 69, so the
    // distance can come from the frequencies alone.
    start_voice_pitch(pitch, 69, c.from_hz, 0.0, false);
    const std::uint8_t used = start_voice_pitch(pitch, 69, c.to_hz, 0.0, false);
    EXPECT_EQ(used, 69);
    const GlideState& g = *pitch.glide;
    EXPECT_NEAR(g.distance, c.semitones, 1e-12) << c.to_hz;
    EXPECT_EQ(g.reference_hz, c.from_hz);
    // Only the row from 440 to 440 begins at its target; there the distance must be exactly 0, not
    // just close to it.
    EXPECT_EQ(g.at_target, g.distance == 0.0);
    EXPECT_EQ(g.position, 0.0);
  }
}

TEST(StartVoicePitch, MidGlideStartsFromThePresentPosition) {
  VoicePitch pitch = gliding(kGlideLawLinear);
  start_voice_pitch(pitch, 69, 440.0, 0.0, false);
  start_voice_pitch(pitch, 81, 440.0, 12.0, false);  // glide up an octave
  GlideState& g = *pitch.glide;
  // The voice's render has moved halfway and the slew holds the position.
  g.position = 6.0;
  g.slew.tick({.target = 6.0, .jump = true});
  start_voice_pitch(pitch, 69, 440.0, 0.0, false);
  // Six semitones above 440 Hz is 440 * 2^(6/12), about 622.25 Hz. The way back is therefore -6
  // semitones, not the -12 it would be from the end of the old glide.
  EXPECT_NEAR(g.reference_hz, 440.0 * std::sqrt(2.0), 1e-9);
  EXPECT_NEAR(g.distance, -6.0, 1e-12);
  EXPECT_EQ(g.position, 0.0);
  // The slew counts semitones from the reference, so with a new reference it has to begin at 0; a
  // leftover 6 would start the new glide in the wrong place.
  EXPECT_EQ(g.slew.value(), 0.0) << "the slew jumps back to 0";
}

TEST(StartVoicePitch, LegatoOnlyGlidesOnLegatoStarts) {
  VoicePitch pitch = gliding(kGlideLawLinear, /*legato_only=*/true);
  start_voice_pitch(pitch, 69, 440.0, 0.0, false);
  start_voice_pitch(pitch, 69, 440.0, 2.0, false);
  // The note is 2 semitones higher but not legato, so the voice goes there at once.
  EXPECT_EQ(pitch.glide->distance, 0.0);
  EXPECT_FALSE(pitch.glide->legato);
  start_voice_pitch(pitch, 69, 440.0, 4.0, true);
  // Measured from the offset of 2 that sounded last to the new 4, not from the first note.
  EXPECT_NEAR(pitch.glide->distance, 2.0, 1e-12);
  EXPECT_TRUE(pitch.glide->legato);
  EXPECT_EQ(pitch.pitch, 73.0);
}

}  // namespace
}  // namespace tambrelo

namespace tambrelo {
namespace {

TEST(VoicePitch, NewValidatesTheGlide) {
  // Settings count as a whole: one rate that does not fit its law, or an unknown law, replaces
  // them all with the defaults. A fall of -1 thus also turns the valid rise of 30 into 24.
  struct Case {
    const char* name;
    MonoSettings settings;
    bool glide;
    std::uint32_t law;
    float rise, fall;
    SlewMode mode;
  } cases[] = {
      {"polyphonic", MonoSettings::polyphonic(), false, 0, 0, 0, SlewMode::Linear},
      {"linear", {kGlideLawLinear, 30.0f, 40.0f, 0, 1, 0, 2}, true, 1, 30.0f, 40.0f, SlewMode::Linear},
      {"linear with a negative fall",
       {kGlideLawLinear, 30.0f, -1.0f, 0, 1, 0, 2},
       true,
       0,
       24.0f,
       36.0f,
       SlewMode::Linear},
      {"exponential", {kGlideLawExponential, 80.0f, 120.0f, 1, 0, 1, 0}, true, 2, 80.0f, 120.0f, SlewMode::Exponential},
      {"exponential of 0 ms",
       {kGlideLawExponential, 0.0f, 120.0f, 1, 0, 1, 0},
       true,
       0,
       24.0f,
       36.0f,
       SlewMode::Linear},
      {"off takes the defaults", {kGlideLawOff, 5.0f, 6.0f, 0, 1, 0, 2}, true, 0, 24.0f, 36.0f, SlewMode::Linear},
      {"an unknown law", {7, 5.0f, 6.0f, 0, 1, 0, 2}, true, 0, 24.0f, 36.0f, SlewMode::Linear},
  };
  for (const Case& c : cases) {
    const VoicePitch pitch(48000.0f, c.settings);
    EXPECT_EQ(pitch.base_hz, 440.0);
    EXPECT_EQ(pitch.offset_semitones, 0.0);
    EXPECT_EQ(pitch.pitch, 69.0);
    // NaN marks the cache as empty: no finite input has the same bits, so the first call has to
    // compute a frequency.
    EXPECT_TRUE(std::isnan(pitch.cached_base_hz) && std::isnan(pitch.cached_semitones));
    ASSERT_EQ(pitch.glide.has_value(), c.glide) << c.name;
    // A polyphonic voice has no glide state, and the checks below would read an empty optional.
    if (!c.glide) continue;
    const GlideState& g = *pitch.glide;
    EXPECT_EQ(g.settings.glide_law, c.law) << c.name;
    EXPECT_EQ(g.settings.rise, c.rise) << c.name;
    EXPECT_EQ(g.settings.fall, c.fall) << c.name;
    EXPECT_EQ(g.slew.mode(), c.mode) << c.name;
    if (c.law == 0) {
      EXPECT_EQ(g.settings, MonoSettings{}) << "the default options: " << c.name;
    }
    EXPECT_EQ(g.reference_hz, 440.0);
    EXPECT_EQ(g.distance, 0.0);
    EXPECT_TRUE(g.at_target);
  }
}

TEST(VoicePitch, FrequencyIsCachedOnBitwiseInputs) {
  VoicePitch pitch(48000.0f, MonoSettings::polyphonic());
  start_voice_pitch(pitch, 57, 220.0, 0.0, false);
  const PitchFrequency a = pitch.frequency_hz(12.0, 0.0);
  EXPECT_EQ(a.hz, 440.0);
  EXPECT_EQ(a.semitones, 12.0);
  // A planted frequency shows that the same inputs reuse the cache.
  pitch.cached_hz = 123.0;
  EXPECT_EQ(pitch.frequency_hz(12.0, 0.0).hz, 123.0);
  // 12 + -0.0 has the same bits as 12 + 0.0, so the cache still matches.
  EXPECT_EQ(pitch.frequency_hz(12.0, -0.0).hz, 123.0) << "12 + 0 - 0 is the same sum";
  EXPECT_EQ(pitch.frequency_hz(0.0, 12.0).hz, 123.0) << "d is the sum, whichever term moved";
  // The second argument counts toward the frequency but not toward the reported semitones, even
  // when the frequency comes from the cache.
  EXPECT_EQ(pitch.frequency_hz(0.0, 12.0).semitones, 0.0);
  EXPECT_EQ(pitch.frequency_hz(24.0, 0.0).hz, 880.0);
  // Non-finite bends and offsets count as 0; the frequency stays within 1e-6..1e6.
  EXPECT_EQ(pitch.frequency_hz(std::nan(""), std::nan("")).hz, 220.0);
  // 300 semitones are 25 octaves, which takes 220 Hz to billions, so the upper limit applies. 400
  // down gives about 2e-8 Hz, below the lower limit.
  EXPECT_EQ(pitch.frequency_hz(300.0, 0.0).hz, 1e6);
  EXPECT_EQ(pitch.frequency_hz(-400.0, 0.0).hz, 1e-6);
}

TEST(VoicePitch, AGlideMovesFromItsReferenceAndSettles) {
  // Linear at 24 st/s from A3 up to A4: 12 semitones in half a second.
  VoicePitch pitch(48000.0f, MonoSettings{kGlideLawLinear, 24.0f, 24.0f, 1, 0, 0, 0});
  start_voice_pitch(pitch, 57, 220.0, 0.0, false);
  start_voice_pitch(pitch, 69, 440.0, 0.0, false);
  ASSERT_FALSE(pitch.glide->at_target);
  const PitchFrequency first = pitch.frequency_hz(0.0, 0.0);
  // Reading the frequency also moves the glide, so a gliding voice needs exactly one call per
  // sample; an extra call would make it arrive early.
  EXPECT_NEAR(first.semitones, 24.0 / 48000.0, 1e-15) << "one step of the slew from 220 Hz";
  EXPECT_NEAR(first.hz, 220.0 * std::exp2(first.semitones / 12.0), 1e-12);
  PitchFrequency last = first;
  // Half a second is 24000 samples. One step is already taken, and the ten extra calls leave room
  // for rounding in the last one.
  for (int i = 1; i < 24010; ++i) last = pitch.frequency_hz(0.0, 0.0);
  EXPECT_TRUE(pitch.glide->at_target);
  EXPECT_EQ(last.hz, 440.0) << "the key's own frequency once settled";
  // Once settled, the semitones count from the new key at 440 Hz, so they read 0 and not the 12
  // just travelled.
  EXPECT_EQ(last.semitones, 0.0);

  // Glide on overlapping notes only: a note that did not overlap jumps.
  VoicePitch detached(48000.0f, MonoSettings{kGlideLawLinear, 24.0f, 24.0f, 1, 0, 1, 0});
  start_voice_pitch(detached, 57, 220.0, 0.0, false);
  start_voice_pitch(detached, 69, 440.0, 0.0, false);
  EXPECT_EQ(detached.frequency_hz(0.0, 0.0).hz, 440.0);
  start_voice_pitch(detached, 57, 220.0, 0.0, true);
  // The glide goes down from 440 Hz, so after one step it is still well above its target of 220
  // Hz.
  EXPECT_GT(detached.frequency_hz(0.0, 0.0).hz, 220.0) << "an overlapping one glides";
}

}  // namespace
}  // namespace tambrelo
