/*
 * Checks how a mono voice picks the one note to play from a stack of held notes, using a fake
 * voice that logs each start and each gate close. Notes come in by key or by identity, the stack
 * selects by priority, and the pick reaches the fake as a start with flags or as a close. Most
 * behaviour is written as short scripts whose log is compared as text; the other tests read the
 * stack, the settings and the expression directly. The fake renders nothing, so glides never
 * advance and a voice sounds until a test clears its flag.
 */
#include "tambrelo/synth/voice/mono_voice.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/realtime_guard.hpp"

namespace tambrelo {
namespace {

// A voice that records what the mono voice asks of it, in a fixed log.
struct FakeVoice {
  struct Call {
    enum class Kind : std::uint8_t { Start, Close } kind = Kind::Start;
    MonoNote note;
    std::uint32_t flags = 0;
  };
  // A fixed array, so that logging does not allocate while the realtime guard is armed. Each start
  // or close takes one of the 512 slots, so a long test has to set count back to 0 in between.
  std::array<Call, 512> calls{};
  std::size_t count = 0;
  MonoSettings glide;
  // Counts the calls and not the changes, so a refused setting can be told from one that was sent
  // again.
  int glide_changes = 0;
  // Kept apart from the gate: a start sets both, but a close clears the gate alone, as in a
  // release tail.
  bool sounding = false;
  std::uint8_t gate_byte = 0;
  bool fade = false;
  NoteExpression expr{48000.0};

  bool sounds() const { return sounding; }
  std::uint8_t gate() const { return gate_byte; }
  bool fading() const { return fade; }
  void close_gate() {
    gate_byte = 0;  // the envelope releases; the voice still sounds
    calls[count++] = {Call::Kind::Close, {}, 0};
  }
  void start_mono_note(const MonoNote& note, std::uint32_t flags) {
    sounding = true;
    gate_byte = 1;
    calls[count++] = {Call::Kind::Start, note, flags};
  }
  void set_glide(const MonoSettings& s) {
    glide = s;
    ++glide_changes;
  }
  NoteExpression& expression() { return expr; }

