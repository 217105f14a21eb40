/*
 * Exercises a streamed piano through its public calls, mostly on voices that begin with a decoded
 * prefix held in memory and go on with a tail that a worker decodes while audio is rendered. Tests
 * send notes, pedal moves and tone events, render blocks, then read the voices, one-shot pools and
 * stream counters to see what happened. The generated files are made once for the suite, and many
 * tests also share one bank, while those that need other layers, one-shots or ring sizes build
 * their own. Because the worker runs alongside, a test that depends on tail frames first waits for
 * them, and one that needs them absent holds the worker off the command ring.
 */
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "generated_piano_bank.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/synth/instruments/piano/streamed_piano.hpp"

namespace tambrelo {
namespace {

using piano_test::GeneratedBank;
using piano_test::render_frames;
using piano_test::Rendered;

constexpr std::uint64_t kTwoSeconds = 96000;  // frames at 48 kHz

class StreamedPianoTest : public ::testing::Test {
 protected:
  // The files live from here to TearDownTestSuite, and tests reach them only through the const
  // accessor, so no test can alter what the next one reads.
  static void SetUpTestSuite() { files_ = new GeneratedBank(1.2); }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
  }

  static const GeneratedBank& files() { return *files_; }
  // Built on first use and then handed to every caller, so its stats keep counting from one test
  // to the next. A test that cares about underruns on this bank must take the count beforehand and
  // compare, as an absolute value depends on which tests ran earlier.
  static std::shared_ptr<const PianoBank> bank() {
    static std::shared_ptr<const PianoBank> shared = files().bank();
    return shared;
  }
  // Gives a reference to the voice in pool slot i, not to a note: it stays usable after the note
  // ends, which lets tests ask an ended voice about its state. Use it only on pianos with a
  // streamed source, since the cast result is dereferenced unchecked.
  static const StreamedVoice& streamed(const StreamedPiano& piano, std::size_t i) {
    return *piano.pool().voice(i).as<StreamedVoice>();
  }

  // A bank whose only one-shot is one release layer over the whole keyboard.
  static std::shared_ptr<const PianoBank> bank_with_release(const AuxLayer& layer) {
    // The last argument sizes the one-shot pools: eight release voices and none for the other two,
    // which have no layers here.
    auto aux = AuxBank::build({layer}, {}, {}, {}, {8, 0, 0});
    EXPECT_TRUE(aux) << display(aux.error());
    return files().bank(piano_test::kWholeTailConfig, std::move(*aux));
  }

