/*
 * Exercises the plucked-string instrument from its settings to its rendered samples. Tests play
 * notes, render blocks and then look into the voice pool, so they can tie what is heard to the
 * state of a single string. Much of the comparison is exact, because the noise burst, the string
 * and the voice are deterministic and a voice passes its string's samples on unscaled. Time-based
 * checks assume 48000 Hz, where 48 frames are one millisecond.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/instrument_probe.hpp"
#include "tambrelo/synth/instruments/instrument_factory.hpp"
#include "tambrelo/synth/instruments/pluck/pluck_synth.hpp"
#include "tambrelo/synth/voice/hold_adapter.hpp"

namespace tambrelo {
namespace {

using test::peak_abs;
using test::render_frames;

constexpr float kRate = 48000.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Sums in double to keep small squares from being lost. The range must lie inside `x`, and `count`
// must not be zero.
double rms(const std::vector<float>& x, std::size_t first, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = first; i < first + count; ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(count));
}

// Finite values are clamped to the ends of their field's range: 0.05 to 20 for the first, 0 to 1
// for the middle three, 0 to 4 for the last. NaN has no nearest end, so it takes the field's
// default instead.
TEST(PluckSpec, SanitisingRules) {
  const PluckSpec low = PluckSpec::sanitize({0.0f, -1.0f, -1.0f, -1.0f, -1.0f});
  EXPECT_EQ(low, (PluckSpec{0.05f, 0.0f, 0.0f, 0.0f, 0.0f}));
  const PluckSpec high = PluckSpec::sanitize({100.0f, 2.0f, 2.0f, 2.0f, 9.0f});
  EXPECT_EQ(high, (PluckSpec{20.0f, 1.0f, 1.0f, 1.0f, 4.0f}));
  EXPECT_EQ(PluckSpec::sanitize({kNaN, kNaN, kNaN, kNaN, kNaN}), PluckSpec{});
}

TEST(PluckSynth, ConstructionSanitisesRateVoicesAndSpec) {
  // The fields are cleaned one by one: the NaN decay falls back to 2.5, while the valid 0.5 beside
  // it survives and reaches the string as a damping of 0.6 x 0.5 = 0.3.
  const PluckSynth none(kNaN, 0, {kNaN, 0.5f, 0.8f, 0.2f, 1.0f});
  EXPECT_EQ(none.voice_count(), 1u);
  EXPECT_EQ(none.pool().voice(0).string().sample_rate(), 48000.0f);
  EXPECT_EQ(none.spec().decay_seconds, 2.5f);
  EXPECT_EQ(none.pool().voice(0).string().damping(), 0.6f * 0.5f);
  // A rate of 1000 is raised to 8000 and 100 voices are cut to 64, so voice 63 is the last one.
  const PluckSynth many(1000.0f, 100, {});
  EXPECT_EQ(many.voice_count(), 64u);
  EXPECT_EQ(many.pool().voice(63).string().sample_rate(), 8000.0f);
  EXPECT_EQ(many.pool().voice(63).string().size(), 412u);  // ceil(1.01 x 8000 / 20) + 8
}

TEST(PluckSynth, VelocityScalesTheBurstByItsSquare) {
  PluckSynth full(kRate, 4, {}), half(kRate, 4, {}), broken(kRate, 4, {});
  full.note_on(60, 0.0f, 1.0f);
  half.note_on(60, 0.0f, 0.5f);
  broken.note_on(60, 0.0f, kNaN);
  const auto a = render_frames(full, 4096), b = render_frames(half, 4096), c = render_frames(broken, 4096);
  ASSERT_GT(peak_abs(a.left), 0.01f);
  // Half velocity gives 0.5 x 0.5 = 0.25 of the burst. Scaling by a power of two is exact in
  // binary floating point, so the samples can be compared for equality.
  for (std::size_t i = 0; i < a.left.size(); ++i) ASSERT_EQ(b.left[i], 0.25f * a.left[i]) << i;
  EXPECT_TRUE(broken.is_silent());
  EXPECT_EQ(peak_abs(c.left), 0.0f);
}

// The voice ticks its string a run at a time: the samples are those of the
// string ticked one by one, up to and including the tick that makes it
// silent, in blocks that end anywhere, and silence after.
TEST(PluckSynth, RunsOfTheStringGiveItsSamplesOneByOne) {
  PluckSpec spec;
  spec.decay_seconds = 0.05f;
  PluckSynth synth(kRate, 1, spec);
  synth.note_on(72, 0.0f, 0.9f);
  // This copy must be taken after the note-on and before any rendering, so that it starts from the
  // same excited line and filter state as the voice.
  WaveguideString reference = synth.pool().voice(0).string();
  std::vector<float> expected(24000, 0.0f);
  std::size_t sounded = 0;
  while (!reference.silent() && sounded < expected.size()) expected[sounded++] = reference.tick();
  // Guards the test itself: the string must sound for a good while and also fall silent inside the
  // 24000 frames, or the change to silence would go unchecked.
  ASSERT_GT(sounded, 1000u);
  ASSERT_LT(sounded, expected.size());
  const auto got = render_frames(synth, expected.size(), 97);
  for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(got.left[i], expected[i]) << i;
  EXPECT_TRUE(synth.is_silent());
}

TEST(PluckSynth, EveryVoiceGivesTheSameBurstForTheSameNote) {
  PluckSynth first(kRate, 4, {}), later(kRate, 4, {});
  first.note_on(60, 0.0f, 0.8f);
  later.note_on(72, 0.0f, 0.8f);
  // Voice 0 still holds key 72, so this note goes to voice 1. The slots are compared before any
  // tick, hence they show the burst alone, free of the voice's index and of earlier plucks.
  later.note_on(60, 0.0f, 0.8f);  // voice 1
  const WaveguideString& a = first.pool().voice(0).string();
  const WaveguideString& b = later.pool().voice(1).string();
  for (std::size_t j = 0; j < a.size(); ++j) ASSERT_EQ(a.slot(j), b.slot(j)) << j;
  EXPECT_EQ(a.delay(), b.delay());
}

TEST(PluckSynth, NoteOffDampsToTheShortDecayWithoutCuttingTheNote) {
  PluckSynth synth(kRate, 1, {});
  synth.note_on(57, 0.0f, 1.0f);
  (void)render_frames(synth, 4800);
  synth.note_off(57);
  // With a single voice this reference stays on the string under test, including after the next
  // pluck further down.
  const PluckVoice& voice = synth.pool().voice(0);
  EXPECT_TRUE(voice.releasing());
  EXPECT_EQ(voice.string().decay_seconds(), kPluckReleaseSeconds);
  const auto out = render_frames(synth, 9600);
  EXPECT_GT(std::fabs(out.left[0]), 1e-3f);
  // The level falls 60 dB in 0.08 s: measured between 10 and 50 ms after the note-off.
  const std::size_t window = 480;
  // The two windows start 40 ms apart. A fall of 60 dB in 0.08 s means about 30 dB between them,
  // and 60 / (30 / 0.04) gives back 0.08.
  const double db = 20.0 * std::log10(rms(out.left, 480, window) / rms(out.left, 2400, window));
  EXPECT_NEAR(60.0 / (db / 0.04), 0.08, 0.008);
  // The 20 ms energy follower then ends the voice.
  (void)render_frames(synth, 24000);
  EXPECT_TRUE(synth.is_silent());

  // The next pluck gets the long decay back.
  synth.note_on(57, 0.0f, 1.0f);
  EXPECT_FALSE(voice.releasing());
  EXPECT_EQ(voice.string().decay_seconds(), 2.5f);
}

TEST(PluckSynth, APedalHeldThroughTheNoteOffLeavesTheStringRinging) {
  auto built = build_instrument(kRate, {InstrumentSpec::Pluck{4, {}}}, nullptr, false);
  ASSERT_TRUE(built);
  Instrument& instrument = **built;
  // Reaches through the hold adapter to the model inside. A cast to a reference throws on the
  // wrong type, so a change in how the factory wraps instruments fails the test here.
  const auto& model = dynamic_cast<const PluckSynth&>(dynamic_cast<const HoldAdapter&>(instrument).inner());
  instrument.note_on(60, 0.0f, 1.0f);
  instrument.set_sustain(true);
  instrument.note_off(60);
  (void)render_frames(instrument, 9600);
  // The adapter keeps the note-off back while the pedal is down, so the model has not yet heard of
  // it. Lifting the pedal passes it on at once, without a block being rendered.
  EXPECT_FALSE(model.pool().voice(0).releasing());
  EXPECT_EQ(model.pool().voice(0).string().decay_seconds(), 2.5f);
  EXPECT_TRUE(instrument.is_key_sounding(60));
  instrument.set_sustain(false);
  EXPECT_TRUE(model.pool().voice(0).releasing());
}

TEST(PluckSynth, AllSoundOffSilencesEveryVoiceWithin3ms) {
  PluckSynth synth(kRate, 8, {});
  for (std::uint8_t key : {48, 55, 60, 64, 67}) synth.note_on(key, 0.0f, 1.0f);
  (void)render_frames(synth, 1000);
  // Five keys on eight voices leave no need to take a voice from another note.
  EXPECT_EQ(synth.active_voice_count(), 5u);
  synth.all_sound_off();
  const auto fade = render_frames(synth, 145);  // 3 ms and the sample that ends it
  EXPECT_GT(peak_abs(fade.left), 0.0f);
  EXPECT_TRUE(synth.is_silent());
  EXPECT_EQ(peak_abs(render_frames(synth, 512).left), 0.0f);
  // A fresh pluck on a faded voice starts from a cleared string.
  synth.note_on(60, 0.0f, 1.0f);
  EXPECT_FALSE(synth.pool().voice(0).fading());
}

TEST(PluckSynth, SettingsEventReachesEveryVoiceAndOtherKindsAreIgnored) {
  PluckSynth synth(kRate, 2, {});
  synth.note_on(60, 0.0f, 1.0f);
  synth.note_on(64, 0.0f, 1.0f);
  synth.note_off(64);
  // The payload is a valid PluckSpec, yet the kind says Subtractive: the kind decides, and the
  // settings stay at their defaults.
  synth.apply_event(InstrumentEvent::make(InstrumentEventKind::Subtractive, PluckSpec{1.0f, 1.0f, 0.1f, 0.1f, 0.0f}));
  EXPECT_EQ(synth.spec(), PluckSpec{});
  synth.apply_event(InstrumentEvent::make(InstrumentEventKind::Pluck, PluckSpec{1.0f, 1.0f, 0.1f, 0.1f, kNaN}));
  EXPECT_EQ(synth.spec(), (PluckSpec{1.0f, 1.0f, 0.1f, 0.1f, 1.0f}));
  EXPECT_EQ(synth.pool().voice(0).string().damping(), 0.6f);
  EXPECT_EQ(synth.pool().voice(0).string().decay_seconds(), 1.0f);
  EXPECT_EQ(synth.pool().voice(1).string().damping(), 0.6f);
  // A voice already released takes the new damping but keeps its short release decay; otherwise a
  // settings change would make a damped note ring again.
  EXPECT_EQ(synth.pool().voice(1).string().decay_seconds(), kPluckReleaseSeconds);  // released
}

TEST(PluckSynth, ResetRepeatsTheFirstRender) {
  PluckSynth synth(kRate, 4, {});
  const auto play = [&] {
    synth.note_on(60, 0.0f, 0.9f);
    synth.note_on(67, 0.0f, 0.6f);
    return render_frames(synth, 3000, 100);
  };
  const auto first = play();
  // Reset has to restore voice choice and noise state as well as silence, since a leftover in
  // either could change the second render.
  synth.reset();
  EXPECT_TRUE(synth.is_silent());
  EXPECT_EQ(play().left, first.left);
}

TEST(PluckSynth, NothingAllocatesWhilePlaying) {
  PluckSynth synth(kRate, 4, {});
  // The event is built beforehand, so making it is not part of the measured playing.
  const InstrumentEvent event =
      InstrumentEvent::make(InstrumentEventKind::Pluck, PluckSpec{1.0f, 0.2f, 0.5f, 0.5f, 0.8f});
  EXPECT_EQ(test::heap_traffic_while_playing(synth, event, 9), 0u);
}

}  // namespace
}  // namespace tambrelo