  // "on 60, on 64 legato keep, off".
  std::string log() const {
    // Builds the text from the first count entries, so resetting count empties the log without
    // touching the array.
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      const Call& c = calls[i];
      if (!out.empty()) out += ", ";
      if (c.kind == Call::Kind::Close) {
        out += "off";
        continue;
      }
      out += "on " + std::to_string(c.note.key);
      if (c.note.tag == MonoNoteTag::Identified) out += " identified";
      if ((c.flags & kMonoStartLegato) != 0) out += " legato";
      // Overlap is printed only when legato is not set, so a start carrying both flags reads as
      // "legato" alone.
      if ((c.flags & kMonoStartOverlap) != 0 && (c.flags & kMonoStartLegato) == 0) out += " overlap";
      if ((c.flags & kMonoStartKeepVelocity) != 0) out += " keep";
    }
    return out;
  }
};

using Mono = MonoVoice<FakeVoice>;

// Glide is off, so the scripts depend on priority and legato alone. Priority 0 picks the last
// played note, 1 the highest key and 2 the lowest.
MonoSettings mono(std::uint8_t priority, std::uint8_t legato = 1) {
  return MonoSettings{kGlideLawOff, 24.0f, 36.0f, legato, 0, 1, priority};
}

NoteStart identified(std::uint64_t identity, std::uint8_t key, float velocity = 0.8f) {
  return NoteStart{{}, identity, 0.0f, velocity, key};
}

// Each case runs a script on a new mono voice and compares the whole log, so an extra call to the
// voice fails as surely as a missing one.
TEST(MonoVoice, Scripts) {
  constexpr std::uint8_t C = 60, E = 64;
  const auto key = [](std::uint8_t k) { return NoteSelector::of_key(k); };
  struct Case {
    const char* name;
    MonoSettings settings;
    std::function<void(Mono&)> script;
    const char* log;
  } cases[] = {
      {"last played: releasing E returns legato to C", mono(0),
       [&](Mono& m) {
         m.note_on(C, 0, 0.8f);
         m.note_on(E, 0, 0.8f);
         m.note_off(key(E), 0, 0);
       },
       "on 60, on 64 legato keep, on 60 legato keep"},
      {"last played, legato off", mono(0, 0),
       [&](Mono& m) {
         m.note_on(C, 0, 0.8f);
         m.note_on(E, 0, 0.8f);
         m.note_off(key(E), 0, 0);
       },
       "on 60, on 64 overlap, on 60 overlap"},
      {"highest key: C only enters the stack", mono(1),
       [&](Mono& m) {
         m.note_on(E, 0, 0.8f);
         m.note_on(C, 0, 0.8f);
         // C made no call when it was pressed, as 60 is below the sounding 64. Its first start
         // comes here, once E has left.
         m.note_off(key(E), 0, 0);
       },
       "on 64, on 60 legato keep"},
      {"lowest key ties go to the later entry", mono(2),
       [&](Mono& m) {
         m.note_on(C, 0, 0.8f);
         // Both entries have key 60, so neither is lower; the later one wins and the identified
         // note takes over the voice.
         EXPECT_TRUE(m.start_identified(identified(7, C), {}));
       },
       "on 60, on 60 identified legato keep"},
      {"velocity 0.003 releases", mono(0),
       [&](Mono& m) {
         m.note_on(C, 0, 0.8f);
         m.note_on(C, 0, 0.003f);
       },
       "on 60, off"},
      {"velocity 0.004 plays", mono(0), [&](Mono& m) { m.note_on(C, 0, 0.004f); }, "on 60"},
      {"re-pressing the sounding key restarts it legato", mono(0),
       [&](Mono& m) {
         m.note_on(C, 0, 0.8f);
         m.note_on(C, 0, 0.8f);
       },
       "on 60, on 60 legato keep"},
      {"the pedal keeps the released note gated", mono(0),
       [&](Mono& m) {
         m.set_sustain(1);
         m.note_on(C, 0, 0.8f);
         // The note-off counts as taken although the gate stays open. The "off" in the log comes
         // from the pedal going up.
         EXPECT_TRUE(m.note_off(key(C), 0, 0));
         EXPECT_EQ(m.voice().gate(), 1);
         m.set_sustain(1);  // unchanged: nothing
         m.set_sustain(0);
       },
       "on 60, off"},
      {"released notes under the pedal stay candidates", mono(0),
       [&](Mono& m) {
         m.set_sustain(1);
         m.note_on(C, 0, 0.8f);
         m.note_off(key(C), 0, 0);
         m.note_on(E, 0, 0.8f);     // C, kept, still overlaps
         m.note_off(key(E), 0, 0);  // none held: among all, E is still the last played
         // Both notes were already released, so they leave together and the voice gets a single
         // "off", with no return to C.
         m.set_sustain(0);
       },
       "on 60, on 64 legato keep, off"},
      {"with none held, every kept note is a candidate", mono(0),
       [&](Mono& m) {
         m.note_on(C, 0, 0.8f);
         m.set_sustain(1);
         m.note_on(E, 0, 0.8f);
         m.note_off(key(E), 0, 0);  // C is held
         m.note_off(key(C), 0, 0);  // none held: E, the last played of the kept notes
         m.set_sustain(0);
       },
       "on 60, on 64 legato keep, on 60 legato keep, on 64 legato keep, off"},
      {"a held note is picked over released ones", mono(1),
       [&](Mono& m) {
         m.set_sustain(1);
         m.note_on(E, 0, 0.8f);
         m.note_on(C, 0, 0.8f);
         m.note_off(key(E), 0, 0);  // E kept by the pedal, but C is the one held
       },
       "on 64, on 60 legato keep"},
      {"a latched identified note waits for its latch", mono(0),
       [&](Mono& m) {
         m.start_identified(identified(3, E), {});
         // The note-off is latched by source 9, so it is accepted at once but closes the gate only
         // when that source lets go.
         EXPECT_TRUE(m.note_off(NoteSelector::of_identity(3), 1, 9));
         m.release_latch(8);  // another source
         m.release_latch(9);
       },
       "on 64 identified, off"},
      {"an unknown identity is no note-off", mono(0),
       [&](Mono& m) { EXPECT_FALSE(m.note_off(NoteSelector::of_identity(99), 0, 0)); }, ""},
      {"a repeated identified start is ignored", mono(0),
       [&](Mono& m) {
         EXPECT_TRUE(m.start_identified(identified(4, C), {}));
         // Key E differs from the sounding C, but identity 4 is already in use, so nothing is
         // logged.
         EXPECT_FALSE(m.start_identified(identified(4, E), {}));
       },
       "on 60 identified"},
      {"an identified start of velocity 0 ends the identity", mono(0),
       [&](Mono& m) {
         m.start_identified(identified(4, C), {});
         EXPECT_TRUE(m.start_identified(identified(4, C, 0.0f), {}));
       },
       "on 60 identified, off"},
  };
  for (const Case& c : cases) {
    Mono m(FakeVoice{}, c.settings);
    c.script(m);
    EXPECT_EQ(m.voice().log(), c.log) << c.name;
  }
}

TEST(MonoVoice, NoteLimits) {
  Mono m(FakeVoice{}, mono(0));
  // All share key 10 and differ only in identity, so each keeps an entry of its own.
  for (std::uint64_t id = 0; id < 64; ++id) ASSERT_TRUE(m.start_identified(identified(id, 10), {}));
  // The stack still has room here, 64 of 192 entries, so this refusal comes from a separate limit
  // on identified notes.
  EXPECT_FALSE(m.start_identified(identified(64, 10), {})) << "a 65th identified note";
  for (int k = 0; k < 128; ++k) m.note_on(static_cast<std::uint8_t>(k), 0, 0.5f);
  EXPECT_EQ(m.stack().size(), 192u) << "key notes are still taken";
  const std::size_t calls = m.voice().count;
  EXPECT_FALSE(m.start_identified(identified(65, 10), {})) << "the 193rd note";
  // A refused start must not reach the voice either.
  EXPECT_EQ(m.voice().count, calls);
  // Key 200 is clamped to 127, which is already held. Its old entry goes and the new one is put on
  // top, so the size stays at 192.
  m.note_on(200, 0, 0.5f);  // key 127 again: its old entry leaves first
  EXPECT_EQ(m.stack().size(), 192u);
  EXPECT_EQ(m.stack().entries().back().note.key, 127);

  HeldNoteStack stack;
  const MonoNote note{MonoNoteTag::Key, {}, 0.0f, 0.5f, 60};
  // The bare stack takes 192 identities, so the limit of 64 belongs to the mono voice and not to
  // the stack. Entries are told apart by their selector; the note itself is the same each time.
  for (std::uint64_t id = 0; id < 192; ++id) ASSERT_TRUE(stack.push(note, NoteSelector::of_identity(id), {}));
  EXPECT_FALSE(stack.push(note, NoteSelector::of_identity(192), {}));
  EXPECT_TRUE(stack.push(note, NoteSelector::of_identity(5), {})) << "the same note moves to the top";
  EXPECT_EQ(stack.entries().back().selector.identity, 5u);
}

TEST(MonoVoice, SettingsAreCheckedBeforeTheyChangeAnything) {
  const MonoSettings bad{kGlideLawLinear, -1.0f, 36.0f, 0, 1, 0, 2};
  Mono m(FakeVoice{}, mono(1));
  EXPECT_FALSE(m.set_settings(bad));
  EXPECT_EQ(m.settings(), mono(1));
  // The one call was made by the constructor; the refused settings sent none.
  EXPECT_EQ(m.voice().glide_changes, 1);
  EXPECT_TRUE(m.set_settings(mono(2)));
  EXPECT_EQ(m.voice().glide, mono(2));
  EXPECT_FALSE(m.set_settings(MonoSettings{kGlideLawExponential, 0.001f, 100.0f, 1, 0, 1, 0}));
  EXPECT_FALSE(m.set_settings(MonoSettings::polyphonic()));

  // Built with invalid settings: law 0 with the default options, times kept.
  const Mono fixed(FakeVoice{}, bad);
  // The options 0, 1, 0, 2 are replaced by 1, 0, 1, 0 and the law by off, while the time of -1
  // stays as given.
  EXPECT_EQ(fixed.settings(), (MonoSettings{kGlideLawOff, -1.0f, 36.0f, 1, 0, 1, 0}));
  // The voice is handed the corrected settings, not the ones passed in.
  EXPECT_EQ(fixed.voice().glide, fixed.settings());
  EXPECT_EQ(fixed.current().kind, NoteSelector::Kind::None);
  EXPECT_FALSE(fixed.pedal());
  EXPECT_EQ(fixed.last_key(), 0);
}

TEST(MonoVoice, IdentifiedExpression) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  Mono m(FakeVoice{}, mono(0));
  ASSERT_TRUE(m.start_identified(NoteStart{{kNan, 300.0f, -1.0f, 2.0f}, 5, 0.0f, 0.8f, 70}, {0.5f, 0.5f, 0.5f, 9}));
  // Non-finite values become 0; the first is clamped to +-120, the others to 0..1.
  EXPECT_EQ(m.voice().calls[0].note.base_expression, (std::array<float, 4>{0, 1, 0, 1}));
  // The per-note values are limited in the same way, so 9 becomes 1. They are kept in the stack
  // entry, while the base travels with the logged start.
  EXPECT_EQ(m.stack().entries()[0].expression, (std::array<float, 4>{0.5f, 0.5f, 0.5f, 1}));
  // The pick's per-note expression reached the voice as a start (at once).
  EXPECT_EQ(m.voice().expr.note_offset[3].current(), 1.0);

