#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tambrelo/synth/voice/voice_pitch.hpp"

namespace tambrelo {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(StartVoicePitch, SanitisesBaseOffsetAndKey) {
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
    EXPECT_EQ(pitch.pitch, c.used + c.stored_offset);
    EXPECT_FALSE(pitch.glide.has_value());
  }
}

VoicePitch gliding(GlideLaw law, bool legato_only = false) {
  VoicePitch pitch;
  pitch.glide.emplace();
  pitch.glide->settings.law = law;
  pitch.glide->settings.legato_only = legato_only;
  return pitch;
}

TEST(StartVoicePitch, FirstNoteOrLawOffNeverGlides) {
  for (GlideLaw law : {GlideLaw::Off, GlideLaw::Linear}) {
    VoicePitch pitch = gliding(law);
    start_voice_pitch(pitch, 57, 220.0, 0.0, false);  // first note
    GlideState& g = *pitch.glide;
    EXPECT_TRUE(g.has_previous);
    EXPECT_EQ(g.distance, 0.0);
    EXPECT_EQ(g.reference_hz, 220.0);
    EXPECT_TRUE(g.at_target);
    start_voice_pitch(pitch, 69, 440.0, 12.0, false);
    if (law == GlideLaw::Off) {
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
    VoicePitch pitch = gliding(GlideLaw::Exponential);
    start_voice_pitch(pitch, 69, c.from_hz, 0.0, false);
    const std::uint8_t used = start_voice_pitch(pitch, 69, c.to_hz, 0.0, false);
    EXPECT_EQ(used, 69);
    const GlideState& g = *pitch.glide;
    EXPECT_NEAR(g.distance, c.semitones, 1e-12) << c.to_hz;
    EXPECT_EQ(g.reference_hz, c.from_hz);
    EXPECT_EQ(g.at_target, g.distance == 0.0);
    EXPECT_EQ(g.position, 0.0);
  }
}

TEST(StartVoicePitch, MidGlideStartsFromThePresentPosition) {
  VoicePitch pitch = gliding(GlideLaw::Linear);
  start_voice_pitch(pitch, 69, 440.0, 0.0, false);
  start_voice_pitch(pitch, 81, 440.0, 12.0, false);  // glide up an octave
  GlideState& g = *pitch.glide;
  // The voice's render has moved halfway and the slew holds the position.
  g.position = 6.0;
  g.slew.tick({.target = 6.0, .jump = true});
  start_voice_pitch(pitch, 69, 440.0, 0.0, false);
  EXPECT_NEAR(g.reference_hz, 440.0 * std::sqrt(2.0), 1e-9);
  EXPECT_NEAR(g.distance, -6.0, 1e-12);
  EXPECT_EQ(g.position, 0.0);
  EXPECT_EQ(g.slew.value(), 0.0) << "the slew jumps back to 0";
}

TEST(StartVoicePitch, LegatoOnlyGlidesOnLegatoStarts) {
  VoicePitch pitch = gliding(GlideLaw::Linear, /*legato_only=*/true);
  start_voice_pitch(pitch, 69, 440.0, 0.0, false);
  start_voice_pitch(pitch, 69, 440.0, 2.0, false);
  EXPECT_EQ(pitch.glide->distance, 0.0);
  EXPECT_FALSE(pitch.glide->legato);
  start_voice_pitch(pitch, 69, 440.0, 4.0, true);
  EXPECT_NEAR(pitch.glide->distance, 2.0, 1e-12);
  EXPECT_TRUE(pitch.glide->legato);
  EXPECT_EQ(pitch.pitch, 73.0);
}

}  // namespace
}  // namespace tambrelo
