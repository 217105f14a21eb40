// The pool's identified notes, on voices that log what they are asked.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/realtime_guard.hpp"
#include "support/recording_runtime.hpp"
#include "tambrelo/synth/voice/voice_pool.hpp"

namespace tambrelo {
namespace {

using test::RecordingVoice;
using Pool = VoicePool<RecordingVoice>;
using Call = RecordingVoice::Call;
using Values = NoteExpression::Values;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Pool pool_of(std::size_t voices) { return Pool(std::vector<RecordingVoice>(voices), false); }

// The base expression is passed on unclamped, so a test can hand in NaN or out-of-range values and
// see what the pool makes of them.
NoteStart start_of(std::uint64_t identity, std::uint8_t key, float velocity = 0.5f, Values base = {}) {
  NoteStart s;
  s.identity = identity;
  s.key = key;
  s.velocity = velocity;
  s.base_expression = base;
  return s;
}

TEST(IdentifiedVoices, StartsKeepTheirIdentityAndClampedKey) {
  Pool pool = pool_of(4);
  // The pool allocates its voices, so it is built before the guard, and disarming right after the
  // start keeps the later checks out of the count.
  test::RealtimeGuard guard;
  EXPECT_TRUE(pool.start_identified(start_of(7, 200, 0.5f, {kNaN, 300.0f, -1.0f, 2.0f})));
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(pool.identity(0), 7u);
  EXPECT_EQ(pool.key(0), 127);
  EXPECT_EQ(pool.note(0).gated, 1);
  EXPECT_EQ(pool.voice(0).key, 127);
  EXPECT_EQ(pool.voice(0).count(Call::StartIdentified), 1u);
  // Non-finite values become 0; the first is clamped to +-120, the others to 0..1.
  EXPECT_EQ(pool.voice(0).base, (Values{0.0f, 1.0f, 0.0f, 1.0f}));
  EXPECT_EQ(pool.start_counter(), 1u);
  // An identified start on a sounding key never takes that key's voice.
  pool.note_on(60, 0.0f, 0.5f);
  // Voice 0 holds identity 7 and voice 1 the plain note on key 60, so identity 8 on that same key
  // has to land on voice 2.
  EXPECT_TRUE(pool.start_identified(start_of(8, 60)));
  EXPECT_EQ(pool.identity(2), 8u);
}

TEST(IdentifiedVoices, RepeatedStartIsIgnoredWhileItsVoiceSounds) {
  Pool pool = pool_of(4);
  ASSERT_TRUE(pool.start_identified(start_of(7, 60)));
  // Key 62 differs from the sounding 60, but the identity decides, so both forms of start are
  // refused and no second voice is taken.
  EXPECT_FALSE(pool.start_identified(start_of(7, 62)));
  EXPECT_FALSE(pool.start_identified_with_expression(start_of(7, 62), {}));
  EXPECT_EQ(pool.active_count(), 1u);
  // Released but still sounding: still ignored; silent: a new start.
  ASSERT_TRUE(pool.release_identified(7, false, 0));
  EXPECT_FALSE(pool.start_identified(start_of(7, 62)));
  pool.voice(0).fall_silent();
  EXPECT_TRUE(pool.start_identified(start_of(7, 62)));
}

TEST(IdentifiedVoices, ZeroVelocityEndsTheIdentity) {
  for (const bool with_expression : {false, true}) {
    Pool pool = pool_of(2);
    ASSERT_TRUE(pool.start_identified(start_of(7, 60)));
    // 0.003 is not zero, yet it is low enough to count as a note end. The call returns true
    // because identity 7 was there to be ended.
    const NoteStart end = start_of(7, 60, 0.003f);
    EXPECT_TRUE(with_expression ? pool.start_identified_with_expression(end, {}) : pool.start_identified(end));
    EXPECT_EQ(pool.voice(0).gate(), 0) << with_expression;
    // The end must not be played as a new note on the free voice.
    EXPECT_EQ(pool.voice(1).calls, 0u) << with_expression;
    // Nothing to end.
    const NoteStart other = start_of(9, 60, 0.0f);
    EXPECT_FALSE(with_expression ? pool.start_identified_with_expression(other, {}) : pool.start_identified(other));
  }
}

TEST(IdentifiedVoices, TwoNotesOnOneKeyEndOneByOne) {
  Pool pool = pool_of(4);
  ASSERT_TRUE(pool.start_identified(start_of(1, 60)));
  ASSERT_TRUE(pool.start_identified(start_of(2, 60)));
  // The later note goes first: voice 1 closes while voice 0 stays open, which a lookup by key 60
  // could not tell apart.
  ASSERT_TRUE(pool.release_identified(2, false, 0));
  EXPECT_EQ(pool.voice(0).gate(), 1);
  EXPECT_EQ(pool.voice(1).gate(), 0);
  ASSERT_TRUE(pool.release_identified(1, false, 0));
  EXPECT_EQ(pool.voice(0).gate(), 0);
}

// A latched end keeps the gate open until its source's latch goes, and the
// pedal keeps it past that.
TEST(IdentifiedVoices, LatchedEndWaitsForItsSource) {
  Pool pool = pool_of(2);
  ASSERT_TRUE(pool.start_identified(start_of(1, 60)));
  // The latch belongs to source 3, so dropping source 4 below leaves the gate open.
  ASSERT_TRUE(pool.release_identified(1, true, 3));
  pool.release_key_hold(4);
  EXPECT_EQ(pool.voice(0).gate(), 1);
  // The pedal has to be down before source 3 lets go; otherwise the gate would close at that call.
  pool.set_sustain(true);
  pool.release_key_hold(3);
  EXPECT_EQ(pool.voice(0).gate(), 1);
  pool.set_sustain(false);
  EXPECT_EQ(pool.voice(0).gate(), 0);
  // One release in all: the steps that left the gate open asked no release of the voice.
  EXPECT_EQ(pool.voice(0).count(Call::Release), 1u);
}

TEST(IdentifiedVoices, ExpressionReachesTheFirstSoundingVoiceOfTheIdentity) {
  Pool pool = pool_of(3);
  ASSERT_TRUE(pool.start_identified_with_expression(start_of(5, 60), {kNaN, -500.0f, 0.5f, 3.0f}));
  const NoteExpression& e = pool.voice(0).note_expression;
  const Values taken{0.0f, 0.0f, 0.5f, 1.0f};
  for (std::size_t lane = 0; lane < 4; ++lane) {
    EXPECT_EQ(e.note_offset[lane].current(), taken[lane]) << lane;
  }
  // Base values are taken at once, per-note ones glide.
  EXPECT_TRUE(pool.set_identified_base(5, {300.0f, kNaN, -1.0f, 2.0f}));
  const Values base{120.0f, 0.0f, 0.0f, 1.0f};
  for (std::size_t lane = 0; lane < 4; ++lane) {
    EXPECT_EQ(e.note_start[lane].current(), base[lane]) << lane;
    EXPECT_EQ(e.note_start[lane].target(), base[lane]) << lane;
  }
  EXPECT_TRUE(pool.set_identified_expression(5, {1.0f, 0.25f, 0.25f, 0.25f}));
  // Lane 0 started at 0 and nothing is rendered here, so the target is already 1 while the current
  // value has not moved.
  EXPECT_EQ(e.note_offset[0].target(), 1.0f);
  EXPECT_EQ(e.note_offset[0].current(), 0.0f);
  // Unknown or silent identities are refused.
  EXPECT_FALSE(pool.set_identified_base(6, {}));
  EXPECT_FALSE(pool.set_identified_expression(6, {}));
  // Identity 5 was accepted just above, so the refusals below come from the silence alone.
  pool.voice(0).fall_silent();
  EXPECT_FALSE(pool.set_identified_base(5, {}));
  EXPECT_FALSE(pool.set_identified_expression(5, {}));
}

}  // namespace
}  // namespace tambrelo
