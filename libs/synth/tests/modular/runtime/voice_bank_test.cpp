/*
 * Checks how a voice bank treats its two modes, a mono voice with a key stack and a pool of
 * several voices, using voices that count the calls made on them. A test usually sets the scene
 * through mono() or poly(), calls the bank's own method, then reads the voices back. Single-bank
 * tests cover closing notes, key and identity queries, and transport. Two-bank tests cover the
 * twin sync with its undo and the checkpoint copy, which need banks of like mode, voice count and
 * voice tags; the death tests break those conditions one at a time.
 */
#include "tambrelo/synth/modular/runtime/voice_bank.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/realtime_guard.hpp"
#include "support/recording_runtime.hpp"

namespace tambrelo {
namespace {

using test::RecordingVoice;
using Bank = VoiceBank<RecordingVoice>;
using Call = RecordingVoice::Call;
using Flags = std::array<std::uint8_t, kMaxPoolVoices>;

// The tag decides whether two voices count as twins: banks that differ in nothing else fail
// same_topology. The factor is what the bank multiplies a block's frame count and sample rate by
// for this voice.
RecordingVoice voice_tagged(std::uint32_t tag = 0, std::uint64_t factor = 1) {
  RecordingVoice v;
  v.twin_tag = tag;
  v.factor = factor;
  return v;
}

Bank mono_bank(std::uint32_t tag = 0) { return Bank(std::make_unique<Bank::Mono>(voice_tagged(tag), MonoSettings{})); }

// All voices share one tag, so two calls with equal arguments give banks that can serve as twins.
Bank poly_bank(std::size_t voices, std::uint32_t tag = 0) {
  std::vector<RecordingVoice> v;
  for (std::size_t i = 0; i < voices; ++i) v.push_back(voice_tagged(tag));
  return Bank(Bank::Poly(std::move(v), false));
}

// A fading voice is left to fade and a held one closes; holds and the
// pedal go in both modes.
TEST(VoiceBank, AllNotesOffClosesHeldVoicesOnly) {
  Bank mono = mono_bank();
  mono.mono().note_on(60, 0.0f, 0.5f);
  mono.mono().note_on(64, 0.0f, 0.5f);
  mono.mono().set_sustain(1);
  // The fade starts after both keys and the pedal are down, so all_notes_off still has holds to
  // clear while the voice itself must get no gate close.
  mono.mono().voice().start_fading();
  mono.all_notes_off();
  EXPECT_EQ(mono.mono().stack().size(), 0u);
  EXPECT_FALSE(mono.mono().pedal());
  EXPECT_TRUE(mono.mono().voice().fading());
  EXPECT_EQ(mono.mono().voice().count(Call::CloseGate), 0u);

  Bank held = mono_bank();
  held.mono().note_on(60, 0.0f, 0.5f);
  held.all_notes_off();
  EXPECT_EQ(held.mono().voice().gate(), 0);
  EXPECT_EQ(held.mono().voice().count(Call::CloseGate), 1u);

  // The three notes take voices 0, 1 and 2 in order: 0 stays held, 1 fades and 2 is released.
  // Hence one close for voice 0 and none for the others.
  Bank poly = poly_bank(3);
  poly.poly().note_on(60, 0.0f, 0.5f);
  poly.poly().note_on(62, 0.0f, 0.5f);
  poly.poly().note_on(64, 0.0f, 0.5f);
  poly.poly().set_sustain(true);
  poly.poly().voice(1).start_fading();
  poly.poly().voice(2).release();  // gate already closed
  poly.all_notes_off();
  EXPECT_FALSE(poly.poly().pedal());
  EXPECT_EQ(poly.poly().note(0).gated, 0);
  const std::size_t closes[] = {1, 0, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(poly.poly().voice(i).count(Call::CloseGate), closes[i]) << i;
    // Closing a gate begins the release and does not cut the sound, so all three voices still
    // sound here.
    EXPECT_TRUE(poly.poly().voice(i).sounds()) << i;
  }
}

TEST(VoiceBank, KeysAboveTheRangeAreKey127) {
  struct Case {
    std::uint8_t played, asked;
    bool sounding;
  };
  // An asked key of 200 is looked up as 127, so it finds a played 127 but not a played 126.
  // In-range keys must match exactly.
  const Case cases[] = {{127, 200, true}, {127, 127, true}, {126, 200, false}, {60, 60, true}, {60, 61, false}};
  for (const Case& c : cases) {
    Bank mono = mono_bank();
    mono.mono().note_on(c.played, 0.0f, 0.5f);
    EXPECT_EQ(mono.is_key_sounding(c.asked), c.sounding) << int(c.played) << " " << int(c.asked);
    Bank poly = poly_bank(2);
    poly.poly().note_on(c.played, 0.0f, 0.5f);
    EXPECT_EQ(poly.is_key_sounding(c.asked), c.sounding) << int(c.played) << " " << int(c.asked);
  }
  // An identified note is no key note, and a silent voice is no sound.
  Bank poly = poly_bank(2);
  poly.poly().start_note(60, 9, [](RecordingVoice& v) { v.start(60, 0.0f, 0.5f); });
  EXPECT_FALSE(poly.is_key_sounding(60));
  // Voice 0 still sounds the identified note, so this one goes to voice 1. Silencing that voice is
  // enough to end the key, with no note off sent.
  poly.poly().note_on(61, 0.0f, 0.5f);
  poly.poly().voice(1).fall_silent();
  EXPECT_FALSE(poly.is_key_sounding(61));
}

TEST(VoiceBank, TransportCountsInEachVoicesFactor) {
  using Frames = Transport::Frames;
  // All bits set gives the largest count the unsigned frame type can hold.
  const Frames most = ~Frames{0};
  struct Case {
    const char* name;
    Frames frames;
    std::uint64_t factor;
    Frames expected_frames;
    double expected_beats;
  };
  const Frames huge = most / 4 + 1;  // times 4 passes 2^128
  // With factor 4, most / 4 is 2^126 - 1 and scales to 2^128 - 4, which fits. One frame more
  // scales to exactly 2^128, so the voice's count restarts at 0 and the elapsed beats, frames * 90
  // / (60 * 44100) in unscaled block frames, are added to the anchor of 3. Position is thus kept
  // in the beat origin instead of the frame count.
  const Case cases[] = {
      {"zero", 0, 4, 0, 3.0},
      {"plain", 1000, 2, 2000, 3.0},
      {"largest that fits", most / 4, 4, (most / 4) * 4, 3.0},
      {"overflow", huge, 4, 0, 3.0 + static_cast<double>(huge) * 90.0 / (60.0 * 44'100.0)},
      {"factor 1 never overflows", most, 1, most, 3.0},
  };
  for (const Case& c : cases) {
    Transport block;
    block.set_frames(c.frames);
    block.anchor_beat = 3.0;
    block.tempo_bpm = 90.0;
    block.sample_rate = 44'100.0;
    block.running = 0;
    // The second voice has factor 1 and must receive the block's count unchanged, even in the row
    // where the first voice overflows.
    std::vector<RecordingVoice> voices{voice_tagged(0, c.factor), voice_tagged(0, 1)};
    Bank bank(Bank::Poly(std::move(voices), false));
    bank.apply_transport(block);
    const VoiceTransport& t = bank.poly().voice(0).transport();
    EXPECT_TRUE(t.frames == c.expected_frames) << c.name;
    EXPECT_EQ(t.beat_origin, c.expected_beats) << c.name;
    EXPECT_EQ(t.tempo, 90.0) << c.name;
    // The rate scales with the frames, so elapsed time is the same: 1000 frames at 44100 equal
    // 2000 at 88200.
    EXPECT_EQ(t.frame_rate, 44'100.0 * static_cast<double>(c.factor)) << c.name;
    EXPECT_EQ(t.running, 0) << c.name;
    EXPECT_TRUE(bank.poly().voice(1).transport().frames == c.frames) << c.name;
  }
}

// A released note still counts while it sounds, in both modes.
TEST(VoiceBank, IdentifiedNotesCountUntilTheirVoiceFallsSilent) {
  Bank poly = poly_bank(2);
  poly.poly().start_note(60, 77, [](RecordingVoice& v) { v.start(60, 0.0f, 0.5f); });
  EXPECT_TRUE(poly.identified_key_held(77));
  EXPECT_FALSE(poly.identified_key_held(78));
  // The release ends the hold but not the sound, so identity 77 must still be found until the
  // voice falls silent.
  ASSERT_TRUE(poly.poly().release_identified(77, false, 0));
  EXPECT_TRUE(poly.identified_key_held(77));
  poly.poly().voice(0).fall_silent();
  EXPECT_FALSE(poly.identified_key_held(77));

  Bank mono = mono_bank();
  NoteStart start;
  start.identity = 77;
  start.key = 60;
  start.velocity = 0.5f;
  ASSERT_TRUE(mono.mono().start_identified(start, {}));
  EXPECT_TRUE(mono.identified_key_held(77));
  mono.mono().note_off(NoteSelector::of_identity(77), 0, 0);
  // The stack is already empty, so the identity found next can't come from a held key; it lasts as
  // long as the voice sounds.
  EXPECT_EQ(mono.mono().stack().size(), 0u);
  EXPECT_TRUE(mono.identified_key_held(77));
  mono.mono().voice().fall_silent();
  EXPECT_FALSE(mono.identified_key_held(77));
}

TEST(VoiceBank, CurrentNoteBySelector) {
  Bank poly = poly_bank(3);
  poly.poly().note_on(60, 0.0f, 0.5f);
  poly.poly().start_note(62, 5, [](RecordingVoice& v) { v.start(62, 0.0f, 0.5f); });
  poly.poly().note_on(64, 0.0f, 0.5f);
  poly.poly().note_off(64);
  // The latest note is the last one started, even though it is released. Its word is the key, 64,
  // while for an identified note the word is the identity, 5 rather than key 62.
  const auto latest = poly.current_note(VoiceSelector::latest());
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->word, 64u);
  EXPECT_EQ(latest->released, 1);
  EXPECT_EQ(latest->voice, &poly.poly().voice(2));
  const auto identified = poly.current_note(VoiceSelector::identity(5));
  ASSERT_TRUE(identified.has_value());
  EXPECT_EQ(identified->identified, 1);
  EXPECT_EQ(identified->word, 5u);
  EXPECT_EQ(identified->released, 0);
  EXPECT_FALSE(poly.current_note(VoiceSelector::identity(6)).has_value());

  Bank mono = mono_bank();
  EXPECT_FALSE(mono.current_note(VoiceSelector::latest()).has_value());
  mono.mono().note_on(60, 0.0f, 0.5f);
  const auto played = mono.current_note(VoiceSelector::index(0));
  ASSERT_TRUE(played.has_value());
  EXPECT_EQ(played->identified, 0);
  EXPECT_EQ(played->word, 60u);
  EXPECT_EQ(played->mono_playing, 1);
  EXPECT_FALSE(mono.current_note(VoiceSelector::index(1)).has_value());
  // Mono answers to index 0 alone, and key 60 is not mistaken for identity 60.
  EXPECT_FALSE(mono.current_note(VoiceSelector::identity(60)).has_value());
}

// Before a timed staged frame: sounding voices are copied whole, the others
// give only their transport; the undo takes the same path back.
TEST(VoiceBank, ColdTwinTakesSoundingVoicesWhole) {
  for (const bool copy_transport : {false, true}) {
    Bank live = poly_bank(3);
    Bank twin = poly_bank(3);
    ASSERT_TRUE(live.same_topology(twin));
    live.poly().note_on(60, 0.0f, 0.25f);
    live.poly().note_on(62, 0.0f, 0.75f);
    // Voice 1 is silent but has a frame count of its own, so the twin shows whether transport was
    // taken without a whole copy.
    live.poly().voice(1).fall_silent();
    live.poly().voice(1).transport().frames = 4800;
    Flags sounding{};
    test::RealtimeGuard guard;
    live.sync_cold_twin(twin, sounding, copy_transport);
    // The guard covers just the sync and is disarmed before the checks, which may allocate.
    guard.disarm();
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ((std::array{sounding[0], sounding[1], sounding[2]}), (std::array<std::uint8_t, 3>{1, 0, 0}));
    EXPECT_EQ(twin.poly().voice(0).velocity, 0.25f);
    EXPECT_EQ(twin.poly().voice(0).count(Call::CopyState), 1u);
    EXPECT_EQ(twin.poly().voice(1).count(Call::CopyState), 0u);
    // Without copy_transport the twin's silent voice keeps its initial count of 0.
    EXPECT_TRUE(twin.poly().voice(1).transport().frames == (copy_transport ? 4800u : 0u)) << copy_transport;

    // The frame moves the live voices on; the undo brings back what was taken.
    live.poly().voice(0).velocity = 0.5f;
    live.poly().voice(1).transport().frames = 4801;
    // The undo takes the flags the sync filled in and the same copy_transport value. Voice 0
    // returns from 0.5 to 0.25 in both passes; voice 1 goes from 4801 back to 4800 only if its
    // transport was taken.
    live.restore_from_twin(twin, sounding, copy_transport);
    EXPECT_EQ(live.poly().voice(0).velocity, 0.25f);
    EXPECT_TRUE(live.poly().voice(1).transport().frames == (copy_transport ? 4800u : 4801u)) << copy_transport;
  }

  Bank mono = mono_bank();
  Bank mono_twin = mono_bank();
  Flags sounding{};
  mono.mono().voice().transport().frames = 7;
  mono.sync_cold_twin(mono_twin, sounding, true);
  EXPECT_EQ(sounding[0], 0);
  EXPECT_TRUE(mono_twin.mono().voice().transport().frames == 7u);
  // The same flag array is reused, so the second sync must overwrite the 0 left by the first, now
  // that the voice sounds.
  mono.mono().note_on(60, 0.0f, 0.5f);
  mono.sync_cold_twin(mono_twin, sounding, true);
  EXPECT_EQ(sounding[0], 1);
  EXPECT_TRUE(mono_twin.mono().voice().sounds());
}

TEST(VoiceBank, CheckpointCopiesVoicesAndBookkeeping) {
  Bank source = poly_bank(2);
  // One identified and one key note, so both kinds of bookkeeping are compared. Each start
  // advances the counter, hence 2 below.
  source.poly().start_note(61, 9, [](RecordingVoice& v) { v.start(61, 0.0f, 0.5f); });
  source.poly().note_on(60, 0.0f, 0.5f);
  source.poly().set_sustain(true);
  Bank copy = poly_bank(2);
  EXPECT_TRUE(copy.copy_checkpoint(source));
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(copy.poly().key(i), source.poly().key(i));
    EXPECT_EQ(copy.poly().identity(i), source.poly().identity(i));
    EXPECT_EQ(copy.poly().stamp(i), source.poly().stamp(i));
    EXPECT_EQ(copy.poly().note(i), source.poly().note(i));
    EXPECT_EQ(copy.poly().voice(i).sounds(), source.poly().voice(i).sounds());
  }
  EXPECT_EQ(copy.poly().start_counter(), 2u);

  Bank mono = mono_bank();
  mono.mono().note_on(60, 0.0f, 0.5f);
  mono.mono().note_on(64, 0.0f, 0.5f);
  Bank mono_copy = mono_bank();
  // False does not mean that nothing was copied: the fresh bank now holds both keys, with 64 as
  // the current and last one.
  EXPECT_FALSE(mono_copy.copy_checkpoint(mono));
  EXPECT_EQ(mono_copy.mono().stack().size(), 2u);
  EXPECT_TRUE(same_note(mono_copy.mono().current(), NoteSelector::of_key(64)));
  EXPECT_EQ(mono_copy.mono().last_key(), 64);
}

// Mode, voice count and voice tag must all agree; each failing pair differs in one of them.
TEST(VoiceBank, TopologyNeedsOneModeAndTwinVoices) {
  EXPECT_TRUE(mono_bank().same_topology(mono_bank()));
  EXPECT_FALSE(mono_bank().same_topology(mono_bank(1)));
  EXPECT_FALSE(mono_bank().same_topology(poly_bank(1)));
  EXPECT_FALSE(poly_bank(2).same_topology(poly_bank(3)));
  EXPECT_FALSE(poly_bank(2).same_topology(poly_bank(2, 1)));
}

// Each statement runs in a child process and must die with the given message, so the shared flags
// stay untouched in the parent.
TEST(VoiceBankDeathTest, TwinsOfAnotherShapeStop) {
  Flags sounding{};
  EXPECT_DEATH(
      {
        Bank mono = mono_bank();
        Bank poly = poly_bank(1);
        mono.sync_cold_twin(poly, sounding, false);
      },
      "cold frame twins retain one bank topology");
  EXPECT_DEATH(
      {
        Bank live = poly_bank(2);
        Bank twin = poly_bank(3);
        live.sync_cold_twin(twin, sounding, false);
      },
      "cold frame voice counts");
  // The note is needed because a sounding voice is one the sync copies whole; its tag 0 against
  // the twin's 1 then stops the process.
  EXPECT_DEATH(
      {
        Bank live = poly_bank(1);
        Bank twin = poly_bank(1, 1);
        live.poly().note_on(60, 0.0f, 0.5f);
        live.sync_cold_twin(twin, sounding, false);
      },
      "private frame twins retain exact resources");
  // A checkpoint across modes stops the process instead of returning false.
  EXPECT_DEATH(
      {
        Bank copy = mono_bank();
        Bank poly = poly_bank(1);
        copy.copy_checkpoint(poly);
      },
      "checkpoint bank modes must match");
  // No note is played here: the checkpoint refuses a differing tag even on a silent voice.
  EXPECT_DEATH(
      {
        Bank copy = poly_bank(1);
        Bank other = poly_bank(1, 1);
        copy.copy_checkpoint(other);
      },
      "all voices admitted before copying any state");
}

}  // namespace
}  // namespace tambrelo
