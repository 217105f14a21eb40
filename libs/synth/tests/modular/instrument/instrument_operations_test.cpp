/*
 * Calls the modular instrument's operations directly, with no engine around it, and checks both
 * its own state and the calls its recording voices logged. Tests on the fixture run over a mono
 * bank and over a pool, and branch on GetParam() where the two must differ; the plain tests use
 * pool patches and open their own settings scope. Most follow one path: build from a patch, play
 * notes, perhaps render, then inspect through voice_of, calls or the bank. The last groups cover
 * staged storage, whose twin copies the owner's state when it is made, and the absence of
 * allocations on the audio path.
 */
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/modular_instrument_fixture.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/synth/voice/hold_adapter.hpp"

namespace tambrelo {
namespace {

using test::RecordingInstrument;
using test::RecordingVoice;
using Call = RecordingVoice::Call;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The voice that plays a key, or none.
const RecordingVoice* voice_of(const RecordingInstrument& instrument, std::uint8_t key) {
  // A voice counts as long as it sounds, even with its gate closed, so tests can look at a key
  // after its release. In a pool the lowest-numbered match is returned.
  const auto& bank = instrument.bank();
  if (bank.is_mono()) {
    const RecordingVoice& v = bank.mono().voice();
    // The one voice matches just the key it plays now, so a key that a later note replaced gives
    // null.
    return v.sounds() && v.key == key ? &v : nullptr;
  }
  for (const RecordingVoice& v : bank.poly().voices()) {
    if (v.sounds() && v.key == key) return &v;
  }
  return nullptr;
}

// Goes through for_each_voice, which serves both kinds of bank, and includes voices that are idle.
std::size_t calls(const RecordingInstrument& instrument, Call call) {
  std::size_t n = 0;
  instrument.bank().for_each_voice([&](const RecordingVoice& v) { n += v.count(call); });
  return n;
}

class InstrumentOperations : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter: a mono bank rather than a pool.
  SharedBlock<ModularProgram> patch() const { return GetParam() ? test::mono_patch() : test::two_constants_patch(); }
  test::RecordingSettingsScope settings_;
};

INSTANTIATE_TEST_SUITE_P(Banks, InstrumentOperations, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Mono" : "Poly"; });

TEST_P(InstrumentOperations, VelocityByteZeroReleasesTheKey) {
  struct Case {
    float velocity;
    bool starts;
  };
  // The border lies between 0.003 and 0.004, so a velocity above zero can still end up as byte
  // zero. NaN is treated as zero as well.
  const Case cases[] = {{0.003f, false}, {0.004f, true}, {0.0f, false}, {kNaN, false}, {1.0f, true}};
  for (const Case& c : cases) {
    // A fresh instrument for each case, so that a released or retaken voice does not carry over.
    RecordingInstrument instrument = test::recording_instrument(patch());
    instrument.note_on(60, 0.0f, 0.5f);
    ASSERT_NE(voice_of(instrument, 60), nullptr);
    instrument.note_on(60, 0.0f, c.velocity);
    const RecordingVoice* voice = voice_of(instrument, 60);
    // Found in the release cases too: the note-off closes the gate, but the voice goes on
    // sounding.
    ASSERT_NE(voice, nullptr) << c.velocity;
    // A zero byte is a note-off of the key; a start retakes it.
    EXPECT_EQ(voice->gate() == 1, c.starts) << c.velocity;
    // A mono retake of the held key is legato and keeps the first velocity.
    if (c.starts && !GetParam()) {
      EXPECT_EQ(voice->velocity, c.velocity);
    }
  }
}

TEST_P(InstrumentOperations, KeysAbove127PlayAndReleaseKey127) {
  RecordingInstrument instrument = test::recording_instrument(patch());
  instrument.note_on(200, 0.0f, 0.5f);
  const RecordingVoice* voice = voice_of(instrument, 127);
  ASSERT_NE(voice, nullptr);
  // 200 is limited to 127, not masked, which would have given key 72. Queries and note-offs apply
  // the same limit, so 255 releases this note.
  EXPECT_TRUE(instrument.is_key_sounding(200));
  EXPECT_TRUE(instrument.is_key_sounding(127));
  instrument.note_off(255);
  EXPECT_EQ(voice->gate(), 0);
}

TEST_P(InstrumentOperations, UnmappedKeysAreIgnored) {
  std::array<double, kTuningKeys> table = equal_temperament(440.0);
  // Both zero and a negative frequency leave a key unmapped.
  table[60] = 0.0;
  table[61] = -3.0;
  test::ProgramBuilder builder = test::two_constants_builder();
  builder.tuning(table, 440.0);
  if (GetParam()) builder.mono(MonoSettings{kGlideLawOff});
  RecordingInstrument instrument = test::recording_instrument(builder.build().value());
  instrument.note_on(60, 0.0f, 0.5f);
  instrument.note_on(61, 0.0f, 0.5f);
  EXPECT_TRUE(instrument.is_silent());
  // The two kinds of start are added up so that one check suits either bank.
  EXPECT_EQ(calls(instrument, Call::Start) + calls(instrument, Call::StartMono), 0u);
  // A mapped neighbour still plays, so the silence above comes from the table and not from the
  // patch.
  instrument.note_on(62, 0.0f, 0.5f);
  EXPECT_NE(voice_of(instrument, 62), nullptr);
}

TEST_P(InstrumentOperations, ExpressionIsSanitisedStoredAndGivenToTheVoices) {
  struct Case {
    ChannelExpression given;
    ChannelExpression stored;
  };
  // Pitch is held to its own range, here from -500 up to -120, and NaN becomes 0. The other three
  // are held to 0..1, so 2 becomes 1 and -1 becomes 0.
  const Case cases[] = {
      {{kNaN, 2.0f, -1.0f, 0.5f}, {0.0f, 1.0f, 0.0f, 0.5f}},
      {{-500.0f, 0.0f, 0.0f, 0.0f}, {-120.0f, 0.0f, 0.0f, 0.0f}},
      {{12.5f, 0.25f, 0.5f, 0.75f}, {12.5f, 0.25f, 0.5f, 0.75f}},
  };
  for (const Case& c : cases) {
    RecordingInstrument instrument = test::recording_instrument(patch());
    EXPECT_TRUE(instrument.set_expression(c.given));
    EXPECT_EQ(instrument.channel_expression(), c.stored);
    // No note has been started, so this shows that idle voices receive the expression too.
    instrument.bank().for_each_voice([&](RecordingVoice& v) {
      EXPECT_EQ(v.expression().channel,
                (NoteExpression::Values{c.stored.pitch, c.stored.pressure, c.stored.modulation, c.stored.timbre}));
    });
  }
}

TEST(InstrumentLatency, RateClassAndOutputDelay) {
  struct Case {
    std::uint8_t rate_class;
    std::uint8_t delay_mode;
    std::uint32_t ticks;
    float frames;
  };
  // Without a delay mode the 640 ticks add nothing, and rate class 1 alone costs 19 frames. With
  // mode 1, 64 ticks bring that to 20.
  const Case cases[] = {
      {0, kNoOutputDelay, 0, 0.0f}, {1, kNoOutputDelay, 640, 19.0f}, {2, 0, 64, 25.0f}, {1, 1, 64, 20.0f}};
  test::RecordingSettingsScope settings;
  for (const Case& c : cases) {
    const auto patch =
        test::two_constants_builder().oversampling(c.rate_class).output_delay(c.delay_mode, c.ticks).build().value();
    EXPECT_EQ(test::recording_instrument(patch).latency_frames(), c.frames) << int{c.rate_class};
  }
}

// Each sounding voice renders the shorter length into both buffers; silent
// voices are not called; the transport moves by that length.
TEST(InstrumentRender, ShorterBufferSetsTheFramesOfEveryVoice) {
  test::RecordingSettingsScope settings;
  RecordingInstrument instrument = test::recording_instrument(test::two_constants_patch());
  instrument.note_on(60, 0.0f, 0.5f);
  instrument.note_on(64, 0.0f, 0.25f);
  // The left buffer is the longer one, so the right one decides: 96 frames.
  std::vector<float> left(128, 0.0f);
  std::vector<float> right(96, 0.0f);
  instrument.render(left, right);
  std::size_t rendered = 0;
  for (const RecordingVoice& v : instrument.bank().poly().voices()) {
    if (!v.sounds()) {
      EXPECT_EQ(v.count(Call::Render), 0u);
      continue;
    }
    ++rendered;
    ASSERT_EQ(v.count(Call::Render), 1u);
    // The render must be the last call logged, with the shorter length as its frame count.
    EXPECT_EQ(v.entries().back().frames, 96u);
  }
  EXPECT_EQ(rendered, 2u);
  // The last frame rendered holds both voices, 0.5 + 0.25 = 0.75; the next one on the left lies
  // beyond the shorter length and keeps its zero.
  EXPECT_EQ(left[95], 0.75f);
  EXPECT_EQ(left[96], 0.0f);
  EXPECT_EQ(right[95], 0.75f);
  EXPECT_EQ(instrument.transport().frames(), 96u);
}

// A patch with a musical clock gives its voices the block's transport, at
// their own oversampled rate, before they render; others leave it alone.
TEST(InstrumentTransport, ATimedPatchGivesItsVoicesTheTransport) {
  test::RecordingSettingsScope settings;
  test::ProgramBuilder builder = test::two_constants_builder();
  // The clock's six outputs take signals 2 to 7 after those of the two constants, hence eight
  // signals in all.
  builder.node(3, NodeKind::MusicalClock{}).outputs(NodeId{3}, 2, 6).signals(8).oversampling(1);
  const auto timed_patch = builder.build();
  ASSERT_TRUE(timed_patch.has_value()) << timed_patch.error();
  for (const bool timed : {true, false}) {
    // Both patches have the same oversampling, so the clock node is what sets them apart.
    RecordingInstrument instrument = test::recording_instrument(
        timed ? *timed_patch : test::two_constants_builder().oversampling(1).build().value());
    EXPECT_EQ(instrument.timed(), timed);
    Transport record;
    record.set_frames(1'000);
    record.anchor_beat = 3.0;
    // Given before the block is rendered, since the voices get their transport during render.
    instrument.sync_transport(record);
    instrument.note_on(60, 0.0f, 0.5f);
    std::vector<float> left(32), right(32);
    instrument.render(left, right);
    const RecordingVoice& voice = instrument.bank().poly().voice(0);
    // Rate class 1 doubles the rate, so frame 1,000 at 48,000 becomes frame 2,000 at 96,000. That
    // is the position at the start of the block, before the 32 frames are added. The untimed voice
    // keeps its defaults.
    EXPECT_EQ(voice.transport().frames, timed ? 2'000u : 0u) << timed;
    EXPECT_EQ(voice.transport().frame_rate, timed ? 96'000.0 : 48'000.0) << timed;
    EXPECT_EQ(voice.transport().beat_origin, timed ? 3.0 : 0.0) << timed;
    // The instrument's own transport advances with or without a clock: 1,000 + 32.
    EXPECT_EQ(instrument.transport().frames(), 1'032u);
  }
}

TEST(InstrumentTransport, ARecordAtAnotherRateIsRebasedIntoBeats) {
  test::RecordingSettingsScope settings;
  RecordingInstrument instrument = test::recording_instrument(test::two_constants_patch());
  Transport record;
  // 44,100 frames at 44,100 Hz are one second, or two beats at 120 bpm. The elapsed time moves
  // into the anchor beat, the frame count restarts at 0, and the instrument keeps its own rate.
  record.set_frames(44'100);
  record.tempo_bpm = 120.0;
  record.sample_rate = 44'100.0;
  instrument.sync_transport(record);
  EXPECT_EQ(instrument.transport().frames(), 0u);
  EXPECT_EQ(instrument.transport().anchor_beat, 2.0);
  EXPECT_EQ(instrument.transport().sample_rate, 48'000.0);
  // At the instrument's own rate the record is taken as it is.
  record.sample_rate = 48'000.0;
  instrument.sync_transport(record);
  EXPECT_EQ(instrument.transport(), record);
}

TEST_P(InstrumentOperations, AfterAllSoundOffANoteOffFindsNothing) {
  RecordingInstrument instrument = test::recording_instrument(patch());
  // The pedal is down first, so that the sound-off has a hold to clear besides the key.
  instrument.set_sustain(true);
  instrument.note_on(60, 0.0f, 0.5f);
  instrument.all_sound_off();
  const RecordingVoice* voice = voice_of(instrument, 60);
  ASSERT_NE(voice, nullptr);
  EXPECT_EQ(voice->gate(), 0);
  // The voice is not cut at once: its gate is closed and it fades out, so it still counts as
  // sounding.
  EXPECT_TRUE(voice->fading());
  // A baseline, as the sound-off may itself have logged one of these calls. The note-off and
  // pedal-up that follow must add none, because the key and the hold are already forgotten.
  const std::size_t before = calls(instrument, Call::Release) + calls(instrument, Call::CloseGate);
  instrument.note_off(60);
  instrument.set_sustain(false);
  EXPECT_EQ(calls(instrument, Call::Release) + calls(instrument, Call::CloseGate), before);
  // The pedal was lifted with the holds.
  if (GetParam()) {
    EXPECT_FALSE(instrument.bank().mono().pedal());
    // The stack of held keys is empty too, so no earlier key can come back on a later release.
    EXPECT_EQ(instrument.bank().mono().stack().size(), 0u);
  } else {
    EXPECT_FALSE(instrument.bank().poly().pedal());
  }
}

TEST_P(InstrumentOperations, SustainHoldsNoteOffsUntilPedalUp) {
  RecordingInstrument instrument = test::recording_instrument(patch());
  EXPECT_TRUE(instrument.handles_sustain());
  instrument.set_sustain(true);
  instrument.note_on(60, 0.0f, 0.5f);
  instrument.note_off(60);
  // The key is up, but the pedal keeps the gate open; lifting the pedal then closes it.
  EXPECT_EQ(voice_of(instrument, 60)->gate(), 1);
  instrument.set_sustain(false);
  EXPECT_EQ(voice_of(instrument, 60)->gate(), 0);
}

TEST_P(InstrumentOperations, ResetReturnsToTheBuiltState) {
  RecordingInstrument instrument = test::recording_instrument(patch());
  instrument.note_on(60, 0.0f, 0.5f);
  std::vector<float> left(64), right(64);
  // Moves the transport off zero, so that reset has something to undo there as well.
  instrument.render(left, right);
  instrument.reset();
  EXPECT_TRUE(instrument.is_silent());
  EXPECT_EQ(instrument.transport(), Transport{});
  // One reset for each voice of the bank, whether it played or not.
  EXPECT_EQ(calls(instrument, Call::Reset), instrument.bank().voice_count());
  if (GetParam()) {
    EXPECT_EQ(instrument.bank().mono().current().kind, NoteSelector::Kind::None);
  } else {
    // The counter that numbers note starts goes back to zero too, as in a newly built pool.
    EXPECT_EQ(instrument.bank().poly().start_counter(), 0u);
  }
}

TEST_P(InstrumentOperations, CountsAndQueries) {
  RecordingInstrument instrument = test::recording_instrument(patch());
  EXPECT_TRUE(instrument.is_silent());
  EXPECT_EQ(instrument.active_voice_count(), 0u);
  EXPECT_FALSE(instrument.mono_voice_active());
  instrument.note_on(60, 0.0f, 0.5f);
  instrument.note_on(62, 0.0f, 0.5f);
  EXPECT_FALSE(instrument.is_silent());
  // On the mono bank key 62 takes the voice over from key 60: one active voice, and key 60 no
  // longer sounds. The pool gives each key its own.
  EXPECT_EQ(instrument.active_voice_count(), GetParam() ? 1u : 2u);
  EXPECT_EQ(instrument.mono_voice_active(), GetParam());
  EXPECT_EQ(instrument.is_key_sounding(60), !GetParam());
  EXPECT_TRUE(instrument.is_key_sounding(62));
  EXPECT_TRUE(instrument.accepts_parameter_events());
  EXPECT_TRUE(instrument.accepts_identified_notes());
  EXPECT_TRUE(instrument.restrike_without_admission());
}

TEST_P(InstrumentOperations, SettingsViewFollowsTheRecords) {
  const auto p = patch();
  RecordingInstrument instrument = test::recording_instrument(p);
  // A pointer to the instrument's own view, so it must not be used after the instrument is gone.
  const PerformanceSettings* view = instrument.performance_settings();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->amplitude(), p->amplitude);
  EXPECT_EQ(view->polyphonic(), !GetParam());
  EXPECT_EQ(view->patch_reference(), p->reference_hz);
}

TEST(InstrumentDescribe, GivesThePatchWorkModel) {
  test::RecordingSettingsScope settings;
  // A patch without a work model yields no description, rather than one filled with zeros.
  EXPECT_EQ(test::recording_instrument(test::two_constants_patch()).describe(), std::nullopt);
  WorkModel model;
  model.counters[3] = 7;
  const auto patch = test::two_constants_builder().work_model(model).build().value();
  EXPECT_EQ(test::recording_instrument(patch).describe(), model);
}

TEST(InstrumentEvents, OtherFamiliesAreIgnored) {
  test::RecordingSettingsScope settings;
  RecordingInstrument instrument = test::recording_instrument(test::two_constants_patch());
  const ChannelExpression expression{3.0f, 0.5f, 0.0f, 0.0f};
  const ControlEvent control = ControlEvent::make(ControlEvent::Kind::Expression, expression);
  // The payload stays the same and only the family changes, so the check below rests on the family
  // alone.
  InstrumentEvent other = control.as_instrument_event();
  other.kind = static_cast<std::uint32_t>(InstrumentEventKind::Fm);
  instrument.apply_event(other);
  EXPECT_EQ(instrument.channel_expression(), ChannelExpression{});
  // The same payload under its proper family takes effect, which shows that it was valid all
  // along.
  instrument.apply_event(control.as_instrument_event());
  EXPECT_EQ(instrument.channel_expression(), expression);
}

// Slot 1 answers false on a refusal and changes nothing; slot 2 reports the
// refusal; both create the staged storage once there is room.
TEST(InstrumentStagedStorage, RefusalLeavesTheInstrumentAsItWas) {
  test::RecordingSettingsScope settings;
  const auto patch = test::two_constants_patch();
  const auto recipe = plan_modular_storage<test::RecordingRuntime>(patch, 48'000.0f, 4, false).value();
  // One byte short of the instrument and its staged storage together. The allocation limit is far
  // above the need, so bytes decide.
  auto pool = ResourcePool::create({recipe.total.bytes + recipe.staged_size.bytes - 1, 1u << 20});
  auto built = build_modular_instrument_in_pool<test::RecordingRuntime>(48'000.0f, 4, patch, pool, false);
  ASSERT_TRUE(built);
  RecordingInstrument& instrument = *built;
  EXPECT_FALSE(instrument.admit_staged_storage());
  EXPECT_EQ(instrument.staged_storage(), nullptr);
  // The refused request leaves no partial booking: the pool still counts the instrument alone.
  EXPECT_EQ(pool->used(), recipe.total);
  const auto retained = instrument.check_layout_retention();
  ASSERT_FALSE(retained);
  EXPECT_TRUE(std::holds_alternative<LimitExceeded>(retained.error()));
  EXPECT_EQ(instrument.as_staged(), nullptr);

  auto roomy = ResourcePool::create({recipe.total.bytes + recipe.staged_size.bytes, 1u << 20});
  auto fits = build_modular_instrument_in_pool<test::RecordingRuntime>(48'000.0f, 4, patch, roomy, false);
  ASSERT_TRUE(fits);
  const auto ready = fits->check_layout_retention();
  ASSERT_TRUE(ready);
  EXPECT_TRUE(*ready);
  // The storage exists since the call before, so this succeeds without booking more; the sum below
  // has staged_size in it once.
  EXPECT_TRUE(fits->admit_staged_storage());
  EXPECT_NE(fits->as_staged(), nullptr);
  EXPECT_EQ(roomy->used(), (StorageSize{recipe.total.bytes + recipe.staged_size.bytes,
                                        recipe.total.allocations + recipe.staged_size.allocations}));
  // Without a pool the staged storage is created and nothing is admitted.
  RecordingInstrument unpooled = test::recording_instrument(patch);
  // With no pool there is no limit to refuse by, hence success without a reservation.
  EXPECT_TRUE(unpooled.admit_staged_storage());
  EXPECT_NE(unpooled.as_staged(), nullptr);
  EXPECT_FALSE(unpooled.staged_reservation().has_value());
}

// A twin made now holds the owner's transport, records and voice states.
TEST_P(InstrumentOperations, AFreshTwinMatchesItsOwner) {
  RecordingInstrument instrument = test::recording_instrument(patch());
  instrument.note_on(60, 0.0f, 0.5f);
  // Two notes, a changed expression and 40 rendered frames take the state away from its defaults,
  // so a twin that was not filled in would show.
  instrument.note_on(64, 0.0f, 0.25f);
  (void)instrument.set_expression({3.0f, 0.5f, 0.0f, 1.0f});
  std::vector<float> left(40), right(40);
  instrument.render(left, right);
  // The twin is made at this call, so the state to compare has to be set up before it.
  ASSERT_TRUE(instrument.reserve_staged_storage());
  const RecordingInstrument& twin = instrument.staged_storage()->twin;
  EXPECT_EQ(twin.transport(), instrument.transport());
  EXPECT_EQ(twin.transport().frames(), 40u);
  EXPECT_EQ(twin.macro_values().values, instrument.macro_values().values);
  EXPECT_EQ(twin.channel_expression(), instrument.channel_expression());
  EXPECT_EQ(twin.amplitude(), instrument.amplitude());
  // The same address, not an equal copy: owner and twin share one patch, and one set of resources
  // below.
  EXPECT_EQ(twin.patch().get(), instrument.patch().get());
  EXPECT_EQ(twin.resources().anchor.get(), instrument.resources().anchor.get());
  ASSERT_EQ(twin.bank().voice_count(), instrument.bank().voice_count());
  // Both banks visit their voices in the same order, so the owner's voices are gathered first and
  // then matched by index.
  std::vector<const RecordingVoice*> live;
  instrument.bank().for_each_voice([&](const RecordingVoice& v) { live.push_back(&v); });
  std::size_t i = 0;
  twin.bank().for_each_voice([&](const RecordingVoice& v) {
    EXPECT_EQ(v.sounds(), live[i]->sounds()) << i;
    EXPECT_EQ(v.key, live[i]->key) << i;
    EXPECT_EQ(v.gate(), live[i]->gate()) << i;
    EXPECT_EQ(v.frames, live[i]->frames) << i;
    ++i;
  });
  if (!GetParam()) {
    // Stamps and keys belong to the pool and not to its voices, so the loop above does not reach
    // them.
    for (std::size_t v = 0; v < 4; ++v) {
      EXPECT_EQ(twin.bank().poly().stamp(v), instrument.bank().poly().stamp(v));
      EXPECT_EQ(twin.bank().poly().key(v), instrument.bank().poly().key(v));
    }
  }
  // Copying works from twin to owner as well, as the two share a patch.
  EXPECT_TRUE(instrument.copy_frame_state(twin));
  // Instruments of another patch are not twins: nothing is copied.
  RecordingInstrument other = test::recording_instrument(test::two_constants_patch());
  other.note_on(70, 0.0f, 0.5f);
  EXPECT_FALSE(instrument.copy_frame_state(other));
  // The refused copy must not have brought over the other's key 70.
  EXPECT_FALSE(instrument.is_key_sounding(70));
}

// Notes, events and blocks allocate nothing.
TEST_P(InstrumentOperations, TheAudioPathAllocatesNothing) {
  RecordingInstrument instrument = test::recording_instrument(patch());
  // The buffers are allocated before the guard is armed.
  std::vector<float> left(256), right(256);
  test::RealtimeGuard guard;
  // Forty starts in a row also exercise the taking over of a voice in use: on the mono bank they
  // all go to one voice.
  for (std::uint8_t key = 40; key < 80; ++key) instrument.note_on(key, 0.0f, 0.5f);
  instrument.set_sustain(true);
  // Every second key is let go under the pedal, so lifting it finds held and released keys side by
  // side.
  for (std::uint8_t key = 40; key < 80; key += 2) instrument.note_off(key);
  instrument.set_sustain(false);
  (void)instrument.identified_event(IdentifiedEvent::make_start({{}, 7, 0.0f, 0.5f, 70}));
  (void)instrument.set_expression({1.0f, 0.5f, 0.5f, 0.5f});
  instrument.render(left, right);
  instrument.all_notes_off();
  instrument.all_sound_off();
  instrument.reset();
  // Disarmed ahead of the checks, so that a failure message does not count as an allocation.
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
}

}  // namespace
}  // namespace tambrelo