  ASSERT_TRUE(m.set_identified_base(5, {300.0f, kNan, -1.0f, 2.0f}));
  const std::array<double, 4> stored{120, 0, 0, 1};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(m.voice().expr.note_start[i].current(), stored[i]) << "unsmoothed";
    EXPECT_EQ(m.voice().expr.note_start[i].target(), stored[i]);
  }
  ASSERT_TRUE(m.set_identified_expression(5, {0.0f, 0.25f, 0.0f, 0.0f}));
  EXPECT_EQ(m.voice().expr.note_offset[1].target(), 0.25);
  // The start set this lane to 0.5 at once. The later change to 0.25 moves only the target, since
  // nothing here advances the glide.
  EXPECT_EQ(m.voice().expr.note_offset[1].current(), 0.5) << "smoothed";
  EXPECT_FALSE(m.set_identified_base(6, {}));
  EXPECT_FALSE(m.set_identified_expression(6, {}));
  // Ended but still sounding: the current note still takes its base.
  m.note_off(NoteSelector::of_identity(5), 0, 0);
  EXPECT_TRUE(m.set_identified_base(5, {1.0f, 0.0f, 0.0f, 0.0f}));
  // The fake does not fall silent by itself, so the test clears the flag. From then on the
  // identity is refused.
  m.voice().sounding = false;
  EXPECT_FALSE(m.set_identified_base(5, {1.0f, 0.0f, 0.0f, 0.0f}));
}

