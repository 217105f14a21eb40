/*
 * Drives the instrument's frame-by-frame rendering with recording voices that can be told to fail
 * on a chosen frame. A block opens with begin; each frame is then tried with attempt_frame and
 * kept with accept_frame, and finish undoes a frame that failed. render_staged_block runs the same
 * steps over buffers of any length in chunks of up to 256 frames. The tests check the order of
 * calls, the state left after a fault, the frames delivered and that nothing is allocated. Whether
 * an instrument has staged storage is settled when it is built, from a setting shared by all
 * instruments.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "support/modular_instrument_fixture.hpp"
#include "support/realtime_guard.hpp"

namespace tambrelo {
namespace {

using test::RecordingInstrument;
using test::RecordingVoice;
using Call = RecordingVoice::Call;

// A patch that renders frame by frame: every build has staged storage.
class StagedRenderTest : public ::testing::Test {
 protected:
  // The settings are static, so they must be set before a test builds its instrument and put back
  // afterwards, or they would reach the next test.
  void SetUp() override { test::RecordingRuntime::settings().requires_staging = true; }
  void TearDown() override { test::RecordingRuntime::settings() = {}; }

  static RecordingInstrument staged_instrument(std::uint64_t voices = 4) {
    RecordingInstrument instrument = test::recording_instrument(test::two_constants_patch(), voices);
    EXPECT_NE(instrument.staged_storage(), nullptr);
    return instrument;
  }
  // The tests count on an idle bank giving its first note to voice 0 and its second to voice 1.
  static RecordingVoice& voice(RecordingInstrument& instrument, std::size_t i) {
    return instrument.bank().poly().voice(i);
  }
  // Counts over the live bank only; calls logged by the twin's voices are not included.
  static std::uint64_t staged_calls(const RecordingInstrument& instrument) {
    std::uint64_t n = 0;
    instrument.bank().for_each_voice([&](const RecordingVoice& v) { n += v.count(Call::StagedFrame); });
    return n;
  }
};

// A cause the voice itself reports, unlike a non-finite frame, which the instrument has to find in
// the rendered sum.
SourceRenderError rejected() { return SourceRenderError{SourceRenderError::SourceRejected{}}; }

TEST_F(StagedRenderTest, BeginTakesAtMostOneBlockOfFrames) {
  RecordingInstrument instrument = staged_instrument();
  instrument.note_on(60, 0.0f, 0.5f);
  // 257 is one frame over the limit. A death test runs its statement in a child process, so the
  // instrument here is unchanged and can still begin a block.
  EXPECT_DEATH(instrument.begin(Transport{}, 257), "!state.attempted && frames <= STAGED_BLOCK_FRAMES");
  instrument.begin(instrument.transport(), 256);
  for (int i = 0; i < 256; ++i) {
    ASSERT_TRUE(instrument.attempt_frame().ok) << i;
    instrument.accept_frame();
  }
  // All 256 frames are accepted, so count equals frames and there is no frame left to attempt.
  EXPECT_DEATH((void)instrument.attempt_frame(), "!state.attempted && state.count < state.frames");
  const StagedOutput out = instrument.output();
  EXPECT_EQ(out.left.size(), 256u);
  EXPECT_EQ(out.right.size(), 256u);
  EXPECT_EQ(out.left[255], 0.5f);
  EXPECT_FALSE(out.silent_at_begin);
}

TEST_F(StagedRenderTest, ProtocolStopsGuardItsOrder) {
  RecordingInstrument instrument = staged_instrument();
  instrument.begin(instrument.transport(), 4);
  // No frame has been attempted yet, so there is nothing to accept.
  EXPECT_DEATH(instrument.accept_frame(), "state.attempted");
  (void)instrument.attempt_frame();
  // Four frames are within the limit; it is the pending attempt that stops a second begin.
  EXPECT_DEATH(instrument.begin(instrument.transport(), 4), "!state.attempted && frames <= STAGED_BLOCK_FRAMES");
  // The lambda turns the shared setting off just before building. The first instrument keeps the
  // staged storage it was built with, and TearDown resets the setting.
  RecordingInstrument plain = [] {
    test::RecordingRuntime::settings().requires_staging = false;
    return test::recording_instrument(test::two_constants_patch());
  }();
  EXPECT_EQ(plain.as_staged(), nullptr);
  EXPECT_DEATH(plain.begin(Transport{}, 1), "cold staged storage");
}

// A frame whose sum is not finite is not kept; finish puts voices and
// transport back, and the retry renders the same frame from the same state.
TEST_F(StagedRenderTest, AnUndoneFrameRendersAgainBitForBit) {
  RecordingInstrument instrument = staged_instrument();
  instrument.note_on(60, 0.0f, 0.5f);
  instrument.note_on(64, 0.0f, 0.25f);
  // With no cause given, the voice's frame 2 comes out as NaN, once; the voice itself reports
  // success.
  voice(instrument, 1).fault = RecordingVoice::Fault{2, std::nullopt, 1, NodeId{}, 0};
  instrument.begin(instrument.transport(), 8);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(instrument.attempt_frame().ok);
    instrument.accept_frame();
  }
  const Transport before = instrument.transport();
  // Two frames are accepted, so this is 2; the failed attempt moves voice 0 on as well, and finish
  // has to bring it back.
  const std::uint64_t frames0 = voice(instrument, 0).frames;
  const StagedFrameAttempt failed = instrument.attempt_frame();
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.fault.kind(), SourceRenderError::Kind::NonfiniteSample);
  EXPECT_DEATH(instrument.accept_frame(), "successful pending frame");
  instrument.finish();
  EXPECT_EQ(instrument.transport(), before);
  EXPECT_EQ(voice(instrument, 0).frames, frames0);
  EXPECT_EQ(voice(instrument, 1).frames, 2u);
  // Only the two accepted frames count as output.
  EXPECT_EQ(instrument.output().left.size(), 2u);
  // The retry: the voice's fault was spent on the first attempt.
  instrument.begin(instrument.transport(), 8);
  ASSERT_TRUE(instrument.attempt_frame().ok);
  instrument.accept_frame();
  // The new block writes from index 0 again, so left[0] is the voices' frame 2: 0.5 + 0.25 = 0.75,
  // exact in binary32, which allows comparing bits.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(instrument.output().left[0]), std::bit_cast<std::uint32_t>(0.75f));
  EXPECT_EQ(voice(instrument, 1).frames, 3u);
}

// A voice's fault is the attempt's; the frames before it stay in the
// caller's buffers and the transport stands just after them.
TEST_F(StagedRenderTest, AFaultAtFrameTenKeepsFramesZeroToNine) {
  RecordingInstrument instrument = staged_instrument();
  instrument.note_on(60, 0.0f, 0.5f);
  RenderWork per_frame;
  per_frame.counters[0] = 1;
  voice(instrument, 0).work_per_frame = per_frame;
  voice(instrument, 0).fault = RecordingVoice::Fault{10, rejected(), 1, NodeId{3}, 1};
  // Buffers start at 1 to show that rendering adds to them: a kept frame reads 1 + 0.5 = 1.5, and
  // the failed frame 10 stays at 1.
  std::vector<float> left(64, 1.0f), right(64, 1.0f);
  const StagedBlockResult result = instrument.render_staged_block(left, right);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(*result.fault, rejected());
  EXPECT_EQ(result.frames, 10u);
  // One unit for each kept frame; the failed one adds no work.
  EXPECT_EQ(result.work.counters[0], 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(left[i], 1.5f) << i;
  EXPECT_EQ(left[10], 1.0f);
  EXPECT_EQ(right[9], 1.5f);
  EXPECT_EQ(instrument.transport().frames(), 10u);
  EXPECT_EQ(instrument.staged_storage()->last_block.frames, 10u);
}

TEST_F(StagedRenderTest, ABlockRunsInChunksOf256) {
  RecordingInstrument instrument = staged_instrument();
  instrument.note_on(60, 0.0f, 0.5f);
  // Buffers of unequal length render the shorter one's 600 frames, as chunks of 256, 256 and 88;
  // right[600] is past the end and stays untouched.
  std::vector<float> left(600, 0.0f), right(700, 0.0f);
  const StagedBlockResult result = instrument.render_staged_block(left, right);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.frames, 600u);
  // The last chunk's frames are what the staged storage holds.
  EXPECT_EQ(instrument.staged_storage()->frames, 88u);
  EXPECT_EQ(instrument.output().left.size(), 88u);
  EXPECT_EQ(left[599], 0.5f);
  EXPECT_EQ(right[600], 0.0f);
  EXPECT_EQ(instrument.transport().frames(), 600u);
  // A fault in the second chunk ends the block there.
  RecordingInstrument faulted = staged_instrument();
  faulted.note_on(60, 0.0f, 0.5f);
  voice(faulted, 0).fault = RecordingVoice::Fault{300, rejected(), 1, NodeId{}, 0};
  const StagedBlockResult second = faulted.render_staged_block(left, right);
  EXPECT_EQ(second.frames, 300u);
  // The fault at frame 300 falls in the second chunk, which had kept 300 - 256 = 44 frames.
  EXPECT_EQ(faulted.output().left.size(), 44u);
}

TEST_F(StagedRenderTest, ASilentInstrumentRendersNoVoice) {
  RecordingInstrument instrument = staged_instrument();
  std::vector<float> left(300, 0.0f), right(300, 0.0f);
  instrument.begin(instrument.transport(), 3);
  EXPECT_TRUE(instrument.output().silent_at_begin);
  ASSERT_TRUE(instrument.attempt_frame().ok);
  instrument.accept_frame();
  ASSERT_TRUE(instrument.attempt_frame().ok);
  // Each frame starts from the block's transport: only the chunk's end moves it.
  EXPECT_EQ(instrument.transport().frames(), 1u);
  instrument.accept_frame();
  instrument.finish();
  const StagedBlockResult result = instrument.render_staged_block(left, right);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.frames, 300u);
  EXPECT_EQ(staged_calls(instrument), 0u);
  EXPECT_EQ(left[0], 0.0f);
  // Accepting the second frame and finishing left the transport at 1, where its attempt had put
  // it; the 300 frames of the block bring it to 301.
  EXPECT_EQ(instrument.transport().frames(), 301u);
}

// Slot 23 of a patch that needs staging goes through the staged block.
TEST_F(StagedRenderTest, RenderOfAStagedPatchIsTheStagedBlock) {
  RecordingInstrument a = staged_instrument();
  RecordingInstrument b = staged_instrument();
  a.note_on(60, 0.0f, 0.5f);
  b.note_on(60, 0.0f, 0.5f);
  std::vector<float> la(100, 0.0f), ra(100, 0.0f), lb(100, 0.0f), rb(100, 0.0f);
  a.render(la, ra);
  (void)b.render_staged_block(lb, rb);
  // Both instruments are built and played alike, so their samples must match bit for bit.
  EXPECT_EQ(std::memcmp(la.data(), lb.data(), la.size() * sizeof(float)), 0);
  EXPECT_EQ(voice(a, 0).count(Call::Render), 0u);
  EXPECT_EQ(voice(a, 0).count(Call::StagedFrame), 100u);
}

// Sounding voices are copied whole into the twin, silent ones not at all on
// an untimed patch.
TEST_F(StagedRenderTest, OnlySoundingVoicesAreCopiedToTheTwin) {
  RecordingInstrument instrument = staged_instrument();
  instrument.note_on(60, 0.0f, 0.5f);
  instrument.begin(instrument.transport(), 1);
  ASSERT_TRUE(instrument.attempt_frame().ok);
  const auto& twin = instrument.staged_storage()->twin;
  // Creating the twin copies every voice once, so a count of 1 means this attempt left the voice
  // out.
  EXPECT_EQ(twin.bank().poly().voice(0).count(Call::CopyState), 2u);  // at its creation and now
  EXPECT_EQ(twin.bank().poly().voice(1).count(Call::CopyState), 1u);
  EXPECT_EQ(instrument.staged_storage()->voice_sounding[0], 1);
  EXPECT_EQ(instrument.staged_storage()->voice_sounding[1], 0);
  instrument.accept_frame();
}

// Keys 50 to 65 fill all 16 voices. The fault at frame 20 puts the undo path under the guard in
// the first call; it is spent there, so the later calls run their full 512 frames, two chunks
// each.
TEST_F(StagedRenderTest, StagedBlocksAllocateNothing) {
  RecordingInstrument instrument = staged_instrument(16);
  for (std::uint8_t key = 50; key < 66; ++key) instrument.note_on(key, 0.0f, 0.25f);
  voice(instrument, 3).fault = RecordingVoice::Fault{20, rejected(), 1, NodeId{}, 0};
  std::vector<float> left(512), right(512);
  test::RealtimeGuard guard;
  (void)instrument.render_staged_block(left, right);
  (void)instrument.render_staged_block(left, right);
  instrument.render(left, right);
  // Disarmed before the checks, so that only rendering is counted.
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
}

}  // namespace
}  // namespace tambrelo
