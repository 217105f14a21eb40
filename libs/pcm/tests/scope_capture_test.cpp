/*
 * Checks how a capture cuts pushed stereo audio into numbered blocks of 256 frames and hands them
 * to a reader through a ring. The tests that push audio take a fresh capture and reader from make,
 * feed generated Frames into the writing end, then compare the popped blocks with the counters on
 * both ends. Pushing and popping happen one after the other on one thread, so the expected counts
 * are exact.
 */
#include "tambrelo/pcm/scope_capture.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/realtime_guard.hpp"

namespace tambrelo {
namespace {

// Frames numbered from a start value, left = n, right = -n.
struct Frames {
  std::vector<float> left, right;
  Frames(std::size_t count, float first) : left(count), right(count) {
    for (std::size_t i = 0; i < count; ++i) {
      left[i] = first + static_cast<float>(i);
      // The opposite signs make swapped channels visible, and whole numbers this small are exact
      // in a float, so samples can be compared with plain equality. Frames(300, 0) ends at left
      // 299, right -299.
      right[i] = -left[i];
    }
  }
};

std::pair<ScopeCapture, ScopeReader> make(std::uint32_t rate) {
  auto made = ScopeCapture::create(rate);
  EXPECT_TRUE(made.has_value());
  // Dereferencing gives an lvalue, so the pair is moved out only because of the explicit
  // std::move; a plain return would ask for a copy.
  return std::move(*made);
}

// Both limits belong to the range: 7999 and 384001 are refused one step outside it, 8000 and
// 384000 are accepted.
TEST(ScopeCapture, RefusesRatesOutsideItsRange) {
  for (std::uint32_t rate : {0u, 7999u, 384001u}) {
    auto made = ScopeCapture::create(rate);
    ASSERT_FALSE(made.has_value()) << rate;
    EXPECT_EQ(made.error(), ScopeError::SampleRateOutOfRange);
  }
  for (std::uint32_t rate : {8000u, 48000u, 384000u}) EXPECT_TRUE(ScopeCapture::create(rate).has_value()) << rate;
}

// The texts are compared whole, so rewording one means changing this test too, including the
// length of 48 characters that both share.
TEST(ScopeCapture, ErrorTexts) {
  EXPECT_STREQ(display(ScopeError::SampleRateOutOfRange), "output scope requires an 8..=384 kHz sample rate");
  EXPECT_STREQ(display(ScopeError::UnequalBlockLengths), "output scope requires equal stereo block lengths");
  EXPECT_EQ(std::strlen(display(ScopeError::SampleRateOutOfRange)), 48u);
  EXPECT_EQ(std::strlen(display(ScopeError::UnequalBlockLengths)), 48u);
  EXPECT_EQ(debug(ScopeError::UnequalBlockLengths), "ScopeError::UnequalBlockLengths");
}

TEST(ScopeCapture, CutsCallbacksIntoBlocksOf256Frames) {
  auto [capture, reader] = make(48000);
  EXPECT_EQ(reader.extension().published_generation.load(), 1u);
  EXPECT_TRUE(reader.extension().valid.load());

  Frames first(300, 0.0f);
  ASSERT_TRUE(capture.push(first.left, first.right, 48000).has_value());
  // 300 = 256 + 44: one block is complete and 44 frames wait for the next push.
  EXPECT_EQ(capture.filled_frames(), 44u);
  auto block = reader.try_pop();
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->sequence, 1u);
  EXPECT_EQ(block->start_frame, 0u);
  EXPECT_EQ(block->generation, 1u);
  EXPECT_EQ(block->sample_rate, 48000u);
  EXPECT_EQ(block->layout_version, 1u);
  EXPECT_EQ(block->left[0], 0.0f);
  EXPECT_EQ(block->left[255], 255.0f);
  EXPECT_EQ(block->right[255], -255.0f);
  EXPECT_FALSE(reader.try_pop().has_value());

  // The next complete block starts at frame 256, across the callback boundary.
  Frames second(212, 300.0f);
  ASSERT_TRUE(capture.push(second.left, second.right, 48000).has_value());
  block = reader.try_pop();
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->sequence, 2u);
  EXPECT_EQ(block->start_frame, 256u);
  EXPECT_EQ(block->left[0], 256.0f);
  // Indexes 0 to 43 are the frames left over from the first push, 44 to 255 the 212 of the second;
  // 299 followed by 300 shows that the seam neither loses nor repeats a frame.
  EXPECT_EQ(block->left[43], 299.0f);
  EXPECT_EQ(block->left[44], 300.0f);
  EXPECT_EQ(block->left[255], 511.0f);
  EXPECT_EQ(capture.frames_seen(), 512u);
  EXPECT_EQ(capture.filled_frames(), 0u);
}

