/*
 * Drives a voice pool with a voice whose state the test controls, and checks which voice each note
 * takes, when a voice is released and what the pool records about it. The pool chooses by start
 * stamp and by idle, releasing or held state. The voice counts its starts and releases, so a steal
 * or a doubled release shows up even when its state looks unchanged. Releasing leaves a voice
 * active until finish() is called, so tests must end a sound explicitly before expecting an idle
 * voice. Later tests cover allocation, storage sizes, constructor checks and the calls that visit
 * the whole pool.
 */
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/realtime_guard.hpp"
#include "tambrelo/synth/voice/voice_pool.hpp"

namespace tambrelo {
namespace {

// A voice that is idle, held or releasing, and only leaves the active state
// when the test says its sound has ended.
struct TestVoice {
  enum class State { Idle, Held, Releasing };
  State state = State::Idle;
  std::uint8_t key = 0;
  float cents = 0.0f;
  float velocity = 0.0f;
  int starts = 0;
  int releases = 0;

  // True while releasing as well as while held, so a voice in its release still counts as
  // sounding.
  bool active() const noexcept { return state != State::Idle; }
  bool releasing() const noexcept { return state == State::Releasing; }
  bool held() const noexcept { return state == State::Held; }
  void start(std::uint8_t k, float c, float v) noexcept {
    // Works from any state: a stolen or retriggered voice goes straight back to Held, and only the
    // counter shows that it was restarted.
    state = State::Held;
    key = k;
    cents = c;
    velocity = v;
    ++starts;
  }
  // Does not check the current state. A second release of the same voice still raises the counter,
  // which is how the tests catch double releases.
  void release() noexcept {
    state = State::Releasing;
    ++releases;
  }
  // Keeps the key and both counters, so they can still be read after the sound has ended.
  void finish() noexcept { state = State::Idle; }
};
static_assert(PoolVoice<TestVoice>);

using Pool = VoicePool<TestVoice>;

// All voices begin idle with zero counts. By default the flag is off, so a repeated key takes over
// the voice it already has.
Pool make_pool(std::size_t voices, bool no_same_key_reuse = false) {
  return Pool(std::vector<TestVoice>(voices), no_same_key_reuse);
}

// The voice a note-on took: the one whose start count went up.
int note_on(Pool& pool, std::uint8_t key) {
  // The start counts are copied first because a stolen or retriggered voice is active both before
  // and after, so comparing states would not reveal it.
  std::vector<int> before;
  for (const TestVoice& v : pool.voices()) before.push_back(v.starts);
  pool.note_on(key, 0.0f, 0.8f);
  for (std::size_t i = 0; i < pool.size(); ++i) {
    if (pool.voice(i).starts != before[i]) return static_cast<int>(i);
  }
  // Reached when no voice started, as in a pool without voices.
  return -1;
}

// Starts a note that carries an identity. The pool picks the voice and the callback starts it, so
// the index comes from the pool directly and no counts need comparing. The result is empty if the
// pool has no voice to give.
std::optional<std::size_t> start_identified(Pool& pool, std::uint64_t id, std::uint8_t key) {
  return pool.start_note(key, id, [&](TestVoice& v) { v.start(key, 0.0f, 0.8f); });
}

TEST(VoicePool, TakesIdleVoicesInOrderThenStealsTheOldest) {
  Pool pool = make_pool(4);
  EXPECT_EQ(note_on(pool, 60), 0);
  EXPECT_EQ(note_on(pool, 62), 1);
  EXPECT_EQ(note_on(pool, 64), 2);
  EXPECT_EQ(note_on(pool, 65), 3);
  // Stamps begin at 1, which leaves 0 to mark a voice that has not been started yet.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(pool.stamp(i), i + 1);
  // All held: the smallest stamp goes.
  EXPECT_EQ(note_on(pool, 67), 0);
  // The pool keeps its own key per voice beside the one the voice stores, and a steal must update
  // both.
  EXPECT_EQ(pool.key(0), 67);
  EXPECT_EQ(pool.voice(0).key, 67);
  EXPECT_EQ(pool.stamp(0), 5u);
  // Voice 0 now has stamp 5, so stamp 2 on voice 1 is the smallest.
  EXPECT_EQ(note_on(pool, 69), 1);
  EXPECT_EQ(pool.start_counter(), 6u);
}

TEST(VoicePool, PrefersIdleThenReleasingThenOldest) {
  Pool pool = make_pool(4);
  // Keys 60, 62, 64 and 65 land on voices 0 to 3 with stamps 1 to 4.
  for (std::uint8_t key : {60, 62, 64, 65}) note_on(pool, key);
  // A releasing voice goes before an older held one.
  pool.note_off(64);
  // Voice 2 has stamp 3 and voice 0 has the older stamp 1, but voice 0 is still held.
  EXPECT_EQ(note_on(pool, 70), 2);
  // Two releasing voices: the older one.
  pool.note_off(65);
  // Released in the opposite order to their starts. Voice 1 (stamp 2) still goes before voice 3
  // (stamp 4), so age is counted from the start of the note and not from its release.
  pool.note_off(62);
  EXPECT_EQ(note_on(pool, 71), 1);
  // An idle voice goes before any releasing one, even a younger idle one.
  pool.voice(3).finish();
  // Voice 0 is now releasing with stamp 1 and voice 3 is idle with stamp 4, so state outranks age.
  pool.note_off(60);
  EXPECT_EQ(note_on(pool, 72), 3);
  EXPECT_EQ(note_on(pool, 73), 0) << "then the releasing voice";
  // All four are held again, with stamps 8, 6, 5 and 7 for voices 0 to 3, so voice 2 is the
  // oldest.
  EXPECT_EQ(note_on(pool, 74), 2) << "then the oldest held voice";
}

TEST(VoicePool, IdleVoicesByStampNeverUsedFirst) {
  Pool pool = make_pool(3);
  note_on(pool, 60);
  note_on(pool, 61);
  // Finished in the reverse of their start order, so a pool that ordered idle voices by when they
  // ended would pick voice 1 before voice 0.
  pool.voice(1).finish();
  pool.voice(0).finish();
  // Voice 2 was never used (stamp 0), then voice 0 (stamp 1), then voice 1.
  EXPECT_EQ(note_on(pool, 62), 2);
  EXPECT_EQ(note_on(pool, 63), 0);
  EXPECT_EQ(note_on(pool, 64), 1);
}

TEST(VoicePool, SameKeyReuseFollowsThePoolFlag) {
  // With the flag off the second note on key 60 restarts voice 0; with it on the note takes the
  // next idle voice, 1.
  struct Case {
    bool no_same_key_reuse;
    int second_voice;
  } cases[] = {{false, 0}, {true, 1}};
  for (const Case& c : cases) {
    Pool pool = make_pool(4, c.no_same_key_reuse);
    EXPECT_EQ(note_on(pool, 60), 0);
    EXPECT_EQ(note_on(pool, 60), c.second_voice) << c.no_same_key_reuse;
    EXPECT_EQ(pool.no_same_key_reuse(), c.no_same_key_reuse);
  }
  // A releasing voice of the key is taken over too, before any idle voice.
  Pool pool = make_pool(4);
  // Three voices that were never used are free here, yet the key's own releasing voice is
  // restarted.
  note_on(pool, 60);
  pool.note_off(60);
  EXPECT_EQ(note_on(pool, 60), 0);
  EXPECT_EQ(pool.voice(0).starts, 2);
}

TEST(VoicePool, IdentifiedNotesNeverShareAKeyVoice) {
  Pool pool = make_pool(2);
  note_on(pool, 60);
  EXPECT_EQ(start_identified(pool, 7, 60), 1u) << "does not take over the key's voice";
  EXPECT_EQ(pool.identity(1), 7u);
  // Restarting voice 0 gives it stamp 3, while voice 1 keeps stamp 2. The last step of this test
  // depends on that.
  EXPECT_EQ(note_on(pool, 60), 0) << "a key note reuses only the key voice without identity";
  EXPECT_EQ(pool.voice(1).starts, 1);
  // The identified voice is not the key's: note-off and the key query skip it.
  pool.note_off(60);
  EXPECT_TRUE(pool.voice(1).held());
  // With voice 0 idle, the only voice sounding at key 60 is the identified one, which the key
  // query does not count.
  pool.voice(0).finish();
  EXPECT_FALSE(pool.is_key_sounding(60));
  // A key note-on on a voice that carried an identity clears it.
  pool.voice(1).finish();
  EXPECT_EQ(note_on(pool, 61), 1) << "the older idle voice";
  EXPECT_FALSE(pool.identity(1).has_value());
}

TEST(VoicePool, NoteOffReleasesTheNewestHeldVoiceOfTheKey) {
  // Reuse must be off here, or the second note on key 60 would restart voice 0 and there would be
  // only one voice to release.
  Pool pool = make_pool(4, /*no_same_key_reuse=*/true);
  note_on(pool, 60);
  note_on(pool, 60);
  note_on(pool, 62);
  pool.note_off(60);
  EXPECT_TRUE(pool.voice(0).held());
  EXPECT_TRUE(pool.voice(1).releasing());
  // The record's fields are, in order, gated, held_by_key and holding_key. The note-off clears the
  // gate of voice 1 (stamp 2) and leaves voice 0 (stamp 1) gated.
  EXPECT_EQ(pool.note(1), (NoteRecord{0, 0, 0}));
  EXPECT_EQ(pool.note(0).gated, 1);
  // The releasing voice is no longer a candidate: the next one goes.
  pool.note_off(60);
  EXPECT_TRUE(pool.voice(0).releasing());
  // Still one: the second note-off went to voice 0 and did not release voice 1 again.
  EXPECT_EQ(pool.voice(1).releases, 1);
  pool.note_off(60);  // nothing left to release
  pool.note_off(99);
  // Two note-offs found a voice and two did not, so the total stays at two and voice 2, on key 62,
  // is untouched.
  EXPECT_EQ(pool.voice(0).releases + pool.voice(1).releases + pool.voice(2).releases, 2);
}

TEST(VoicePool, ReleaseKeyReleasesEveryVoiceOfTheKey) {
  Pool pool = make_pool(4, true);
  note_on(pool, 60);
  note_on(pool, 60);
  note_on(pool, 60);
  note_on(pool, 62);
  pool.note_off(60);  // voice 2 already releasing: released once only
  pool.release_key(60);
  // Voices 0 and 1 are released by release_key and voice 2 by the earlier note-off; each count
  // must be exactly one.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(pool.voice(i).releasing()) << i;
    EXPECT_EQ(pool.voice(i).releases, 1) << i;
    EXPECT_EQ(pool.note(i).gated, 0) << i;
  }
  EXPECT_TRUE(pool.voice(3).held());
}

TEST(VoicePool, PoolPedalHoldsReleasedNotes) {
  Pool pool = make_pool(4);
  note_on(pool, 60);
  note_on(pool, 62);
  pool.set_sustain(true);
  EXPECT_TRUE(pool.pedal());
  pool.note_off(60);
  // The note-off takes effect in the record at once; the pedal only delays the release of the
  // voice itself.
  EXPECT_EQ(pool.note(0).gated, 0);
  EXPECT_TRUE(pool.voice(0).held()) << "keeps sounding under the pedal";
  pool.release_key(62);  // the piano's path obeys the pool pedal as well
  EXPECT_TRUE(pool.voice(1).held());
  note_on(pool, 64);       // still held by its key
  pool.set_sustain(true);  // no change, nothing happens
  EXPECT_EQ(pool.voice(0).releases, 0);
  // Lifting the pedal releases the voices that nothing else holds: 0 and 1 have lost their gate,
  // while voice 2 is still gated.
  pool.set_sustain(false);
  EXPECT_TRUE(pool.voice(0).releasing());
  EXPECT_TRUE(pool.voice(1).releasing());
  EXPECT_TRUE(pool.voice(2).held());
  pool.set_sustain(false);
  EXPECT_EQ(pool.voice(0).releases, 1);
}

TEST(VoicePool, IdentityEndingWhileItsKeyIsDown) {
  // Run with the pedal up and down, since the pedal decides whether losing the last hold releases
  // the voice at once or later.
  for (bool pedal : {false, true}) {
    Pool pool = make_pool(4);
    ASSERT_EQ(start_identified(pool, 41, 60), 0u);
    ASSERT_EQ(start_identified(pool, 42, 62), 1u);
    if (pedal) pool.set_sustain(true);
    // The hold passes from the identity to the key: gated drops to 0 while held_by_key becomes 1
    // with holding_key 60, so the voice is not released yet.
    EXPECT_TRUE(pool.release_identified(41, /*held_by_key=*/true, 60));
    EXPECT_EQ(pool.note(0), (NoteRecord{0, 1, 60}));
    EXPECT_TRUE(pool.voice(0).held()) << "the key keeps it sounding";
    pool.release_key_hold(62);  // another key: nothing
    EXPECT_EQ(pool.note(0).held_by_key, 1);
    pool.release_key_hold(60);
    EXPECT_EQ(pool.note(0).held_by_key, 0);
    // Without the pedal nothing holds the voice any more and it releases here; with the pedal down
    // it waits for set_sustain(false).
    EXPECT_EQ(pool.voice(0).releasing(), !pedal);
    if (pedal) {
      pool.set_sustain(false);
      EXPECT_TRUE(pool.voice(0).releasing());
      EXPECT_TRUE(pool.voice(1).held()) << "still gated by its identity";
    }
    // One release on either path, so the key hold and the pedal do not both release it.
    EXPECT_EQ(pool.voice(0).releases, 1);
  }
}

TEST(VoicePool, ReleaseIdentified) {
  Pool pool = make_pool(4);
  start_identified(pool, 5, 60);
  start_identified(pool, 6, 61);
  EXPECT_FALSE(pool.release_identified(99, false, 0)) << "unknown identity";
  EXPECT_TRUE(pool.release_identified(5, false, 0));
  EXPECT_TRUE(pool.voice(0).releasing());
  EXPECT_EQ(pool.note(0), (NoteRecord{0, 0, 0}));
  // Already releasing: answered, nothing changes.
  EXPECT_TRUE(pool.release_identified(5, true, 70));
  EXPECT_EQ(pool.note(0), (NoteRecord{0, 0, 0}));
  EXPECT_EQ(pool.voice(0).releases, 1);
  // An identity whose voice has gone idle is not found.
  pool.voice(0).finish();
  EXPECT_FALSE(pool.release_identified(5, false, 0));
  // Under the pedal the record is cleared but the voice keeps sounding.
  pool.set_sustain(true);
  // The call still reports that the identity was found, although the release itself waits for the
  // pedal.
  EXPECT_TRUE(pool.release_identified(6, false, 0));
  EXPECT_TRUE(pool.voice(1).held());
  pool.set_sustain(false);
  EXPECT_TRUE(pool.voice(1).releasing());
}

TEST(VoicePool, FindVoice) {
  Pool pool = make_pool(4);
  note_on(pool, 60);
  start_identified(pool, 77, 64);
  note_on(pool, 67);
  // Three starts gave stamps 1, 2 and 3, so the latest is voice 2.
  auto latest = pool.find_voice(VoiceSelector::latest());
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->index, 2);
  EXPECT_EQ(latest->key, 67);
  // The result points at the pool's own voice, not at a copy.
  EXPECT_EQ(latest->voice, &pool.voice(2));
  EXPECT_EQ(latest->released, 0);
  auto by_identity = pool.find_voice(VoiceSelector::identity(77));
  ASSERT_TRUE(by_identity);
  EXPECT_EQ(by_identity->index, 1);
  EXPECT_EQ(by_identity->identity, 77u);
  pool.release_identified(77, false, 0);
  // Being released does not hide a voice; only going idle does, as the next check shows.
  EXPECT_EQ(pool.find_voice(VoiceSelector::index(1))->released, 1);
  EXPECT_FALSE(pool.find_voice(VoiceSelector::index(3))) << "idle";
  EXPECT_FALSE(pool.find_voice(VoiceSelector::index(4))) << "out of range";
  // The largest 64-bit index must be rejected as it stands and not wrap round to a valid one.
  EXPECT_FALSE(pool.find_voice(VoiceSelector::index(std::numeric_limits<std::uint64_t>::max())));
  EXPECT_FALSE(pool.find_voice(VoiceSelector::identity(78)));
  // Equal stamps (after a clear, voices still sounding): the higher index.
  pool.clear();
  EXPECT_EQ(pool.find_voice(VoiceSelector::latest())->index, 2);
  pool.voice(2).finish();
  // Voice 1 is releasing but still active, so it is the highest candidate left.
  EXPECT_EQ(pool.find_voice(VoiceSelector::latest())->index, 1);
  EXPECT_FALSE(make_pool(2).find_voice(VoiceSelector::latest()));
}

