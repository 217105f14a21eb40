/*
 * Plays StringSynth, one plucked string that sounds a single note at a time, and checks its state
 * and output against worked values, a lone WaveguideString or a second synth. A note is accepted
 * or refused by the tuning, plucks the string, and on a change of key leaves the old sound in a
 * short tail that plays under the new one. Release, pedal and mute then decide how the note ends.
 * The later tests need bit-exact results, whatever the length of the render calls and whatever the
 * SIMD tier.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "../../tier_ceiling.hpp"
#include "../lane_script.hpp"
#include "support/instrument_probe.hpp"
#include "tambrelo/synth/instruments/instrument_factory.hpp"
#include "tambrelo/synth/instruments/string/string_synth.hpp"
#include "tambrelo/synth/voice/hold_adapter.hpp"

namespace tambrelo {
namespace {

using test::peak_abs;
using test::render_frames;

constexpr float kRate = 48000.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The other settings stay at their defaults, which several expected values below build on: damping
// 0.3, decay 4.2 s, pick attack 0.6 ms and gain 0.75.
StringSpec tuned(std::uint8_t open_note, std::uint8_t capo) {
  StringSpec s;
  s.open_note = open_note;
  s.capo = capo;
  return s;
}

TEST(StringSynth, TheTuningDecidesWhichKeysPlay) {
  struct Case {
    std::uint8_t open_note, capo, key;
    bool plays;
    StringArticulation articulation;
  };
  using A = StringArticulation;
  // Playable keys run from open note plus capo up to open note plus 24, so a capo takes frets
  // away: open 40 with capo 2 plays 42..64, with capo 12 only 52..64. Open notes 23 and 100 and
  // capo 13 are out of range and leave the string mute for any key tried.
  const Case cases[] = {
      {40, 2, 42, true, A::OpenAtCapo},  {40, 2, 43, true, A::Fretted},  {40, 2, 64, true, A::Fretted},
      {40, 2, 41, false, A::Idle},       {40, 2, 65, false, A::Idle},    {40, 0, 40, true, A::Open},
      {40, 0, 64, true, A::Fretted},     {40, 0, 65, false, A::Idle},    {100, 0, 100, false, A::Idle},
      {23, 0, 30, false, A::Idle},       {96, 0, 96, true, A::Open},     {40, 13, 53, false, A::Idle},
      {40, 12, 52, true, A::OpenAtCapo}, {40, 12, 64, true, A::Fretted}, {40, 12, 65, false, A::Idle},
  };
  for (const Case& c : cases) {
    StringSynth synth(kRate, tuned(c.open_note, c.capo));
    synth.note_on(c.key, 0.0f, 0.8f);
    EXPECT_EQ(!synth.is_silent(), c.plays) << int(c.open_note) << " capo " << int(c.capo) << " key " << int(c.key);
    EXPECT_EQ(synth.articulation(), c.articulation) << int(c.key);
    if (c.plays) {
      // Frets count from the capo: key 64 on open 40 with capo 2 is fret 22. The value is compared
      // only for notes that play.
      EXPECT_EQ(synth.fret(), c.key - c.open_note - c.capo);
    }
    EXPECT_EQ(synth.is_key_sounding(c.key), c.plays);
  }
}

TEST(StringSynth, BrokenNotesAreIgnored) {
  StringSynth synth(kRate, tuned(40, 0));
  // NaN makes every ordered comparison false, so range checks alone can let it through; in the
  // delay line it would spread to each later sample. Velocity and cents are tried separately.
  synth.note_on(45, 0.0f, kNaN);
  synth.note_on(45, kNaN, 0.8f);
  EXPECT_TRUE(synth.is_silent());
  // Far below the string's lowest 20 Hz.
  synth.note_on(45, -6000.0f, 0.8f);
  // 6000 cents are five octaves, which takes key 45 from 110 Hz to about 3.4 Hz.
  EXPECT_TRUE(synth.is_silent());
}

TEST(StringSynth, FretPositionShapesDecayDampingAndPick) {
  // Fret 9 lies between the rows for 7 and 12, two fifths of the way: the decay is 1.08 + 0.4 *
  // (1.02 - 1.08) = 1.056, and the other two factors follow in the same way.
  const ArticulationFactors at9 = articulation_factors(StringArticulation::Fretted, 9.0f);
  EXPECT_NEAR(at9.decay_multiplier, 1.056f, 1e-6f);
  EXPECT_NEAR(at9.damping_offset, -0.011f, 1e-6f);
  EXPECT_NEAR(at9.pick_ramp_multiplier, 0.968f, 1e-6f);
  struct Case {
    StringArticulation articulation;
    float x;
    ArticulationFactors factors;
  };
  const Case cases[] = {
      {StringArticulation::Open, 0.0f, {1.0f, 0.0f, 1.0f}},
      {StringArticulation::OpenAtCapo, 5.0f, {1.04f, 0.025f, 1.08f}},
      {StringArticulation::Fretted, 0.5f, {0.88f, 0.065f, 1.22f}},  // clamped to the first row
      {StringArticulation::Fretted, 1.0f, {0.88f, 0.065f, 1.22f}},
      {StringArticulation::Fretted, 7.0f, {1.08f, -0.025f, 0.92f}},
      {StringArticulation::Fretted, 12.0f, {1.02f, 0.01f, 1.04f}},
      {StringArticulation::Fretted, 30.0f, {0.92f, 0.045f, 1.14f}},
  };
  for (const Case& c : cases) {
    const ArticulationFactors f = articulation_factors(c.articulation, c.x);
    EXPECT_NEAR(f.decay_multiplier, c.factors.decay_multiplier, 1e-6f) << c.x;
    EXPECT_NEAR(f.damping_offset, c.factors.damping_offset, 1e-6f) << c.x;
    EXPECT_NEAR(f.pick_ramp_multiplier, c.factors.pick_ramp_multiplier, 1e-6f) << c.x;
  }
  // Fret 9 on an open E string: the string takes the factors.
  StringSynth synth(kRate, tuned(40, 0));
  synth.note_on(49, 0.0f, 0.8f);
  // The offset is added to the damping before the scaling by 0.6, giving 0.1734.
  EXPECT_NEAR(synth.string().damping(), 0.6f * (0.3f - 0.011f), 1e-6f);
  EXPECT_NEAR(synth.string().decay_seconds(), 1.056f * 4.2f, 1e-5f);
  // The pick ramp rises by a fixed step per frame: 0.6 ms are 28.8 frames, shortened by the factor
  // to about 27.9, so the step is about 0.036.
  EXPECT_NEAR(synth.pick_ramp_step(), 1.0f / (0.968f * 48000.0f * 0.6f / 1000.0f), 1e-6f);
}

TEST(StringSynth, NoteOffVelocityZeroAndThePedalRelease) {
  StringSynth synth(kRate, tuned(40, 0));
  synth.note_on(45, 0.0f, 0.8f);
  synth.note_off(47);  // another key: nothing
  EXPECT_FALSE(synth.released());
  // Velocity 0 counts as a note off for the sounding key, not as a silent pluck.
  synth.note_on(45, 0.0f, 0.0f);
  EXPECT_TRUE(synth.released());
  // Release works by shortening the string's own decay to 0.11 s; the string goes on ringing and
  // dies away faster.
  EXPECT_EQ(synth.string().decay_seconds(), 0.11f);

  // A new pluck clears the released state, otherwise the check under the pedal below would fail.
  synth.note_on(47, 0.0f, 0.8f);
  synth.set_sustain(true);
  synth.note_off(47);
  // Under the pedal the note off is only remembered. The note keeps sounding until the pedal is
  // lifted, which then carries out the release.
  EXPECT_TRUE(synth.release_pending());
  EXPECT_FALSE(synth.released());
  (void)render_frames(synth, 4800);
  EXPECT_TRUE(synth.is_key_sounding(47));
  synth.set_sustain(false);
  EXPECT_TRUE(synth.released());
  (void)render_frames(synth, 48000);
  EXPECT_TRUE(synth.is_silent());
  // Once the string has died away the synth goes idle by itself, with no further call.
  EXPECT_EQ(synth.articulation(), StringArticulation::Idle);
}

TEST(StringSynth, AnotherKeyFadesTheOldSoundOutUnderTheNewPluck) {
  StringSynth synth(kRate, tuned(40, 0));
  synth.note_on(45, 0.0f, 0.8f);
  (void)render_frames(synth, 2400);
  // The tail is a ring buffer that is filled from the read position on, so the position is noted
  // before the new note and the slots below are counted from it.
  const std::size_t read = synth.tail_read();
  synth.note_on(52, 0.0f, 0.8f);
  // 192 frames are 4 ms at this rate. The old sound is rendered ahead into the tail when the new
  // note starts, so that the string itself is free for the new pluck.
  ASSERT_EQ(synth.tail().size(), 192u);
  EXPECT_EQ(synth.tail_remaining(), 192u);
  EXPECT_NE(synth.tail()[read], 0.0f);
  EXPECT_EQ(synth.tail()[(read + 191) % 192], 0.0f);  // faded to 0 at the last slot
  // The tail's envelope falls: its second half is quieter than its first.
  float first = 0.0f, second = 0.0f;
  for (std::size_t i = 0; i < 96; ++i) {
    first = std::max(first, std::fabs(synth.tail()[(read + i) % 192]));
    second = std::max(second, std::fabs(synth.tail()[(read + 96 + i) % 192]));
  }
  EXPECT_LT(second, first);
  // The new pluck's own ramp starts from 0, so the new note comes in while the old one fades.
  EXPECT_EQ(synth.pick_ramp(), 0.0f);
  (void)render_frames(synth, 192);
  EXPECT_EQ(synth.tail_remaining(), 0u);
  // Slots are zeroed as they are played; leftovers would sound again with the next tail.
  EXPECT_EQ(peak_abs(synth.tail()), 0.0f);

  // The same key and cents re-strikes without a tail.
  synth.note_on(52, 0.0f, 0.8f);
  // A re-strike at the same pitch goes on with the ringing string, while a shift of 10 cents
  // already counts as a new pitch and needs the tail.
  EXPECT_EQ(synth.tail_remaining(), 0u);
  synth.note_on(52, 10.0f, 0.8f);
  EXPECT_EQ(synth.tail_remaining(), 192u);
}

TEST(StringSynth, AllSoundOffMutesWithin3msAndANoteRampsTheMuteBack) {
  StringSynth synth(kRate, tuned(40, 0));
  synth.note_on(45, 0.0f, 1.0f);
  (void)render_frames(synth, 2400);
  synth.all_sound_off();
  // 3 ms at 48000 Hz are 144 frames.
  EXPECT_EQ(synth.mute_ramp_remaining(), 144u);
  EXPECT_EQ(synth.mute_target(), 0.0f);
  const auto ramp = render_frames(synth, 144);
  EXPECT_GT(peak_abs(ramp.left), 0.0f);
  EXPECT_TRUE(synth.is_silent());
  // When the ramp reaches 0 the sound is dropped and the mute goes back to 1 at once; left at 0 it
  // would silence the next note.
  EXPECT_EQ(synth.mute(), 1.0f);
  EXPECT_EQ(peak_abs(render_frames(synth, 512).left), 0.0f);

  synth.note_on(45, 0.0f, 1.0f);
  (void)render_frames(synth, 2400);
  synth.all_sound_off();
  (void)render_frames(synth, 72);
  // Half of the 144 frames have passed, so the mute stands near 0.5.
  const float halfway = synth.mute();
  EXPECT_NEAR(halfway, 0.5f, 0.01f);
  synth.note_on(47, 0.0f, 1.0f);
  EXPECT_EQ(synth.mute_target(), 1.0f);
  // A note during the mute turns the ramp round from where it stands and gives it a full 144
  // frames, so the gain does not jump. It is still below 1 after 143 frames and exactly 1 after
  // the last.
  EXPECT_EQ(synth.mute_ramp_remaining(), 144u);
  (void)render_frames(synth, 143);
  EXPECT_LT(synth.mute(), 1.0f);
  EXPECT_GT(synth.mute(), halfway);
  (void)render_frames(synth, 1);
  EXPECT_EQ(synth.mute(), 1.0f);
  EXPECT_FALSE(synth.is_silent());
}

TEST(StringSynth, SettingsEventRetunesAndAnotherStringDropsTheNote) {
  StringSynth synth(kRate, tuned(40, 0));
  synth.note_on(49, 0.0f, 0.8f);
  (void)render_frames(synth, 1000);
  StringSpec next = tuned(40, 0);
  next.guitar.damping = 0.5f;
  next.guitar.gain = 2.0f;
  next.guitar.pan = -1.0f;
  // The payload would fit, but the kind is another instrument's, so the gain stays at its default.
  synth.apply_event(InstrumentEvent::make(InstrumentEventKind::Guitar, next));
  EXPECT_EQ(synth.spec().guitar.gain, 0.75f);
  synth.apply_event(InstrumentEvent::make(InstrumentEventKind::SingleString, next));
  EXPECT_EQ(synth.articulation(), StringArticulation::Fretted);
  // With the tuning unchanged the note plays on at fret 9, and the new damping is combined with
  // that fret's offset again: 0.6 * 0.489 = 0.2934.
  EXPECT_NEAR(synth.string().damping(), 0.6f * (0.5f - 0.011f), 1e-6f);
  EXPECT_EQ(synth.gain().target(), 2.0f);
  // Fully left gives the left side a gain of sqrt(2) and the right exactly 0. These are targets,
  // which the smoothed gains move towards while rendering.
  EXPECT_EQ(synth.pan_left().target(), std::sqrt(2.0f));
  EXPECT_EQ(synth.pan_right().target(), 0.0f);
  EXPECT_EQ(synth.tail_remaining(), 0u);

  // A new open note makes it another string: the held note has no place on it and goes into the
  // tail, and the noise seed is derived again from the new string index.
  next.open_note = 45;
  next.string_index = 3;
  synth.apply_event(InstrumentEvent::make(InstrumentEventKind::SingleString, next));
  EXPECT_FALSE(synth.sounding());
  EXPECT_EQ(synth.articulation(), StringArticulation::Idle);
  EXPECT_EQ(synth.tail_remaining(), 192u);
  EXPECT_EQ(synth.string().seed(), guitar_string_seed(3, kGuitarDefaultSeed));
  (void)render_frames(synth, 48000);
  EXPECT_TRUE(synth.is_silent());
}

TEST(StringSynth, ResetRepeatsTheFirstRender) {
  StringSynth synth(kRate, tuned(40, 0));
  const auto play = [&] {
    synth.note_on(45, 0.0f, 0.9f);
    auto a = render_frames(synth, 2000, 100);
    // The second note changes key, so the recording includes the tail and reset has to clear that
    // as well.
    synth.note_on(47, 0.0f, 0.6f);
    auto b = render_frames(synth, 2000, 100);
    a.left.insert(a.left.end(), b.left.begin(), b.left.end());
    return a.left;
  };
  const auto first = play();
  // The pedal is put down only after the first recording, to show that reset lifts it.
  synth.set_sustain(true);
  synth.reset();
  EXPECT_TRUE(synth.is_silent());
  EXPECT_FALSE(synth.pedal());
  EXPECT_EQ(play(), first);
}

TEST(StringSynth, TheNoteAdapterPassesNoteOffsThrough) {
  auto built = build_instrument(kRate, {InstrumentSpec::SingleString{tuned(40, 0)}}, nullptr, false);
  ASSERT_TRUE(built);
  Instrument& instrument = **built;
  // A dynamic_cast to a reference throws if the type differs, so this line also checks that the
  // factory wraps the string in a HoldAdapter.
  const auto& model = dynamic_cast<const StringSynth&>(dynamic_cast<const HoldAdapter&>(instrument).inner());
  EXPECT_TRUE(instrument.handles_sustain());
  instrument.note_on(45, 0.0f, 0.8f);
  EXPECT_TRUE(instrument.mono_voice_active());
  instrument.set_sustain(true);
  instrument.note_off(45);
  // The pending release has to appear in the inner string. If the adapter held the note off back
  // itself, the model would know nothing of it until the pedal is lifted.
  EXPECT_TRUE(model.release_pending());
  EXPECT_FALSE(model.released());
  instrument.set_sustain(false);
  EXPECT_TRUE(model.released());
}

// While a note is held the output follower steps over a run's outputs
// during the next run. Calls of whole body blocks (16 frames) cut the frames
// into the same blocks whatever their length, so every such length gives the
// same samples and ends each note on the same frame: a re-strike, a new key
// over the tail, the pedal, a release into silence and a note after it, at
// the lowest rate (where a run's ticks take most of the string's energy), at
// the usual one and at a high one.
TEST(StringSynth, CallsOfWholeBodyBlocksSoundTheSame) {
  struct Case {
    float rate, decay_seconds, release_ms;
  };
  const Case cases[] = {{8000.0f, 0.4f, 60.0f}, {48000.0f, 20.0f, 200.0f}, {96000.0f, 2.0f, 30.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    // Each call builds a new synth, so the runs share nothing but the script, and the returned
    // vectors can be compared whole.
    const auto play = [&](std::size_t chunk) {
      StringSpec spec = tuned(36, 0);
      spec.guitar.decay_seconds = c.decay_seconds;
      spec.guitar.release_ms = c.release_ms;
      StringSynth synth(c.rate, spec);
      std::vector<float> out;
      const auto render = [&](std::size_t blocks) {
        // The total is a multiple of 16, so a shorter last call still holds whole blocks: 24000
        // frames in calls of 256 leave 192, which is 12 blocks.
        const auto r = render_frames(synth, 16 * blocks, chunk);
        out.insert(out.end(), r.left.begin(), r.left.end());
        out.insert(out.end(), r.right.begin(), r.right.end());
        // The silence flag is recorded after each stage along with the samples, so a note that
        // ended in one run and not in another shows even where both output zeros.
        out.push_back(synth.is_silent() ? 1.0f : 0.0f);
      };
      synth.note_on(40, 0.0f, 0.8f);
      render(1500);
      synth.note_on(40, 0.0f, 0.5f);
      render(300);
      synth.note_on(43, 0.0f, 0.7f);
      render(300);
      synth.set_sustain(true);
      synth.note_off(43);
      render(200);
      synth.set_sustain(false);
      // 96000 frames, one second even at the highest rate and far longer than its 30 ms release,
      // so the synth must be silent before the last note.
      render(6000);
      EXPECT_TRUE(synth.is_silent());
      synth.note_on(45, 0.0f, 1.0f);
      render(200);
      return out;
    };
    const std::vector<float> whole = play(256);
    for (std::size_t chunk : {16u, 48u, 160u}) EXPECT_EQ(play(chunk), whole) << chunk << "-frame calls";
  }
}

// A held note's string ticks beside the body, its energy followed a block
// behind: the same ticks and energy, bit for bit, as the string ticked on its
// own, whatever the calls' length, also where its delay is shorter than a
// block of the body and at the lowest rate.
TEST(StringSynth, AHeldNotesStringTicksAsTheStringAlone) {
  struct Case {
    float rate;
    std::uint8_t open_note, key;
  };
  // Key 114 is about 5920 Hz, so at 48000 Hz its period is some 8 samples, half a body block of 16
  // frames.
  const Case cases[] = {{48000.0f, 36, 40}, {8000.0f, 36, 43}, {96000.0f, 90, 113}, {48000.0f, 90, 114}};
  for (const Case& c : cases) {
    // Calls of 100 and 7 frames end inside a body block, unlike those of 256 and 16.
    for (std::size_t chunk : {256u, 100u, 16u, 7u}) {
      SCOPED_TRACE(testing::Message() << c.rate << " Hz, key " << int{c.key} << ", " << chunk << "-frame calls");
      StringSpec spec = tuned(c.open_note, 0);
      spec.guitar.decay_seconds = 20.0f;
      StringSynth synth(c.rate, spec);
      synth.note_on(c.key, 0.0f, 0.8f);
      ASSERT_TRUE(synth.sounding());
      // The copy must be taken after the pluck and before the first render, so that both strings
      // start from the same excited state.
      WaveguideString alone = synth.string();
      for (int call = 0; call < 300; ++call) {
        render_frames(synth, chunk, chunk);
        for (std::size_t k = 0; k < chunk; ++k) alone.tick();
        // The energy is compared after each call, so whatever the synth puts off within a run has
        // to be caught up before the call returns.
        ASSERT_EQ(synth.string().energy(), alone.energy()) << "call " << call;
        ASSERT_EQ(synth.string().write_index(), alone.write_index()) << "call " << call;
      }
      // Equal energy could still hide differing samples, so the whole delay line is compared at
      // the end.
      for (std::size_t k = 0; k < alone.size(); ++k) ASSERT_EQ(synth.string().slot(k), alone.slot(k)) << k;
    }
  }
}

void same_string_state(const StringSynth& a, const StringSynth& b) {
  ASSERT_EQ(a.is_silent(), b.is_silent());
  ASSERT_EQ(a.sounding(), b.sounding());
  ASSERT_EQ(a.tail_read(), b.tail_read());
  ASSERT_EQ(a.tail_remaining(), b.tail_remaining());
  ASSERT_EQ(a.mute(), b.mute());
  ASSERT_EQ(a.mute_ramp_remaining(), b.mute_ramp_remaining());
  ASSERT_EQ(a.pick_ramp(), b.pick_ramp());
  ASSERT_EQ(a.string().energy(), b.string().energy());
  ASSERT_EQ(a.body_mix().current(), b.body_mix().current());
  ASSERT_EQ(a.gain().current(), b.gain().current());
  // Filter memories feed later frames, so a difference too small to reach the current output is
  // caught here, before it grows.
  for (int n = 0; n < 3; ++n) ASSERT_EQ(a.body().resonance(n).ic2eq, b.body().resonance(n).ic2eq) << n;
  ASSERT_EQ(a.body().highpass().ic1eq, b.body().highpass().ic1eq);
  ASSERT_EQ(a.body().lowpass().ic2eq, b.body().lowpass().ic2eq);
}

// Every tier gives the scalar tier's samples bit for bit: the body's blocks
// add the same products in the same order in every tier's vectors. Short
// decays so that notes end inside blocks; the settings event moves every
// smoothed gain, glides the body's mix (the frames then go one by one) and
// retunes the string (dropping the note into the tail).
TEST(StringSynth, TiersMatchTheScalarTier) {
  struct Case {
    const char* name;
    std::uint8_t open_note, capo;
    float decay_seconds, release_ms, pick_attack_ms;
  };
  // An 8 ms pick attack is 384 frames, so its ramp runs across many blocks, while 0.1 ms is about
  // 5 frames and ends within the first.
  const Case cases[] = {
      {"open string, short notes", 40, 0, 0.3f, 20.0f, 0.6f},
      {"capo 3, long pick", 45, 3, 1.5f, 60.0f, 8.0f},
      {"high string, long decay", 64, 0, 6.0f, 500.0f, 0.1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringSpec spec = tuned(c.open_note, c.capo);
    spec.guitar.decay_seconds = c.decay_seconds;
    spec.guitar.release_ms = c.release_ms;
    spec.guitar.pick_attack_ms = c.pick_attack_ms;
    StringSpec other = spec;
    // The lowest playable key moves up by one, for example from 48 to 49 with open note 45 and
    // capo 3.
    other.capo = static_cast<std::uint8_t>(c.capo + 1);
    other.guitar.body_mix = 1.0f;
    other.guitar.gain = 2.0f;
    other.guitar.pan = -0.5f;
    other.guitar.body_scale = 1.3f;
    const auto change = InstrumentEvent::make(InstrumentEventKind::SingleString, other);
    const auto back = InstrumentEvent::make(InstrumentEventKind::SingleString, spec);
    for (SimdTier tier : test::lane_tiers()) {
      auto vectors = test::built_at<StringSynth>(tier, kRate, spec);
      auto scalar = test::built_at<StringSynth>(SimdTier::Scalar, kRate, spec);
      // This makes sure that two different forms are compared, not scalar with scalar.
      ASSERT_NE(vectors.simd_tier(), SimdTier::Scalar);
      ASSERT_EQ(scalar.simd_tier(), SimdTier::Scalar);
      SCOPED_TRACE(simd_tier_name(tier));
      test::play_side_by_side<StringSynth>(vectors, scalar, test::lane_script(change, back), 0.0f, same_string_state);
    }
  }
}

TEST(StringSynth, NothingAllocatesWhilePlaying) {
  // Open note, capo and seed all differ from the playing string, so the event takes the longest
  // path, with the note dropped into the tail and the string set up anew, and even that must work
  // in memory already held.
  StringSpec next = tuned(30, 1);
  next.guitar.seed = 9;
  std::vector<SimdTier> tiers = test::lane_tiers();
  // The lane tiers leave out the scalar one, so it is added by hand.
  tiers.push_back(SimdTier::Scalar);
  for (SimdTier tier : tiers) {
    auto synth = test::built_at<StringSynth>(tier, kRate, tuned(28, 0));
    EXPECT_EQ(
        test::heap_traffic_while_playing(synth, InstrumentEvent::make(InstrumentEventKind::SingleString, next), 20), 0u)
        << simd_tier_name(tier);
  }
}

}  // namespace
}  // namespace tambrelo