  static GeneratedBank* files_;
};
GeneratedBank* StreamedPianoTest::files_ = nullptr;

// ---- the main voices ------------------------------------------------------

// With step 1 both voices read the file's frames unchanged, so a streamed note
// (prefix, then the worker's tail) and a resident note of the same file
// decoded whole must agree bit for bit through filter, envelope and pan.
TEST_F(StreamedPianoTest, RootKeyPlaysTheFileFramesExactlyAcrossPrefixAndTail) {
  // The true variant is the layer that loud notes reach, so the velocity of 1.0 below must land on
  // this same asset for the comparison to mean anything.
  const std::size_t asset = piano_test::sustain_asset(1, true);
  std::vector<StereoFrame> frames = piano_test::reference_decode(files().path(asset));
  auto sample = std::make_shared<ResidentSample>();
  for (StereoFrame f : frames) {
    sample->left.push_back(f.left);
    sample->right.push_back(f.right);
  }
  // One layer rooted at key 60 and a routing table filled with index 0 send every key and velocity
  // to this sample, so note 60 plays it at step 1.
  auto layers = std::make_shared<const std::vector<ResidentLayer>>(std::vector<ResidentLayer>{{sample, 0, 1, 60}});
  auto routing = std::make_shared<const std::vector<std::uint16_t>>(kResidentRoutingEntries, 0);
  auto resident_source = make_resident_source(layers, routing);
  ASSERT_TRUE(resident_source);

  auto streamed_piano = piano_test::streamed_piano(bank(), 4);
  auto resident_piano = piano_test::piano_of({*resident_source}, 4);
  streamed_piano->note_on(60, 0.0f, 1.0f);
  resident_piano->note_on(60, 0.0f, 1.0f);
  const StreamedVoice& voice = streamed(*streamed_piano, 0);
  EXPECT_EQ(voice.step(), 1.0);
  EXPECT_EQ(bank()->layers()[voice.layer()].asset, asset);
  // Without the wait the result would depend on how fast the worker runs: a late tail gives
  // underrun frames, and the two outputs would differ for that reason alone.
  ASSERT_TRUE(piano_test::wait_for_whole_tail(*streamed_piano, 0, files().assets()[asset]));

  const std::uint64_t underruns = bank()->stats()->underrun_frames();
  // The 512 frames past the end of the file let both voices run out of input and finish, which the
  // checks at the end of the test rely on.
  Rendered a = render_frames(*streamed_piano, frames.size() + 512);
  Rendered b = render_frames(*resident_piano, frames.size() + 512);
  EXPECT_EQ(bank()->stats()->underrun_frames(), underruns);
  ASSERT_EQ(a.left.size(), b.left.size());
  // Differences are counted rather than checked frame by frame, so a mismatch gives one failure
  // with its extent instead of thousands of messages.
  std::size_t differing = 0;
  for (std::size_t i = 0; i < a.left.size(); ++i) differing += (a.left[i] != b.left[i] || a.right[i] != b.right[i]);
  EXPECT_EQ(differing, 0u);
  // Two silent outputs would also agree bit for bit, so this level check keeps the comparison from
  // passing on nothing.
  EXPECT_GT(piano_test::peak(std::span<const float>(a.left).subspan(20000, 1000)), 0.05f);  // the tail sounds
  // Both end with the file: no release phase, the stream given back.
  EXPECT_TRUE(streamed_piano->is_silent());
  EXPECT_TRUE(resident_piano->is_silent());
  EXPECT_FALSE(voice.stream_open());
  EXPECT_TRUE(voice.ended());
}

// The step is the source rate over 48000 times 2^((key - root) / 12). Key 100 lies four semitones
// above its 44.1 kHz root at 96: 0.91875 * 1.259921 gives about 1.15755 source frames per output
// frame. Key 36 has step 1 because it is the root of its own zone.
TEST_F(StreamedPianoTest, PitchFollowsTheKeyAndTheSourceRate) {
  struct Case {
    std::uint8_t key;
    double hz;
    double step;
  } cases[] = {
      {60, test::key_frequency(60), 1.0},
      {61, test::key_frequency(61), std::exp2(1.0 / 12.0)},
      {36, test::key_frequency(36), 1.0},
      {96, test::key_frequency(96), 44100.0 / 48000.0},  // the 44.1 kHz mono zone
      {100, test::key_frequency(100), 44100.0 / 48000.0 * std::exp2(4.0 / 12.0)},
  };
  for (const Case& c : cases) {
    auto piano = piano_test::streamed_piano(bank(), 2, {.brightness = 1.0f});
    piano->note_on(c.key, 0.0f, 0.9f);
    const StreamedVoice& voice = streamed(*piano, 0);
    EXPECT_NEAR(voice.step(), c.step, 1e-12) << int(c.key);
    ASSERT_TRUE(piano_test::wait_for_whole_tail(*piano, 0, bank()->assets()[bank()->layers()[voice.layer()].asset]));
    Rendered out = render_frames(*piano, 48000);
    // The first 2400 frames, 50 ms, are left out so the onset does not disturb the crossing count;
    // 45600 frames remain to measure.
    const double hz = piano_test::zero_crossing_hz(std::span<const float>(out.left).subspan(2400), 48000.0);
    // The tolerance of 2e-4 is about a third of a cent, far finer than a wrong root or source rate
    // would produce.
    EXPECT_NEAR(hz / c.hz, 1.0, 2e-4) << int(c.key) << ": " << hz;
  }
}

// Velocity is first rounded to a byte: 0.5 * 127 = 63.5 becomes 64. With v = byte / 127, a
// positive veltrack t gives 1 - t/100 * (1 - v * v), so 50 at byte 64 gives 1 - 0.5 * 0.746047 =
// 0.626976. A negative one turns the curve over: -100 gives 1 - v * v, which is 0 at full
// velocity.
TEST_F(StreamedPianoTest, VelocityPicksTheLayerAndTheVeltrackLaw) {
  struct Case {
    float amp_veltrack;
    float velocity;
    float gain;
  } cases[] = {
      {100.0f, 1.0f, 1.0f},  {100.0f, 64.0f / 127.0f, 0.25395251f}, {0.0f, 0.3f, 1.0f},
      {-100.0f, 1.0f, 0.0f}, {-100.0f, 1.0f / 127.0f, 0.99993800f}, {50.0f, 0.5f, 0.62697625f},  // 0.5: byte 64
  };
  for (const Case& c : cases) {
    std::vector<PianoLayer> layers = GeneratedBank::sustain_layers();
    // Every layer gets the same tracking value, so the expected gain holds whichever layer the
    // velocity selects.
    for (PianoLayer& layer : layers) layer.amp_veltrack = c.amp_veltrack;
    auto piano = piano_test::streamed_piano(files().bank(piano_test::kWholeTailConfig, std::nullopt, layers), 1);
    piano->note_on(60, 0.0f, c.velocity);
    EXPECT_NEAR(streamed(*piano, 0).velocity_gain(), c.gain, 1e-6) << c.amp_veltrack << " " << c.velocity;
  }
  auto piano = piano_test::streamed_piano(bank(), 2);
  piano->note_on(60, 0.0f, 0.5f);
  piano->note_on(62, 0.0f, 0.9f);
  EXPECT_EQ(bank()->layers()[streamed(*piano, 0).layer()].asset, piano_test::sustain_asset(1, false));
  EXPECT_EQ(bank()->layers()[streamed(*piano, 1).layer()].asset, piano_test::sustain_asset(1, true));
}

// The split lies at half a byte: 0.002 * 127 = 0.254 rounds to 0 and counts as a note-off, while
// 0.004 * 127 = 0.508 rounds to 1 and plays.
TEST_F(StreamedPianoTest, VelocityBytesZeroReleasesAndOnePlays) {
  auto piano = piano_test::streamed_piano(bank(), 4);
  piano->note_on(60, 0.0f, 0.002f);  // byte 0: nothing held, nothing starts
  EXPECT_EQ(piano->active_voice_count(), 0u);
  piano->note_on(60, 0.0f, 0.004f);  // byte 1
  EXPECT_EQ(piano->active_voice_count(), 1u);
  EXPECT_TRUE(piano->held(60));
  piano->note_on(60, 0.0f, 0.0f);  // a note-off: the voice releases, its one-shots start
  EXPECT_FALSE(piano->held(60));
  EXPECT_TRUE(piano->pool().voice(0).releasing());
  EXPECT_EQ(piano->aux_runtime()->release_pool().active_count(), 1u);
  EXPECT_TRUE(piano->is_key_sounding(60));
  EXPECT_FALSE(piano->is_key_sounding(61));
  EXPECT_FALSE(piano->restrike_without_admission());
}

// A repeated key neither restarts nor releases its earlier voice, so one note-off has to find
// every voice of that key, not just the newest.
TEST_F(StreamedPianoTest, SameKeyTakesANewVoiceAndNoteOffReleasesThemAll) {
  auto piano = piano_test::streamed_piano(bank(), 4);
  piano->note_on(60, 0.0f, 0.8f);
  piano->note_on(60, 0.0f, 0.8f);
  EXPECT_EQ(piano->pool().active_count(), 2u);
  piano->note_off(60);
  EXPECT_TRUE(piano->pool().voice(0).releasing());
  EXPECT_TRUE(piano->pool().voice(1).releasing());
}

TEST_F(StreamedPianoTest, PedalHoldsReleasedKeysUntilPedalUpButNotHeldOnes) {
  auto piano = piano_test::streamed_piano(bank(), 4);
  piano->set_sustain(true);
  piano->note_on(60, 0.0f, 0.8f);
  piano->note_on(64, 0.0f, 0.8f);
  piano->note_off(60);
  EXPECT_FALSE(piano->pool().voice(0).releasing());
  EXPECT_EQ(piano->aux_runtime()->release_pool().active_count(), 1u);  // the one-shots still play at key-up
  render_frames(*piano, 256);
  piano->set_sustain(false);
  EXPECT_TRUE(piano->pool().voice(0).releasing());
  EXPECT_FALSE(piano->pool().voice(1).releasing());
  EXPECT_TRUE(piano->held(64));
  // A voice's generation goes up each time it is started, so an equal number after the repeated
  // pedal-up shows that no second pedal sample was triggered.
  const std::uint32_t generation = piano->aux_runtime()->pedal_pool().voice(0).endpoint().generation();
  piano->set_sustain(false);  // no change: nothing happens
  EXPECT_EQ(piano->aux_runtime()->pedal_pool().voice(0).endpoint().generation(), generation);
}

// Tails are not waited for: what is checked plays from the prefixes.
TEST_F(StreamedPianoTest, AllSoundOffFallsSixtyDecibelsInThreeMillisecondsAndCutsOneShots) {
  auto piano = piano_test::streamed_piano(bank(), 8);
  for (std::uint8_t key : {48, 55, 60, 64, 67}) piano->note_on(key, 0.0f, 0.9f);
  render_frames(*piano, 2048);
  // The key-up and the pedal press start one-shots, so the cut below has something to act on, and
  // the pedal flag is set before it must be cleared.
  piano->note_off(55);
  piano->set_sustain(true);
  EXPECT_GT(piano->aux_runtime()->active_count(), 0u);
  const Rendered before = render_frames(*piano, 256);

  piano->all_sound_off();
  // One-shots stop within the call itself, with no render needed, whereas the main voices fade
  // over the next block.
  EXPECT_EQ(piano->aux_runtime()->active_count(), 0u);
  EXPECT_FALSE(piano->pedal());
  EXPECT_FALSE(piano->held(60));
  const Rendered after = render_frames(*piano, 256);
  const auto window = [&](std::size_t from, std::size_t n) {
    return std::max(piano_test::peak(std::span<const float>(after.left).subspan(from, n)),
                    piano_test::peak(std::span<const float>(after.right).subspan(from, n)));
  };
  // The level just before the cut is the reference for the fade, and the assertion after it keeps
  // the ratio from being taken against near silence.
  const float start = std::max(piano_test::peak(before.left), piano_test::peak(before.right));
  ASSERT_GT(start, 0.05f);
  // The fade reaches 0.001 after 144 frames, so at frame 128 it stands at 0.001^(128/144), about
  // 0.00215 or -53 dB. The limit of 0.0045 leaves some 6 dB for the signal itself rising between
  // the two blocks.
  EXPECT_LT(window(128, 16) / start, 0.0045f);  // below -47 dB after 2.7 ms
  EXPECT_EQ(window(146, 110), 0.0f);            // reset after about 3 ms
  EXPECT_EQ(piano->active_voice_count(), 0u);
  EXPECT_TRUE(piano->is_silent());
  // 144 frames are 3 ms at 48 kHz, so the per-frame factor is the 144th root of 0.001, about
  // 0.9532.
  const float m = piano->pool().voice(0).fade().multiplier();
  EXPECT_NEAR(std::pow(m, 144.0f), 0.001f, 1e-5f);
}

// Key 72 is already up and sounds only through the pedal, key 60 is still down: both must release,
// as the call lifts the pedal and lets go of held keys. Unlike all-sound-off, it leaves the
// one-shots to ring out.
TEST_F(StreamedPianoTest, AllNotesOffReleasesVoicesAndLeavesOneShotsPlaying) {
  auto piano = piano_test::streamed_piano(bank(), 4);
  piano->set_sustain(true);
  piano->note_on(60, 0.0f, 0.8f);
  piano->note_on(72, 0.0f, 0.8f);
  piano->note_off(72);
  piano->all_notes_off();
  EXPECT_FALSE(piano->pedal());
  EXPECT_FALSE(piano->held(60));
  EXPECT_TRUE(piano->pool().voice(0).releasing());
  EXPECT_TRUE(piano->pool().voice(1).releasing());
  EXPECT_GT(piano->aux_runtime()->active_count(), 0u);
}

TEST_F(StreamedPianoTest, FullCommandRingCountsADroppedStartAndTheNotePlaysItsPrefixOnly) {
  auto small_ring = files().bank({64, 1, 16384, 2, 134217728});
  auto piano = piano_test::streamed_piano(small_ring, 4);
  StreamCommandRing::Consumer& commands = piano->runtime()->shared()->commands_out;
  // Holding the consumer's flag keeps the worker from draining commands, so the ring fills at a
  // known note. The worker may have the flag at that moment, hence the retry.
  ASSERT_TRUE(piano_test::eventually([&] { return commands.hold_flag_for_test(); }));
  piano->note_on(48, 0.0f, 0.9f);
  piano->note_on(60, 0.0f, 0.9f);
  piano->note_on(72, 0.0f, 0.9f);  // the two-slot ring is full
  const StreamedVoice& refused = streamed(*piano, 2);
  EXPECT_EQ(small_ring->stats()->dropped_starts(), 1u);
  EXPECT_FALSE(refused.stream_open());
  EXPECT_TRUE(streamed(*piano, 1).stream_open());

  const std::uint64_t prefix = small_ring->assets()[small_ring->layers()[refused.layer()].asset].prefix->frames();
  // One frame short of the prefix the refused voice must still sound, since a dropped start costs
  // it the tail and not the attack.
  render_frames(*piano, prefix - 1);
  EXPECT_TRUE(refused.active());
  render_frames(*piano, 3);  // the frame after the prefix has no stream to come from
  EXPECT_FALSE(refused.active());
  EXPECT_TRUE(refused.ended());
  // This voice's start was queued, so its stream is open and it waits for frames that may still
  // come; only a voice without a stream ends at its prefix.
  EXPECT_TRUE(streamed(*piano, 1).active());  // underrunning, not ended
  EXPECT_GT(small_ring->stats()->underrun_frames(), 0u);
  commands.release_flag_for_test();
  // Freeing the ring does not bring the refused start back or count it again: it is dropped for
  // good.
  EXPECT_EQ(small_ring->stats()->dropped_starts(), 1u);
}

// A voice whose tail has not come yet still fades out and ends on all-sound-off.
TEST_F(StreamedPianoTest, AllSoundOffEndsAnUnderrunningVoiceWithinItsFade) {
  auto piano = piano_test::streamed_piano(bank(), 2);
  StreamCommandRing::Consumer& commands = piano->runtime()->shared()->commands_out;
  ASSERT_TRUE(piano_test::eventually([&] { return commands.hold_flag_for_test(); }));
  piano->note_on(60, 0.0f, 0.9f);
  const StreamedVoice& voice = streamed(*piano, 0);
  ASSERT_TRUE(voice.stream_open());
  const std::uint64_t prefix = bank()->assets()[bank()->layers()[voice.layer()].asset].prefix->frames();
  const std::uint64_t underruns = bank()->stats()->underrun_frames();
  // Rendering 64 frames past the prefix, with the worker held off, makes certain that the voice is
  // underrunning when the cut arrives.
  render_frames(*piano, prefix + 64);
  ASSERT_GT(bank()->stats()->underrun_frames(), underruns);
  ASSERT_TRUE(voice.active());

  piano->all_sound_off();
  render_frames(*piano, 256);  // the fade lasts about 144 frames at 48 kHz
  EXPECT_FALSE(voice.active());
  EXPECT_FALSE(piano->pool().voice(0).fading());
  EXPECT_TRUE(piano->is_silent());
  commands.release_flag_for_test();
}

TEST_F(StreamedPianoTest, SilentRenderLeavesBuffersAndGlidesTheGain) {
  auto piano = piano_test::streamed_piano(bank(), 2);
  PianoTone louder;
  louder.gain = 2.0f;
  piano->apply_event(InstrumentEvent::make(InstrumentEventKind::Piano, louder));
  std::vector<float> left(256, 0.5f), right(256, 0.5f);
  // With no voice sounding, render must leave the caller's samples as they are, yet still advance
  // the gain glide by the block's 256 frames.
  piano->render(left, right);
  EXPECT_EQ(left, std::vector<float>(256, 0.5f));
  EXPECT_EQ(right, std::vector<float>(256, 0.5f));
  const float c = piano->output_gain().coefficient();
  // The glide closes a fraction c of the remaining distance per frame: from 0.9 towards 2.0 the
  // distance is 1.1, and after 256 frames 1.1 * (1 - c)^256 of it is left.
  EXPECT_NEAR(piano->output_gain().current(), 2.0f - 1.1f * std::pow(1.0f - c, 256.0f), 1e-5f);
  EXPECT_EQ(piano->output_gain().target(), 2.0f);
  // Other instrument kinds are ignored; a tone is sanitised.
  piano->apply_event(InstrumentEvent::make(InstrumentEventKind::Fm, louder));
  PianoTone wild{NAN, 3.0f, -1.0f, INFINITY, 1.0f, 500.0f, 9.0f};
  piano->apply_event(InstrumentEvent::make(InstrumentEventKind::Piano, wild));
  // Non-finite fields fall back to fixed values, 0.62 and 0.72 here, while finite ones are clamped
  // to the nearest bound: 3 to 1, -1 to 0, 1 to 20, 500 to 100 and 9 to 4.
  EXPECT_EQ(piano->tone(), (PianoTone{0.62f, 1.0f, 0.0f, 0.72f, 20.0f, 100.0f, 4.0f}));
  // Reset jumps straight to the target gain instead of gliding there.
  piano->reset();
  EXPECT_EQ(piano->output_gain().current(), 4.0f);
}

// ---- one-shots ------------------------------------------------------------

TEST_F(StreamedPianoTest, ReleaseGainFallsWithHoldTimeAndFollowsVolumeAndVelocity) {
  // The decibel part is volume minus rt_decay times the seconds held, limited to -144 to +6 dB,
  // and is then multiplied by the velocity gain. For example, 3 dB/s over 96000 frames gives -6 dB
  // or 0.501187, and -6 dB at byte 64 gives 0.501187 * 0.253953 = 0.127278.
  struct Case {
    float volume_db, rt_decay, amp_veltrack;
    std::uint64_t held_frames;
    float velocity;
    float gain;
  } cases[] = {
      {0.0f, 3.0f, 100.0f, kTwoSeconds, 1.0f, 0.50118723f},  // -6 dB after 2 s
      {8.0f, 0.0f, 100.0f, 256, 1.0f, 1.9952624f},           // capped at +6 dB
      {-6.0f, 0.0f, 100.0f, 256, 64.0f / 127.0f, 0.12727775f},
      {0.0f, 0.0f, 0.0f, 256, 0.2f, 1.0f},
      {0.0f, 200.0f, 100.0f, kTwoSeconds, 1.0f, 6.3095734e-8f},  // -400 dB is held at -144 and still plays
  };
  for (const Case& c : cases) {
    AuxLayer layer(piano_test::kReleaseLow, 48);
    layer.volume_db = c.volume_db;
    layer.rt_decay = c.rt_decay;
    layer.amp_veltrack = c.amp_veltrack;
    auto piano = piano_test::streamed_piano(bank_with_release(layer), 2);
    piano->note_on(48, 0.0f, c.velocity);
    render_frames(*piano, c.held_frames);
    // Hold time is counted in rendered frames, not wall time, so the render above fixes the decay
    // exactly. It has to be complete before the note-off, which reads it.
    EXPECT_EQ(piano->held_frames(48), c.held_frames);
    piano->note_off(48);
    const OneShotVoice& voice = piano->aux_runtime()->release_pool().voice(0);
    ASSERT_TRUE(voice.active()) << c.volume_db;
    EXPECT_NEAR(voice.gain(), c.gain, std::max(1e-6f, c.gain * 1e-5f)) << c.volume_db << " " << c.rt_decay;
    EXPECT_EQ(voice.asset(), piano_test::kReleaseLow);
    EXPECT_EQ(voice.step(), 1.0);  // at its root
    EXPECT_TRUE(voice.stream_open());
  }
}

// The release one-shot adds its prefix frames times its gain to what the main
// voice renders; the main voices of both pianos still read their prefixes.
TEST_F(StreamedPianoTest, ReleaseOneShotSoundsAtItsGain) {
  AuxLayer layer(piano_test::kReleaseLow, 48);
  layer.volume_db = -6.0f;
  auto with = piano_test::streamed_piano(bank_with_release(layer), 2);
  auto without = piano_test::streamed_piano(files().bank(piano_test::kWholeTailConfig, std::nullopt), 2);
  // Both pianos get the same events and frame counts, so their main voices match and subtracting
  // one output from the other leaves the release one-shot alone.
  for (StreamedPiano* piano : {with.get(), without.get()}) {
    piano->note_on(48, 0.0f, 1.0f);
    render_frames(*piano, 4800);
    piano->note_off(48);
  }
  const Rendered a = render_frames(*with, 512);
  const Rendered b = render_frames(*without, 512);
  const AttackPrefixStore& release = *files().assets()[piano_test::kReleaseLow].prefix;
  // Velocity 1.0 adds no reduction, so the expected factor is the layer's -6 dB, about 0.501,
  // times the piano's output gain.
  const float gain = std::pow(10.0f, -6.0f / 20.0f) * with->output_gain().current();
  for (std::size_t i = 0; i < 512; ++i) {
    EXPECT_NEAR(a.left[i] - b.left[i], release.frame(i).left * gain, 2e-6f) << i;
    EXPECT_NEAR(a.right[i] - b.right[i], release.frame(i).right * gain, 2e-6f) << i;
  }
}

TEST_F(StreamedPianoTest, KeyUpStartsReleaseAndResonanceOfItsHalf) {
  auto piano = piano_test::streamed_piano(bank(), 4);
  piano->note_on(80, 0.0f, 0.7f);
  piano->note_off(80);
  const AuxRuntime& aux = *piano->aux_runtime();
  EXPECT_EQ(aux.release_pool().voice(0).asset(), piano_test::kReleaseHigh);
  EXPECT_EQ(aux.resonance_pool().voice(0).asset(), piano_test::kResonanceHigh);
  // Keytracked 100 cents per key from root 72; the velocity curve at byte 89.
  EXPECT_NEAR(aux.release_pool().voice(0).step(), std::exp2(8.0 / 12.0), 1e-9);
  // 0.7 * 127 = 88.9 rounds to byte 89, and the squared curve gives about 0.4911.
  const float v = 89.0f / 127.0f;
  EXPECT_NEAR(aux.resonance_pool().voice(0).gain(), v * v, 1e-6f);
  piano->note_off(80);  // not held any more: nothing new
  EXPECT_EQ(aux.release_pool().active_count(), 1u);
}

TEST_F(StreamedPianoTest, BusyReleaseVoicesAreTakenRoundRobin) {
  auto piano = piano_test::streamed_piano(bank(), 8);
  const OneShotPool& pool = piano->aux_runtime()->release_pool();
  std::vector<std::uint32_t> generations;
  for (std::uint8_t key = 40; key < 50; ++key) {
    piano->note_on(key, 0.0f, 0.8f);
    piano->note_off(key);
  }
  EXPECT_EQ(pool.active_count(), 8u);
  // Eight fresh voices, then the cursor wrapped: voices 0 and 1 started again.
  for (std::size_t i = 0; i < 8; ++i) generations.push_back(pool.voice(i).endpoint().generation());
  // Ten key-ups on eight voices: the ninth and tenth restart voices 0 and 1, which brings their
  // generations to 2 and leaves the cursor at 10 - 8 = 2.
  EXPECT_EQ(generations, (std::vector<std::uint32_t>{2, 2, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(pool.cursor(), 2u);
}

// Down and up samples each step through their own list of two, giving down 0, up 0, down 1, up 1,
// down 0. A pedal-down lets the earlier up sample ring and takes the other voice, while a pedal-up
// silences the down sample. Nothing is rendered in between, so no voice can end by itself.
TEST_F(StreamedPianoTest, PedalSamplesAlternateAndPedalUpCutsPedalDown) {
  auto piano = piano_test::streamed_piano(bank(), 4);
  const OneShotPool& pedal = piano->aux_runtime()->pedal_pool();
  piano->set_sustain(true);
  EXPECT_EQ(pedal.voice(0).asset(), piano_test::kPedalDown0);
  EXPECT_EQ(pedal.voice(0).step(), 1.0);
  piano->set_sustain(false);
  EXPECT_EQ(pedal.voice(0).asset(), piano_test::kPedalUp0);  // the down sample was cut for it
  EXPECT_FALSE(pedal.voice(1).active());
  piano->set_sustain(true);
  EXPECT_EQ(pedal.voice(1).asset(), piano_test::kPedalDown1);
  EXPECT_TRUE(pedal.voice(0).active());
  piano->set_sustain(false);
  EXPECT_EQ(pedal.voice(0).asset(), piano_test::kPedalUp1);
  EXPECT_FALSE(pedal.voice(1).active());
  piano->set_sustain(true);
  EXPECT_EQ(pedal.voice(1).asset(), piano_test::kPedalDown0);
}

TEST_F(StreamedPianoTest, EmptyPedalUpListLeavesPedalDownSounding) {
  auto aux = AuxBank::build({}, {}, {{piano_test::kPedalDown0, -3.0f}}, {}, {0, 0, 2});
  ASSERT_TRUE(aux);
  auto piano = piano_test::streamed_piano(files().bank(piano_test::kWholeTailConfig, std::move(*aux)), 4);
  piano->set_sustain(true);
  const OneShotVoice& down = piano->aux_runtime()->pedal_pool().voice(0);
  const std::uint32_t generation = down.endpoint().generation();
  EXPECT_NEAR(down.gain(), std::pow(10.0f, -3.0f / 20.0f), 1e-6f);
  // With no up sample to play, the pedal-up must not cut the down sample either; the unchanged
  // generation also rules out a restart of the same voice.
  piano->set_sustain(false);
  EXPECT_TRUE(down.active());
  EXPECT_EQ(down.endpoint().generation(), generation);
}

// ---- real-time safety ------------------------------------------------------

TEST_F(StreamedPianoTest, NoteAndPedalAndRenderPathsNeverAllocate) {
  auto layers = std::make_shared<const std::vector<ResidentLayer>>(std::vector<ResidentLayer>{
      {std::make_shared<const ResidentSample>(ResidentSample{std::vector<float>(20000, 0.1f), {}, 48000}), 0, 1, 60}});
  auto resident = make_resident_source(layers, std::make_shared<const std::vector<std::uint16_t>>(16384, 0));
  ASSERT_TRUE(resident);
  std::vector<std::unique_ptr<StreamedPiano>> pianos;
  pianos.push_back(piano_test::streamed_piano(bank(), 8));
  pianos.push_back(piano_test::piano_of({PianoSource::Modal{}}, 8));
  pianos.push_back(piano_test::piano_of({*resident}, 8));
  std::vector<float> left(256), right(256);
  // The event and the buffers, like the pianos, are made before the guard is armed, as building
  // them may allocate and would be counted.
  const InstrumentEvent tone = InstrumentEvent::make(InstrumentEventKind::Piano, PianoTone{.release_ms = 30.0f});

  for (auto& piano : pianos) {
    // Each kind of source runs the same sequence under its own guard: more notes than voices, tone
    // change while sounding, both kinds of stop, and a reset just after a note-on. Frees are
    // counted as well, so dropping the last reference to something on this path would also fail.
    test::RealtimeGuard guard;
    piano->set_sustain(true);
    for (std::uint8_t key = 40; key < 52; ++key) piano->note_on(key, 0.0f, 0.7f);
    for (int block = 0; block < 20; ++block) piano->render(left, right);
    for (std::uint8_t key = 40; key < 46; ++key) piano->note_off(key);
    piano->set_sustain(false);
    piano->apply_event(tone);
    for (std::uint8_t key = 60; key < 80; ++key) piano->note_on(key, 0.0f, 0.9f);  // steals voices
    for (int block = 0; block < 20; ++block) piano->render(left, right);
    piano->all_notes_off();
    piano->render(left, right);
    piano->all_sound_off();
    piano->render(left, right);
    piano->note_on(60, 0.0f, 1.0f);
    piano->reset();
    piano->render(left, right);
    // Disarmed before the expectations, so that whatever the test framework allocates is not
    // charged to the piano.
    guard.disarm();
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.frees(), 0u);
  }
  // The count belongs to the shared bank, so it covers every earlier test on it too: no thread but
  // the worker may have tried to decode.
  EXPECT_EQ(bank()->stats()->non_worker_decode_attempts(), 0u);
}

}  // namespace
}  // namespace tambrelo