TEST(VoicePool, ReleaseAllAndClear) {
  Pool pool = make_pool(4);
  note_on(pool, 60);
  start_identified(pool, 9, 61);
  note_on(pool, 62);
  pool.note_off(62);
  // The pedal is put down first to show that release_all does not let it hold the voices back, and
  // that it lifts the pedal too.
  pool.set_sustain(true);
  pool.release_all();
  EXPECT_FALSE(pool.pedal());
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(pool.voice(i).releasing()) << i;
    EXPECT_EQ(pool.voice(i).releases, 1) << i << ": a releasing voice is not released again";
    EXPECT_EQ(pool.note(i), NoteRecord{}) << i;
  }
  // The idle voice must not be sent a release.
  EXPECT_EQ(pool.voice(3).releases, 0);

  pool.set_sustain(true);
  pool.clear();
  EXPECT_EQ(pool.start_counter(), 0u);
  EXPECT_FALSE(pool.pedal());
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(pool.key(i), 0);
    EXPECT_EQ(pool.stamp(i), 0u);
    EXPECT_FALSE(pool.identity(i).has_value());
  }
  for (TestVoice& v : pool.voices()) v.finish();  // the instrument resets its voices
  // With every stamp back at 0 and every voice idle, the tie goes to the lowest index, and stamps
  // start again at 1.
  EXPECT_EQ(note_on(pool, 64), 0);
  EXPECT_EQ(pool.stamp(0), 1u);
}

