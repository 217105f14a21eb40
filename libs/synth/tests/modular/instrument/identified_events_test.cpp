/*
 * Drives notes that are addressed by a 64-bit identity instead of by key, against an instrument
 * whose voices record what they are told. Tests build an instrument from patch(), send events
 * through identified_event and check its boolean answer, then read the voice back through
 * identified_voice. The fixture runs the cases over a mono bank and over a pool, so an expectation
 * that holds for a pool alone is guarded by GetParam(). A start has to come before the ends,
 * latches and expressions that name its identity.
 */
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "support/modular_instrument_fixture.hpp"

namespace tambrelo {
namespace {

using test::RecordingInstrument;
using test::RecordingVoice;
using Kind = IdentifiedEvent::Kind;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The default velocity is above zero because a start at velocity zero acts as an end of the
// identity.
NoteStart note(std::uint64_t identity, std::uint8_t key, float velocity = 0.5f) {
  return NoteStart{{}, identity, 0.0f, velocity, key};
}

IdentifiedEvent event(Kind kind, std::uint64_t identity) {
  IdentifiedEvent e;
  e.kind = kind;
  e.note_identity = identity;
  return e;
}

// The voice's gate stays open after this end until a latch release names the same source number.
IdentifiedEvent end_with_latch(std::uint64_t identity, std::uint8_t source) {
  IdentifiedEvent e = event(Kind::EndWithLatch, identity);
  e.latch_flag = 1;
  e.latch_source = source;
  return e;
}

// Identity 0 is a filler: the release is matched by its source, so releasing 66 ends identity 4 in
// the latch test.
IdentifiedEvent latch_release(std::uint8_t source) {
  IdentifiedEvent e = event(Kind::LatchRelease, 0);
  e.latch_source = source;
  return e;
}

// The voice carrying the identity, whether or not it still sounds.
const RecordingVoice* identified_voice(const RecordingInstrument& instrument, std::uint64_t identity) {
  const auto& bank = instrument.bank();
  // A mono bank has one voice, returned without comparing identities, so on it an identity that
  // another note has replaced still yields a voice.
  if (bank.is_mono()) return &bank.mono().voice();
  const auto& pool = bank.poly();
  for (std::size_t i = 0; i < pool.size(); ++i) {
    if (pool.identity(i) == identity) return &pool.voice(i);
  }
  // Reached for a pool alone. The tests dereference the result directly, so they may ask only for
  // identities they have started.
  return nullptr;
}

class IdentifiedEvents : public ::testing::TestWithParam<bool> {
 protected:
  // A test can pass a table with single keys altered; the bank becomes mono when the parameter is
  // true, with glide off.
  SharedBlock<ModularProgram> patch(std::array<double, kTuningKeys> table = equal_temperament(440.0)) const {
    test::ProgramBuilder builder = test::two_constants_builder();
    builder.tuning(table, 440.0);
    if (GetParam()) builder.mono(MonoSettings{kGlideLawOff});
    return builder.build().value();
  }
  test::RecordingSettingsScope settings_;
};

INSTANTIATE_TEST_SUITE_P(Banks, IdentifiedEvents, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Mono" : "Poly"; });

TEST_P(IdentifiedEvents, AnUnmappedKeyRefusesAStartButVelocityZeroStillReleases) {
  std::array<double, kTuningKeys> table = equal_temperament(440.0);
  // A frequency of 0.0 makes key 50 unmapped while the other keys keep equal temperament.
  table[50] = 0.0;
  RecordingInstrument instrument = test::recording_instrument(patch(table));
  EXPECT_FALSE(instrument.identified_event(IdentifiedEvent::make_start(note(5, 50))));
  EXPECT_FALSE(instrument.identified_event(IdentifiedEvent::make_start_with_expression(note(5, 50), {})));
  EXPECT_TRUE(instrument.is_silent());
  // Started on a mapped key, the identity ends by a zero-velocity start even
  // when that start names an unmapped key.
  ASSERT_TRUE(instrument.identified_event(IdentifiedEvent::make_start(note(5, 60))));
  // The end goes by identity 5, started on key 60, so the missing pitch of key 50 plays no part.
  EXPECT_TRUE(instrument.identified_event(IdentifiedEvent::make_start(note(5, 50, 0.0f))));
  EXPECT_EQ(identified_voice(instrument, 5)->gate(), 0);
}

TEST_P(IdentifiedEvents, ARepeatedStartIsIgnoredWhileItsVoiceSounds) {
  RecordingInstrument instrument = test::recording_instrument(patch());
  EXPECT_TRUE(instrument.identified_event(IdentifiedEvent::make_start(note(9, 60))));
  // The new key 62 makes no difference: identity 9 is still sounding, so the start is refused and
  // no second voice is taken.
  EXPECT_FALSE(instrument.identified_event(IdentifiedEvent::make_start(note(9, 62))));
  EXPECT_EQ(instrument.active_voice_count(), 1u);
  EXPECT_TRUE(instrument.identified_key_held(9));
  EXPECT_FALSE(instrument.identified_key_held(10));
}

TEST_P(IdentifiedEvents, TwoNotesOnOneKeyEndOneByOne) {
  RecordingInstrument instrument = test::recording_instrument(patch());
  ASSERT_TRUE(instrument.identified_event(IdentifiedEvent::make_start(note(1, 60))));
  ASSERT_TRUE(instrument.identified_event(IdentifiedEvent::make_start(note(2, 60))));
  EXPECT_TRUE(instrument.identified_event(IdentifiedEvent::make_end(1)));
  // On a mono bank the second start has taken over the one voice, so the gate seen for identity 1
  // would be that of identity 2, which stays open.
  if (!GetParam()) {
    EXPECT_EQ(identified_voice(instrument, 1)->gate(), 0);
  }
  EXPECT_TRUE(instrument.identified_key_held(2));
  EXPECT_EQ(identified_voice(instrument, 2)->gate(), 1);
  EXPECT_TRUE(instrument.identified_event(IdentifiedEvent::make_end(2)));
  EXPECT_EQ(identified_voice(instrument, 2)->gate(), 0);
}

TEST_P(IdentifiedEvents, AnEndWithLatchHoldsUntilItsSourceReleases) {
  RecordingInstrument instrument = test::recording_instrument(patch());
  ASSERT_TRUE(instrument.identified_event(IdentifiedEvent::make_start(note(4, 60))));
  EXPECT_TRUE(instrument.identified_event(end_with_latch(4, 66)));
  EXPECT_EQ(identified_voice(instrument, 4)->gate(), 1);
  // A release from source 65 is accepted as an event but ends nothing, since the note waits for
  // 66.
  EXPECT_TRUE(instrument.identified_event(latch_release(65)));
  EXPECT_EQ(identified_voice(instrument, 4)->gate(), 1);
  // With the pedal down the latch's end still waits for the pedal.
  instrument.set_sustain(true);
  EXPECT_TRUE(instrument.identified_event(latch_release(66)));
  EXPECT_EQ(identified_voice(instrument, 4)->gate(), 1);
  instrument.set_sustain(false);
  EXPECT_EQ(identified_voice(instrument, 4)->gate(), 0);
}

TEST_P(IdentifiedEvents, ExpressionsGoToTheIdentifiedVoice) {
  RecordingInstrument instrument = test::recording_instrument(patch());
  ASSERT_TRUE(instrument.identified_event(IdentifiedEvent::make_start(note(3, 60))));
  IdentifiedEvent base = event(Kind::BaseExpression, 3);
  // One value of each awkward sort, traced to the targets below: NaN becomes 0, 300 is cut to 1,
  // -1 is raised to 0 and 2 is cut to 1.
  base.values = {kNaN, 300.0f, -1.0f, 2.0f};
  EXPECT_TRUE(instrument.identified_event(base));
  const RecordingVoice& voice = *identified_voice(instrument, 3);
  // The first value takes the pitch range, the others 0..1.
  const std::array<float, 4> expected{0.0f, 1.0f, 0.0f, 1.0f};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(voice.note_expression.note_start[i].target(), expected[i]) << i;
  IdentifiedEvent per_note = event(Kind::NoteExpression, 3);
  per_note.values = {-500.0f, 0.25f, 0.5f, 0.75f};
  EXPECT_TRUE(instrument.identified_event(per_note));
  IdentifiedEvent unknown = event(Kind::NoteExpression, 99);
  EXPECT_FALSE(instrument.identified_event(unknown));
  // Both expression kinds must refuse an identity that no voice carries, on the mono bank too.
  unknown.kind = Kind::BaseExpression;
  EXPECT_FALSE(instrument.identified_event(unknown));
}

}  // namespace
}  // namespace tambrelo
