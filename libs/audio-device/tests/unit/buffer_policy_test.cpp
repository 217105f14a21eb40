/*
 * Checks how a stream's buffer size is chosen and how its audio thread gets raised priority. The
 * size tests are tables of requests and expected frame counts. The promotion tests install a
 * recording promoter through their fixture, which resets its counters before a test, and call the
 * code on threads started for the purpose, because the record of a promotion belongs to the
 * thread. The last test uses the real promotion and accepts success as well as refusal.
 */
#include "tambrelo/audio-device/buffer_policy.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "callback_test_support.hpp"
#include "tambrelo/audio-device/promotion.hpp"

namespace tambrelo {
namespace {

TEST(SnapBufferFrames, NearestPresetAndTiesKeepTheSmaller) {
  struct Case {
    std::uint32_t in, out;
  };
  // 384 lies 128 from both 256 and 512, so the tie goes to 256; 385 is nearer to 512. UINT32_MAX
  // is there to catch a distance calculation that wraps round.
  const Case cases[] = {{0, 256},     {1, 256},     {256, 256},     {300, 256},        {384, 256},   {385, 512},
                        {512, 512},   {768, 512},   {769, 1024},    {1024, 1024},      {1536, 1024}, {1537, 2048},
                        {2048, 2048}, {2049, 2048}, {100000, 2048}, {UINT32_MAX, 2048}};
  for (const Case& c : cases) EXPECT_EQ(snap_buffer_frames(c.in), c.out) << c.in;
}

TEST(ResolveBufferFrames, ClampsThenFollowsTheDeviceRange) {
  struct Case {
    std::uint32_t requested;
    std::optional<BufferSizeRange> range;
    std::uint32_t out;
  };
  // The request is settled first, 0 becoming 512 and the rest held to 16..16384, and the device's
  // range is applied last. That order is why 256 on a 0..8 device gives 8 and not 16.
  const Case cases[] = {
      // no range reported
      {0, std::nullopt, 512},
      {8, std::nullopt, 16},
      {16, std::nullopt, 16},
      {300, std::nullopt, 300},
      {16384, std::nullopt, 16384},
      {20000, std::nullopt, 16384},
      // a 480..960 device
      {256, BufferSizeRange{480, 960}, 480},
      {2048, BufferSizeRange{480, 960}, 960},
      {512, BufferSizeRange{480, 960}, 512},
      {0, BufferSizeRange{480, 960}, 512},
      // the bounds in either order
      {2048, BufferSizeRange{960, 480}, 960},
      // 0..0 says nothing: the stream never gets 0 frames
      {0, BufferSizeRange{0, 0}, 512},
      {8, BufferSizeRange{0, 0}, 16},
      {256, BufferSizeRange{0, 0}, 256},
      // a range reaching below the policy's minimum is still honoured
      {256, BufferSizeRange{0, 8}, 8},
      {16, BufferSizeRange{4096, 8192}, 4096},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_buffer_frames(c.requested, c.range), c.out)
        << c.requested << " in " << (c.range ? c.range->min_frames : 0) << ".." << (c.range ? c.range->max_frames : 0);
  }
}

using PromoterScript = test::RecordingPromoter;

class PromotionTest : public test::WithRecordingPromoter {
 protected:
  // A new thread starts with no promotion on record. The join comes before the return, so the
  // counters are final when the test reads them.
  template <class F>
  static void on_fresh_thread(F f) {
    std::thread t(f);
    t.join();
  }
};

TEST_F(PromotionTest, AsksForTheStreamsBufferAtLeast8000Hz) {
  on_fresh_thread([] { promote_audio_thread(256, 44100); });
  EXPECT_EQ(PromoterScript::calls.load(), 1);
  EXPECT_EQ(PromoterScript::frames.load(), 256u);
  EXPECT_EQ(PromoterScript::rate.load(), 44100u);

  // A rate of 0 is raised to 8000. The call count reaches 2 only because this is a second thread;
  // the first is already promoted.
  on_fresh_thread([] { promote_audio_thread(512, 0); });
  EXPECT_EQ(PromoterScript::calls.load(), 2);
  EXPECT_EQ(PromoterScript::rate.load(), 8000u);
}

TEST_F(PromotionTest, APromotedThreadIsNeverPromotedAgain) {
  on_fresh_thread([] {
    EXPECT_FALSE(audio_thread_promoted());
    promote_audio_thread(256, 48000);
    EXPECT_TRUE(audio_thread_promoted());
    // A later stream whose callbacks run on the same thread.
    promote_audio_thread(1024, 44100);
  });
  // The values are still those of the first request, so the one for 1024 frames never reached the
  // promoter.
  EXPECT_EQ(PromoterScript::calls.load(), 1);
  EXPECT_EQ(PromoterScript::frames.load(), 256u);
}

TEST_F(PromotionTest, AFailureIsSilentAndLeavesTheRecordEmpty) {
  PromoterScript::succeed = false;
  on_fresh_thread([] {
    promote_audio_thread(256, 48000);
    EXPECT_FALSE(audio_thread_promoted());
    // Another stream on this thread may try again: the record holds nothing.
    promote_audio_thread(256, 48000);
    EXPECT_FALSE(audio_thread_promoted());
  });
  EXPECT_EQ(PromoterScript::calls.load(), 2);
}

TEST(PromoteThreadFifo, EitherRunsFifoAt70OrLeavesTheThreadAsItWas) {
  // Whether the rights exist depends on the machine; both outcomes are checked.
  std::thread t([] {
    // On success the thread really changes its scheduling, so this runs on one that ends with the
    // test and not on the test runner's own.
    int policy_before = 0;
    sched_param before{};
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy_before, &before), 0);
    const bool promoted = promote_thread_fifo(PromotionRequest{256, 48000});
    int policy = 0;
    sched_param param{};
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
    if (promoted) {
      EXPECT_EQ(policy, SCHED_FIFO);
      EXPECT_EQ(param.sched_priority, std::min(70, sched_get_priority_max(SCHED_FIFO)));
    } else {
      EXPECT_EQ(policy, policy_before);
      EXPECT_EQ(param.sched_priority, before.sched_priority);
    }
  });
  t.join();
}

}  // namespace
}  // namespace tambrelo