TEST(VoicePool, KeyQueriesAndCounts) {
  Pool pool = make_pool(4);
  EXPECT_FALSE(pool.any_active());
  note_on(pool, 60);
  note_on(pool, 61);
  pool.note_off(61);
  EXPECT_TRUE(pool.is_key_sounding(60));
  EXPECT_TRUE(pool.is_key_sounding(61)) << "a releasing voice still sounds";
  EXPECT_FALSE(pool.is_key_sounding(62));
  // The count includes voice 1, which is releasing.
  EXPECT_EQ(pool.active_count(), 2u);
  EXPECT_TRUE(pool.any_active());
  pool.voice(1).finish();
  EXPECT_FALSE(pool.is_key_sounding(61));
  EXPECT_EQ(pool.active_count(), 1u);
}

TEST(VoicePool, EmptyPoolIgnoresEverything) {
  Pool pool = make_pool(0);
  EXPECT_TRUE(pool.empty());
  EXPECT_FALSE(pool.choose_voice(60, true));
  pool.note_on(60, 0.0f, 1.0f);
  // A note that finds no voice must not use up a stamp.
  EXPECT_EQ(pool.start_counter(), 0u);
  EXPECT_FALSE(start_identified(pool, 1, 60));
  pool.note_off(60);
  pool.release_key(60);
  pool.release_key_hold(60);
  EXPECT_FALSE(pool.release_identified(1, false, 60));
  pool.set_sustain(true);
  pool.set_sustain(false);
  pool.release_all();
  EXPECT_FALSE(pool.is_key_sounding(60));
  EXPECT_FALSE(pool.find_voice(VoiceSelector::latest()));
  EXPECT_EQ(pool.active_count(), 0u);
}