TEST(MonoVoice, ClearingForgetsTheNotes) {
  Mono m(FakeVoice{}, mono(0));
  m.set_sustain(1);
  m.note_on(60, 0, 1.0f);
  // With false the stack and the pedal are cleared but the current note is still known; true
  // forgets that as well.
  m.clear_notes(false);
  EXPECT_EQ(m.stack().size(), 0u);
  EXPECT_FALSE(m.pedal());
  EXPECT_EQ(m.current().kind, NoteSelector::Kind::Key);
  m.clear_notes(true);
  EXPECT_EQ(m.current().kind, NoteSelector::Kind::None);
}

TEST(MonoVoice, NothingAllocates) {
  Mono m(FakeVoice{}, mono(1));
  // Armed after construction, so only the note calls are measured.
  test::RealtimeGuard guard;
  for (int round = 0; round < 4; ++round) {
    for (int k = 40; k < 80; ++k) m.note_on(static_cast<std::uint8_t>(k), 0, 0.7f);
    m.start_identified(identified(1, 50), {0.1f, 0.2f, 0.3f, 0.4f});
    m.set_identified_expression(1, {0.2f, 0.2f, 0.2f, 0.2f});
    m.set_sustain(1);
    // Only the even keys are released. The odd ones stay held, so the next round presses both held
    // and released keys again.
    for (int k = 40; k < 80; k += 2) m.note_off(NoteSelector::of_key(static_cast<std::uint8_t>(k)), 0, 0);
    m.set_sustain(0);
    m.release_latch(0);
    // Empties the log, so four rounds do not run past its fixed array.
    m.voice().count = 0;
  }
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
}

TEST(HeldNoteStackDeathTest, AnEmptySlotInsideTheOccupiedRangeStops) {
  // Only a broken record reaches this: a copy whose entry was overwritten.
  HeldNoteStack stack;
  stack.push(MonoNote{MonoNoteTag::Key, {}, 0, 1, 60}, NoteSelector::of_key(60), {});
  stack.push(MonoNote{MonoNoteTag::Key, {}, 0, 1, 62}, NoteSelector::of_key(62), {});
  // The entry is blanked in place and the stack still counts two, so the selection meets an empty
  // slot within its range and has to stop with a message containing "occupied".
  stack.entries()[0].note.tag = MonoNoteTag::Empty;
  EXPECT_DEATH(stack.select(0), "occupied");
}

}  // namespace
}  // namespace tambrelo
