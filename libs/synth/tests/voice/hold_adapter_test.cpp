/*
 * Checks how HoldAdapter puts a sustain pedal in front of an instrument that has none of its own.
 * Calls go into the adapter, and the tests read what came out the other side from the inner
 * instrument's call trace. Note-offs and identified ends that arrive with the pedal down are kept
 * in the adapter and delivered at pedal-up, keys first, then identities, then the pedal change
 * itself. Other tests cover the pass-through for instruments that handle sustain, the calls that
 * discard held-back ends, a full identity table and allocation on the note paths.
 */
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/realtime_guard.hpp"
#include "support/scripted_instrument.hpp"
#include "tambrelo/synth/voice/hold_adapter.hpp"

namespace tambrelo {
namespace {

using test::Script;
using test::ScriptedInstrument;

// Takes a plain function pointer, so only lambdas without captures can be passed as the edit.
Script script_of(void (*edit)(Script&)) {
  Script s;
  edit(s);
  return s;
}

// The adapter owns the instrument. The raw pointer is taken before the move and stays usable only
// as long as the adapter keeps that instrument alive.
struct Adapted {
  explicit Adapted(Script script = {}) {
    auto owned = std::make_unique<ScriptedInstrument>(script);
    inner = owned.get();
    adapter = std::make_unique<HoldAdapter>(std::move(owned));
  }
  ScriptedInstrument* inner;
  std::unique_ptr<HoldAdapter> adapter;
};

// Fields not set here keep the defaults of NoteStart.
NoteStart start_of(std::uint64_t identity, float velocity, std::uint8_t key = 60) {
  NoteStart s;
  s.identity = identity;
  s.velocity = velocity;
  s.key = key;
  return s;
}

TEST(HoldAdapter, HeldNoteOffArrivesAtPedalUpBeforeThePedal) {
  Adapted a;
  a.adapter->set_sustain(true);
  a.adapter->note_on(60, 0.0f, 0.8f);
  a.adapter->note_off(60);
  // The note-off is missing from the trace while the pedal is down; key_deferred is the only sign
  // of it.
  EXPECT_EQ(a.inner->trace(), "sustain down, on 60");
  EXPECT_TRUE(a.adapter->key_deferred(60));
  a.adapter->set_sustain(false);
  // The off has to come before the pedal change, so the inner instrument sees the key released
  // while its pedal is still down.
  EXPECT_EQ(a.inner->trace(), "sustain down, on 60, off 60, sustain up");
  EXPECT_FALSE(a.adapter->key_deferred(60));
  EXPECT_FALSE(a.adapter->pedal());
}

TEST(HoldAdapter, PedalUpReleasesKeysInAscendingOrder) {
  Adapted a;
  for (std::uint8_t key : {64, 60, 127, 0}) a.adapter->note_on(key, 0.0f, 0.5f);
  a.adapter->set_sustain(true);
  // Released in an order that is neither ascending nor the order of the presses, so the sorted
  // trace below can come only from the adapter.
  for (std::uint8_t key : {64, 127, 60, 0}) a.adapter->note_off(key);
  a.inner->clear_calls();
  a.adapter->set_sustain(false);
  EXPECT_EQ(a.inner->trace(), "off 0, off 60, off 64, off 127, sustain up");
}

// A key pressed again under the pedal is physically down at pedal-up. If the earlier note-off were
// still delivered then, it would cut the new note, so the inner instrument gets two note-ons with
// no note-off between them.
TEST(HoldAdapter, RepressClearsTheDeferredNoteOff) {
  Adapted a;
  a.adapter->note_on(60, 0.0f, 0.8f);
  a.adapter->set_sustain(true);
  a.adapter->note_off(60);
  a.adapter->note_on(60, 0.0f, 0.7f);
  EXPECT_FALSE(a.adapter->key_deferred(60));
  a.adapter->set_sustain(false);
  EXPECT_EQ(a.inner->trace(), "on 60, sustain down, on 60, sustain up");
  EXPECT_TRUE(a.inner->is_key_sounding(60));
}

// Velocity is judged by its 7-bit value: 0.003 x 127 = 0.381 counts as 0, while 0.004 x 127 =
// 0.508 counts as 1. The float itself is passed on unrounded.
TEST(HoldAdapter, ZeroVelocityByteIsANoteOff) {
  Adapted a;
  a.adapter->note_on(61, 0.0f, 0.8f);
  a.adapter->note_on(61, 0.0f, 0.003f);  // byte 0
  EXPECT_EQ(a.inner->trace(), "on 61, off 61");

  a.inner->clear_calls();
  a.adapter->note_on(62, 0.0f, 0.004f);  // byte 1 starts a note, velocity as received
  ASSERT_EQ(a.inner->calls().size(), 1u);
  EXPECT_EQ(a.inner->calls()[0].velocity, 0.004f);

  // Under the pedal the key is only marked, and released at pedal-up.
  a.inner->clear_calls();
  a.adapter->set_sustain(true);
  // A NaN velocity counts as zero too, so this is a note-off for the key 62 started above.
  a.adapter->note_on(62, 0.0f, std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(a.adapter->key_deferred(62));
  a.adapter->set_sustain(false);
  EXPECT_EQ(a.inner->trace(), "sustain down, off 62, sustain up");
}

// The adapter begins with the pedal up and forwards only changes, so the first call and the two
// repeats leave no trace.
TEST(HoldAdapter, SustainReachesTheInnerInstrumentOncePerChange) {
  Adapted a;
  a.adapter->set_sustain(false);  // already up
  a.adapter->set_sustain(true);
  a.adapter->set_sustain(true);
  a.adapter->set_sustain(false);
  a.adapter->set_sustain(false);
  EXPECT_EQ(a.inner->trace(), "sustain down, sustain up");
}

// Keys are clamped, not masked: 200 with its high bit dropped would be 72.
TEST(HoldAdapter, KeysAbove127AreKey127) {
  Adapted a;
  a.adapter->note_on(200, 0.0f, 0.5f);
  a.adapter->note_off(200);
  EXPECT_EQ(a.inner->trace(), "on 127, off 127");
  a.adapter->set_sustain(true);
  // Key 127 was already released above, yet the note-off is still marked; deferral does not depend
  // on the key sounding.
  a.adapter->note_off(255);
  EXPECT_TRUE(a.adapter->key_deferred(127));
}

TEST(HoldAdapter, AllSoundOffNotesOffAndResetDropWhatWasDeferred) {
  enum class Drop { AllSoundOff, AllNotesOff, Reset };
  for (Drop drop : {Drop::AllSoundOff, Drop::AllNotesOff, Drop::Reset}) {
    // Built anew for each case, so that nothing deferred in one can hide a failure in the next.
    Adapted a(script_of([](Script& s) { s.accepts_identified = true; }));
    a.adapter->note_on(60, 0.0f, 0.8f);
    ASSERT_TRUE(a.adapter->identified_event(IdentifiedEvent::make_start(start_of(9, 0.8f))));
    a.adapter->set_sustain(true);
    a.adapter->note_off(60);
    // Now one key and one identity are both waiting, so each way of dropping them is tested
    // against both tables.
    ASSERT_TRUE(a.adapter->identified_event(IdentifiedEvent::make_end(9)));
    a.inner->clear_calls();
    switch (drop) {
      case Drop::AllSoundOff: a.adapter->all_sound_off(); break;
      case Drop::AllNotesOff: a.adapter->all_notes_off(); break;
      case Drop::Reset: a.adapter->reset(); break;
    }
    EXPECT_FALSE(a.adapter->pedal());
    EXPECT_FALSE(a.adapter->key_deferred(60));
    EXPECT_FALSE(a.adapter->deferred_identities()[0].has_value());
    // The adapter is back to pedal up: a pedal-up now delivers nothing.
    a.adapter->set_sustain(false);
    // The single call is the drop itself. The pedal-up adds none, because the adapter already
    // counts the pedal as up.
    ASSERT_EQ(a.inner->calls().size(), 1u);
    EXPECT_NE(a.inner->calls()[0].slot, test::Slot::NoteOff);
    EXPECT_NE(a.inner->calls()[0].slot, test::Slot::IdentifiedEvent);
  }
}

// When the inner instrument does its own sustain, holding notes back here as well would delay them
// twice. Note-offs therefore pass straight through with the pedal down, and even the repeated
// pedal-down is forwarded.
TEST(HoldAdapter, InnerThatHandlesSustainGetsEveryCallUnchanged) {
  Adapted a(script_of([](Script& s) {
    s.handles_sustain = true;
    s.accepts_identified = true;
  }));
  EXPECT_TRUE(a.adapter->handles_sustain());
  a.adapter->note_on(60, 0.0f, 0.8f);
  a.adapter->set_sustain(true);
  a.adapter->set_sustain(true);
  a.adapter->note_off(60);
  a.adapter->note_on(61, 0.0f, 0.0f);  // still turned into a note-off
  a.adapter->set_sustain(false);
  EXPECT_EQ(a.inner->trace(), "on 60, sustain down, sustain down, off 60, off 61, sustain up");
  EXPECT_FALSE(a.adapter->pedal());

  a.adapter->set_sustain(true);
  ASSERT_TRUE(a.adapter->identified_event(IdentifiedEvent::make_start(start_of(4, 0.9f))));
  EXPECT_TRUE(a.adapter->identified_event(IdentifiedEvent::make_end(4)));
  EXPECT_FALSE(a.inner->identified_key_held(4));  // ended at once, not held back
}

// The answer is read when the adapter is built and then kept. Were it to follow the script, an
// instrument could switch modes with note-offs still waiting in the adapter.
TEST(HoldAdapter, HandlesSustainIsTheAnswerAtConstruction) {
  Adapted a(script_of([](Script& s) { s.handles_sustain = true; }));
  a.inner->script().handles_sustain = false;
  EXPECT_TRUE(a.adapter->handles_sustain());
}

TEST(HoldAdapter, OtherSlotsAreForwarded) {
  WorkModel model{};
  model.counters[0] = 7;
  // The values are set apart from one another so that each query below can be traced back to its
  // own script field.
  Script script;
  script.latency = 12.5f;
  script.work_model = model;
  script.mono = true;
  script.restrike = false;
  script.accepts_identified = true;
  script.accepts_parameters = true;
  Adapted a(script);
  EXPECT_EQ(a.adapter->latency_frames(), 12.5f);
  ASSERT_TRUE(a.adapter->describe().has_value());
  EXPECT_EQ(*a.adapter->describe(), model);
  EXPECT_FALSE(a.adapter->restrike_without_admission());
  EXPECT_TRUE(a.adapter->accepts_identified_notes());
  EXPECT_TRUE(a.adapter->accepts_parameter_events());
  EXPECT_TRUE(a.adapter->is_silent());
  EXPECT_FALSE(a.adapter->mono_voice_active());

  a.adapter->note_on(60, 0.0f, 0.8f);
  EXPECT_TRUE(a.adapter->mono_voice_active());
  EXPECT_TRUE(a.adapter->is_key_sounding(60));
  EXPECT_EQ(a.adapter->active_voice_count(), 1u);
  EXPECT_FALSE(a.adapter->is_silent());
  // The pitch of 200 arrives as 120, so the expression is bounded on its way to the stored value.
  EXPECT_TRUE(a.adapter->set_expression(ChannelExpression{200.0f, 0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(a.inner->expression().pitch, 120.0f);

  a.inner->clear_calls();
  std::array<float, 64> left{}, right{};
  a.adapter->sync_transport(Transport{});
  a.adapter->apply_event(InstrumentEvent::make(InstrumentEventKind::Fm, 1.0f));
  a.adapter->render(left, right);
  EXPECT_EQ(a.inner->trace(), "transport, event 3, render 64");
  // The sample comes from the inner instrument, which shows that the caller's own buffers were
  // filled.
  EXPECT_EQ(left[0], 0.25f);
  EXPECT_EQ(a.adapter->as_staged(), nullptr);
  EXPECT_EQ(a.adapter->performance_settings(), nullptr);
  EXPECT_FALSE(a.adapter->admit_staged_storage());
}

// ---- identified notes -------------------------------------------------------

TEST(HoldAdapter, IdentifiedEndWaitsForPedalUpAfterTheKeys) {
  Adapted a(script_of([](Script& s) { s.accepts_identified = true; }));
  ASSERT_TRUE(a.adapter->identified_event(IdentifiedEvent::make_start(start_of(7, 0.8f))));
  a.adapter->note_on(64, 0.0f, 0.8f);
  a.adapter->set_sustain(true);
  EXPECT_TRUE(a.adapter->identified_event(IdentifiedEvent::make_end(7)));
  // A repeated end is accepted but takes no second entry, as the empty slot 1 below confirms.
  EXPECT_TRUE(a.adapter->identified_event(IdentifiedEvent::make_end(7)));  // already waiting
  a.adapter->note_off(64);
  EXPECT_TRUE(a.inner->identified_key_held(7));
  ASSERT_TRUE(a.adapter->deferred_identities()[0].has_value());
  EXPECT_FALSE(a.adapter->deferred_identities()[1].has_value());

  a.inner->clear_calls();
  a.adapter->set_sustain(false);
  // Key 64 was released after identity 7 ended, but goes out first: keys come before identities
  // whatever the order of arrival.
  EXPECT_EQ(a.inner->trace(), "off 64, identified 7, sustain up");
  EXPECT_FALSE(a.inner->identified_key_held(7));
}

// The identity counterpart of a key pressed again: the restart must empty the waiting entry, or
// pedal-up would end the new note.
TEST(HoldAdapter, IdentifiedRestartCancelsItsWaitingEnd) {
  Adapted a(script_of([](Script& s) { s.accepts_identified = true; }));
  ASSERT_TRUE(a.adapter->identified_event(IdentifiedEvent::make_start(start_of(7, 0.8f))));
  a.adapter->set_sustain(true);
  ASSERT_TRUE(a.adapter->identified_event(IdentifiedEvent::make_end(7)));
  ASSERT_TRUE(a.adapter->identified_event(IdentifiedEvent::make_start(start_of(7, 0.6f))));
  EXPECT_FALSE(a.adapter->deferred_identities()[0].has_value());
  a.inner->clear_calls();
  a.adapter->set_sustain(false);
  EXPECT_EQ(a.inner->trace(), "sustain up");
}

// Velocity 0.001 x 127 = 0.127 also counts as zero, so the start is treated as an end for its
// identity. Whether it is accepted then depends on the inner instrument holding that identity.
TEST(HoldAdapter, IdentifiedZeroVelocityStartIsAnEnd) {
  Adapted a(script_of([](Script& s) { s.accepts_identified = true; }));
  ASSERT_TRUE(a.adapter->identified_event(IdentifiedEvent::make_start(start_of(3, 0.8f))));
  a.adapter->set_sustain(true);
  // Held by the inner instrument: held back as an end.
  EXPECT_TRUE(a.adapter->identified_event(IdentifiedEvent::make_start(start_of(3, 0.0f))));
  EXPECT_TRUE(a.inner->identified_key_held(3));
  // Nothing held under that identity: refused, and nothing is passed on.
  a.inner->clear_calls();
  EXPECT_FALSE(a.adapter->identified_event(IdentifiedEvent::make_start(start_of(99, 0.001f))));
  EXPECT_TRUE(a.inner->calls().empty());
  a.adapter->set_sustain(false);
  EXPECT_FALSE(a.inner->identified_key_held(3));

  // Pedal up: the start goes on as an end right away.
  ASSERT_TRUE(a.adapter->identified_event(IdentifiedEvent::make_start(start_of(5, 0.8f))));
  // A start that carries expression follows the same zero-velocity rule.
  EXPECT_TRUE(a.adapter->identified_event(IdentifiedEvent::make_start_with_expression(start_of(5, 0.0f), {})));
  EXPECT_FALSE(a.inner->identified_key_held(5));
}

TEST(HoldAdapter, IdentifiedEventsRefusedByTheInnerInstrument) {
  Adapted a;  // accepts no identified notes
  EXPECT_FALSE(a.adapter->identified_event(IdentifiedEvent::make_start(start_of(1, 0.8f))));
  a.adapter->set_sustain(true);
  // An end for an identity the inner instrument does not hold is refused even under the pedal, and
  // takes up no room in the table.
  EXPECT_FALSE(a.adapter->identified_event(IdentifiedEvent::make_end(1)));
  EXPECT_FALSE(a.adapter->deferred_identities()[0].has_value());
}

// Holds any number of identities (up to 128), for filling the adapter's table.
class IdentityHolder final : public Instrument {
 public:
  // Public so that a test can clear a flag directly, as though the note had died away by itself.
  std::array<bool, 128> held{};
  std::vector<std::uint64_t> ended;

  // Reserved up front so that recording an end in the noexcept event handler does not have to
  // allocate.
  IdentityHolder() { ended.reserve(256); }
  bool accepts_identified_notes() const noexcept override { return true; }
  // Identities from 128 up are refused. An end is recorded even when its identity is not held, so
  // a duplicate delivery would show up in `ended`.
  bool identified_event(const IdentifiedEvent& event) noexcept override {
    const std::uint64_t id = event.identity();
    if (id >= held.size()) return false;
    if (event.is_start()) {
      held[id] = true;
    } else if (event.is_end()) {
      held[id] = false;
      ended.push_back(id);
    }
    return true;
  }
  bool identified_key_held(std::uint64_t id) const noexcept override { return id < held.size() && held[id]; }
  void note_on(std::uint8_t, float, float) noexcept override {}
  void note_off(std::uint8_t) noexcept override {}
  void all_notes_off() noexcept override {}
  void all_sound_off() noexcept override {}
  void apply_event(const InstrumentEvent&) noexcept override {}
  void render(std::span<float>, std::span<float>) noexcept override {}
  bool is_silent() const noexcept override { return true; }
  std::uint64_t active_voice_count() const noexcept override { return 0; }
  bool is_key_sounding(std::uint8_t) const noexcept override { return false; }
  void reset() noexcept override {}
};

TEST(HoldAdapter, FullIdentityTableMakesRoomOrEndsTheNoteAtOnce) {
  auto owned = std::make_unique<IdentityHolder>();
  IdentityHolder* inner = owned.get();
  HoldAdapter adapter(std::move(owned));
  // Two more notes than the 64 entries: identity 64 will need a freed entry, and 65 will find
  // none.
  for (std::uint64_t id = 0; id < 66; ++id) {
    ASSERT_TRUE(adapter.identified_event(IdentifiedEvent::make_start(start_of(id, 0.8f))));
  }
  adapter.set_sustain(true);
  // Fills the table in order, so entry n holds identity n.
  for (std::uint64_t id = 0; id < 64; ++id) ASSERT_TRUE(adapter.identified_event(IdentifiedEvent::make_end(id)));
  EXPECT_TRUE(inner->ended.empty());

  // Identity 5 stopped sounding inside the instrument: its entry makes room.
  inner->held[5] = false;
  // The adapter can learn that 5 is gone only by asking identified_key_held. The stale entry is
  // reused in place, which puts 64 at index 5.
  EXPECT_TRUE(adapter.identified_event(IdentifiedEvent::make_end(64)));
  EXPECT_EQ(adapter.deferred_identities()[5], 64u);
  EXPECT_TRUE(inner->ended.empty());

  // All 64 still held: the end goes through now instead of being lost.
  EXPECT_TRUE(adapter.identified_event(IdentifiedEvent::make_end(65)));
  EXPECT_EQ(inner->ended, std::vector<std::uint64_t>{65});

  // Pedal-up ends the rest in entry order.
  adapter.set_sustain(false);
  // One immediate end plus 64 from the table gives 65. The order is 65, 0 to 4, 64 from entry 5,
  // then 6 to 63, so 64 stands at index 6 and 63 comes last.
  ASSERT_EQ(inner->ended.size(), 65u);
  EXPECT_EQ(inner->ended[1], 0u);
  EXPECT_EQ(inner->ended[6], 64u);
  EXPECT_EQ(inner->ended[64], 63u);
}

TEST(HoldAdapter, NothingAllocatesOnTheNotePaths) {
  Adapted a(script_of([](Script& s) { s.accepts_identified = true; }));
  // Created after the adapter and instrument, whose construction allocates.
  test::RealtimeGuard guard;
  a.adapter->identified_event(IdentifiedEvent::make_start(start_of(2, 0.8f)));
  a.adapter->set_sustain(true);
  // With the pedal down, each note-off is deferred, so the pedal-up below has to deliver all 128
  // keys and the identity in one call.
  for (std::uint8_t key = 0; key < 128; ++key) {
    a.adapter->note_on(key, 0.0f, 0.5f);
    a.adapter->note_off(key);
  }
  a.adapter->identified_event(IdentifiedEvent::make_end(2));
  a.adapter->set_sustain(false);
  a.adapter->all_sound_off();
  a.adapter->reset();
  // Disarmed before the expectation, so that the test framework's own allocations are not counted.
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
}

}  // namespace
}  // namespace tambrelo