TEST(VoicePool, NoteOnPassesTheNoteToTheVoice) {
  Pool pool = make_pool(2);
  pool.note_on(61, -12.5f, 0.25f);
  EXPECT_EQ(pool.voice(0).key, 61);
  // Both -12.5 and 0.25 are exact in binary, so exact comparison is sound.
  EXPECT_EQ(pool.voice(0).cents, -12.5f);
  EXPECT_EQ(pool.voice(0).velocity, 0.25f);
  EXPECT_EQ(pool.note(0), (NoteRecord{1, 0, 0}));
}

// Note records keep holding_key across a restart (only gated and held_by_key
// are set by a start).
TEST(VoicePool, StartKeepsTheHoldingKey) {
  Pool pool = make_pool(1);
  start_identified(pool, 3, 60);
  // Leaves the record at {0, 1, 60}. The restart on key 65 then sets gated to 1 and held_by_key to
  // 0, and the old 60 stays in holding_key.
  pool.release_identified(3, true, 60);
  pool.voice(0).finish();
  note_on(pool, 65);
  EXPECT_EQ(pool.note(0), (NoteRecord{1, 0, 60}));
}

// The pool allocates only when it is built.
TEST(VoicePool, NoteHandlingAllocatesNothing) {
  Pool pool = make_pool(64);
  Pool forbidding = make_pool(64, true);
  // Created after both pools, so the allocations made to build them are not counted.
  test::RealtimeGuard guard;
  for (int round = 0; round < 4; ++round) {
    for (int k = 0; k < 128; ++k) {
      const auto key = static_cast<std::uint8_t>(k);
      pool.note_on(key, 0.0f, 0.5f);  // steals from the 65th note on
      forbidding.note_on(key, 0.0f, 0.5f);
      if (k % 3 == 0) pool.note_off(key);
      if (k % 5 == 0) forbidding.release_key(key);
    }
    pool.set_sustain(true);
    // More identities than the 64 voices, so this loop steals too. Even ids pass their hold to the
    // key and odd ones do not, and the pedal is down, so every way of holding a voice is used.
    for (std::uint64_t id = 1; id <= 80; ++id) {
      start_identified(pool, id, static_cast<std::uint8_t>(id));
      pool.release_identified(id, id % 2 == 0, static_cast<std::uint8_t>(id));
    }
    // Ends the key holds left by the even ids while the pedal still keeps those voices sounding.
    for (int k = 0; k < 128; ++k) pool.release_key_hold(static_cast<std::uint8_t>(k));
    pool.set_sustain(false);
    pool.find_voice(VoiceSelector::latest());
    pool.find_voice(VoiceSelector::identity(40));
    pool.is_key_sounding(60);
    pool.release_all();
    forbidding.release_all();
    pool.clear();
  }
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
}