TEST(ScopeCapture, RateChangeRestartsWithANewGeneration) {
  auto [capture, reader] = make(48000);
  Frames part(100, 0.0f);
  ASSERT_TRUE(capture.push(part.left, part.right, 48000).has_value());

  Frames block(256, 1000.0f);
  // The differing rate argument alone causes the restart; there is no separate reset call. Had the
  // 100 waiting frames been kept, the block would begin with 0 instead of 1000.
  ASSERT_TRUE(capture.push(block.left, block.right, 44100).has_value());
  EXPECT_EQ(reader.extension().published_generation.load(), 2u);
  auto got = reader.try_pop();
  ASSERT_TRUE(got.has_value());
  // The 100 frames of the old rate are gone; counting starts again at 0.
  EXPECT_EQ(got->start_frame, 0u);
  EXPECT_EQ(got->left[0], 1000.0f);
  EXPECT_EQ(got->generation, 2u);
  EXPECT_EQ(got->sample_rate, 44100u);
  // No block was complete before the rate changed, so this one is still the first.
  EXPECT_EQ(got->sequence, 1u);
  EXPECT_EQ(capture.frames_seen(), 256u);
}

TEST(ScopeCapture, GenerationStopsAtItsMaximumAndTheRingTurnsInvalid) {
  auto [capture, reader] = make(48000);
  // One below the maximum leaves room for a single increment. The first rate change reaches the
  // maximum and the ring stays valid; the second cannot count further, so it clears the valid flag
  // instead of wrapping to 0.
  capture.set_generation_for_test(std::numeric_limits<std::uint64_t>::max() - 1);
  Frames one(1, 0.0f);
  ASSERT_TRUE(capture.push(one.left, one.right, 44100).has_value());
  EXPECT_EQ(capture.generation(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(reader.extension().valid.load());
  ASSERT_TRUE(capture.push(one.left, one.right, 48000).has_value());
  EXPECT_EQ(capture.generation(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(reader.extension().published_generation.load(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(reader.extension().valid.load());
  // The new rate is adopted even though the generation could not move.
  EXPECT_EQ(capture.sample_rate(), 48000u);
}

TEST(ScopeCapture, UnreadRingKeepsTwoBlocksAndCountsTheRestAsDropped) {
  auto [capture, reader] = make(48000);
  Frames five(5 * 256, 0.0f);
  // Built after the frames, so the allocations of their vectors come before the guard exists and
  // the zero counts below concern the push.
  test::RealtimeGuard guard;
  ASSERT_TRUE(capture.push(five.left, five.right, 48000).has_value());
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
  EXPECT_EQ(reader.extension().dropped_blocks.load(), 3u);
  EXPECT_EQ(capture.blocks_completed(), 5u);
  auto a = reader.try_pop();
  auto b = reader.try_pop();
  ASSERT_TRUE(a && b);
  // A full ring turns the new block away and keeps the older ones: of blocks 1 to 5, the first two
  // stay and 5 - 2 = 3 are dropped.
  EXPECT_EQ(a->sequence, 1u);
  EXPECT_EQ(b->sequence, 2u);
  EXPECT_FALSE(reader.try_pop().has_value());
}

TEST(ScopeCapture, BusyProducerFlagCostsOneBlock) {
  auto [capture, reader] = make(48000);
  Frames block(256, 0.0f);
  // Another holder of the producer flag: the writer drops instead of waiting.
  ASSERT_TRUE(capture.hold_ring_flag_for_test());
  ASSERT_TRUE(capture.push(block.left, block.right, 48000).has_value());
  capture.release_ring_flag_for_test();
  EXPECT_EQ(reader.extension().dropped_blocks.load(), 1u);
  EXPECT_EQ(reader.size(), 0u);
  ASSERT_TRUE(capture.push(block.left, block.right, 48000).has_value());
  auto got = reader.try_pop();
  ASSERT_TRUE(got.has_value());
  // The dropped block still used up sequence 1 and frames 0 to 255, so a reader can recognise the
  // loss by the gap.
  EXPECT_EQ(got->sequence, 2u);
  EXPECT_EQ(got->start_frame, 256u);
}

TEST(ScopeCapture, UnequalLengthsAndBadRatesChangeNothing) {
  auto [capture, reader] = make(48000);
  Frames left(100, 0.0f);
  Frames right(99, 0.0f);
  auto result = capture.push(left.left, right.right, 48000);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ScopeError::UnequalBlockLengths);
  // Checked first: a bad rate with unequal lengths still reports the lengths.
  result = capture.push(left.left, right.right, 0);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ScopeError::UnequalBlockLengths);

  result = capture.push(left.left, left.right, 400000);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ScopeError::SampleRateOutOfRange);

  // A refused push leaves no trace: no frame is counted, and the refused rate starts no new
  // generation.
  EXPECT_EQ(capture.frames_seen(), 0u);
  EXPECT_EQ(capture.filled_frames(), 0u);
  EXPECT_EQ(capture.generation(), 1u);
  EXPECT_EQ(capture.sample_rate(), 48000u);
}

}  // namespace
}  // namespace tambrelo