TEST(VoicePool, StorageSizeCountsTheFiveArrays) {
  // One entry per voice in each array: the voice, a one-byte key, an optional identity, a stamp
  // and a note record.
  const std::uint64_t per_voice =
      sizeof(TestVoice) + 1 + sizeof(std::optional<std::uint64_t>) + sizeof(std::uint64_t) + sizeof(NoteRecord);
  auto size = Pool::storage_size(Pool::layout_for(16));
  ASSERT_TRUE(size);
  // The second number counts allocations, one for each of the five arrays.
  EXPECT_EQ(*size, (StorageSize{16 * per_voice, 5}));
  EXPECT_EQ(make_pool(16).layout().voices.count, 16u);
  EXPECT_EQ(Pool::storage_size(make_pool(16).layout()), size);
  auto empty = Pool::storage_size(Pool::layout_for(0));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (StorageSize{0, 0}));
  // Only the arrays that hold bytes count an allocation.
  VoicePoolLayout partial{{2, 100}, {0, 1}, {0, 16}, {2, 8}, {0, 3}};
  // 2 × 100 + 2 × 8 = 216 bytes. The three arrays with a count of 0 add neither bytes nor an
  // allocation.
  EXPECT_EQ(voice_pool_storage_size(partial), (StorageSize{216, 2}));

  // The two cases overflow at different steps. In the second each product fits, but (2^63 − 1) +
  // (2^63 − 1) + 4 = 2^64 + 2 does not fit in 64 bits.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Overflow {
    VoicePoolLayout layout;
  } overflows[] = {
      {Pool::layout_for(max / 2)},                             // an array's bytes
      {{{max / 2, 1}, {max / 2, 1}, {4, 1}, {0, 8}, {0, 3}}},  // the sum
  };
  for (const Overflow& o : overflows) {
    auto result = voice_pool_storage_size(o.layout);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), LayoutError::CapacityOverflow);
  }
}

TEST(VoicePoolDeathTest, BrokenShapesStop) {
  // The third argument is the planned voice count; 5 disagrees with the four voices handed over.
  EXPECT_DEATH(Pool(std::vector<TestVoice>(4), false, 5), "voice pool matches its storage plan");
  EXPECT_DEATH(make_pool(65), "voice pool holds at most 64 voices");
}

// The whole-pool visits reach every voice (render only the active ones).
struct VisitedVoice : TestVoice {
  NoteExpression note_expression;
  int settings_seen = 0;
  int resets = 0;
  int renders = 0;
  float gain = 0.0f;

  NoteExpression& expression() noexcept { return note_expression; }
  void apply_settings(int value) noexcept { settings_seen = value; }
  void apply_envelope_settings(const VoiceEnvelopeSettings& s) noexcept { gain = s.voice_gain; }
  void reset() noexcept { ++resets; }
  void render(std::span<float> left, std::span<float> right) noexcept {
    // Adds to the buffer instead of overwriting it, so the first sample ends up as the number of
    // voices rendered.
    ++renders;
    left[0] += 1.0f;
    right[0] += 1.0f;
  }
};

TEST(VoicePool, WholePoolVisits) {
  VoicePool<VisitedVoice> pool(std::vector<VisitedVoice>(3), false);
  pool.note_on(60, 0.0f, 1.0f);
  pool.note_on(61, 0.0f, 1.0f);
  // Releases the voice directly, without the pool. It stays active, so it must still be rendered.
  pool.voice(1).release();
  pool.set_expression({1.0f, 0.5f, 0.0f, 0.0f});
  pool.apply_settings(7);
  pool.apply_envelope_settings({AdsrSettings{}, 0.5f, 1.0f});
  std::array<float, 4> left{}, right{};
  pool.render_voices(left, right);
  pool.reset_voices();
  // Voice 2 was never started, yet settings, expression and reset must reach it as well.
  for (const VisitedVoice& v : pool.voices()) {
    EXPECT_EQ(v.note_expression.channel[1], 0.5f);
    EXPECT_EQ(v.note_expression.lanes[0].target(), 1.0);
    EXPECT_EQ(v.settings_seen, 7);
    EXPECT_EQ(v.gain, 0.5f);
    EXPECT_EQ(v.resets, 1);
  }
  EXPECT_EQ(left[0], 2.0f) << "the two active voices render, the idle one does not";
  EXPECT_EQ(right[0], 2.0f);
  EXPECT_EQ(pool.voice(2).renders, 0);
}

}  // namespace
}  // namespace tambrelo
