/*
 * Drives a frame clock publisher with anchors at chosen offsets from a base time and reads them
 * back through the shared block. The first two tests run on one thread and cover refusal,
 * recovery, the end of the sequence range and closing. The last one reads on a second thread while
 * the first publishes, using anchors whose fields can be checked against each other.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "tambrelo/pcm/frame_clock.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
using Result = FrameClockPublisher::Result;

TEST(FrameClock, BackwardsAnchorsAreRefusedAndTheNextGoodOneAccepted) {
  const ClockInstant base = std::chrono::steady_clock::now();
  FrameClockPublisher clock = make_frame_clock(base);
  const FrameClockBlock& block = *clock.block();
  EXPECT_EQ(clock.publish(256, 256, base + 10ms, base + 15ms), Result::Published);
  auto anchor = read_frame_clock(block);
  ASSERT_TRUE(anchor);
  EXPECT_TRUE(anchor->valid);
  EXPECT_EQ(anchor->frame_position, 256u);
  EXPECT_EQ(anchor->callback_ns, 10'000'000u);
  EXPECT_EQ(anchor->driver_ns, 15'000'000u);
  EXPECT_TRUE(anchor->has_driver_time);
  // One published anchor moves the sequence on by two, the step that ExhaustionAndClose counts
  // with.
  EXPECT_EQ(anchor->sequence, 2u);

  struct Case {
    const char* name;
    std::uint64_t frame;
    ClockInstant callback;
    std::optional<ClockInstant> driver;
  };
  // These are measured against the accepted anchor at frame 256 and 10 ms. The driver case has a
  // good frame and callback time, so its driver time alone must cause the refusal.
  const Case refused[] = {
      {"callback earlier", 512, base + 9ms, std::nullopt},
      {"frame backwards", 255, base + 11ms, std::nullopt},
      {"callback before the base", 512, base - 1ms, std::nullopt},
      {"driver before the base", 512, base + 11ms, base - 1ms},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(clock.publish(c.frame, 256, c.callback, c.driver), Result::Refused) << c.name;
    anchor = read_frame_clock(block);
    EXPECT_FALSE(anchor->valid) << c.name;
    EXPECT_EQ(anchor->frame_position, 256u) << c.name;  // the last good anchor's fields stay
  }
  // This anchor has no driver time, so driver_ns must read 0 and not the 15,000,000 of the first
  // anchor.
  EXPECT_EQ(clock.publish(512, 256, base + 12ms, std::nullopt), Result::Published);
  anchor = read_frame_clock(block);
  EXPECT_TRUE(anchor->valid);
  EXPECT_EQ(anchor->frame_position, 512u);
  EXPECT_FALSE(anchor->has_driver_time);
  EXPECT_EQ(anchor->driver_ns, 0u);

  EXPECT_EQ(clock.invalidate(), Result::Published);
  EXPECT_FALSE(read_frame_clock(block)->valid);
  EXPECT_EQ(read_frame_clock(block)->sequence % 2, 0u);
}

TEST(FrameClock, ExhaustionAndClose) {
  const ClockInstant base = std::chrono::steady_clock::now();
  auto clock = std::make_unique<FrameClockPublisher>(make_frame_clock(base));
  auto block = clock->block();
  clock->set_sequence_for_test(~std::uint64_t{0} - 3);  // 2^64 - 4: one anchor left
  EXPECT_EQ(clock->publish(0, 64, base, std::nullopt), Result::Published);
  EXPECT_EQ(block->exhausted.load(), 0);
  // The anchor before took the sequence from 2^64 - 4 to 2^64 - 2. Two more would wrap to 0, so
  // this publish fails and sets the exhausted flag; invalidate needs a step too and fails the same
  // way.
  EXPECT_EQ(clock->publish(64, 64, base + 1ms, std::nullopt), Result::Exhausted);
  EXPECT_EQ(clock->invalidate(), Result::Exhausted);
  EXPECT_EQ(block->exhausted.load(), 1);
  EXPECT_EQ(block->closed.load(), 0);
  // The block is held separately and outlives the publisher, so the closed flag can still be read
  // after the publisher is destroyed.
  clock.reset();
  EXPECT_EQ(block->closed.load(), 1);
}

TEST(FrameClock, ReadersNeverSeeATornAnchor) {
  const ClockInstant base = std::chrono::steady_clock::now();
  FrameClockPublisher clock = make_frame_clock(base);
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> reads{0};
  // A plain integer is enough: the reader thread alone writes it, and it is read after the join.
  std::uint64_t torn = 0;
  std::thread reader([&] {
    while (!done.load()) {
      auto a = read_frame_clock(*clock.block());
      if (!a || !a->valid) continue;
      reads.fetch_add(1, std::memory_order_relaxed);
      // Every anchor written holds frames = position / 2 + 1 and callback = position.
      if (a->frames != a->frame_position / 2 + 1 || a->callback_ns != a->frame_position) ++torn;
    }
  });
  // On a loaded machine the reader may start late: keep writing until it has
  // read while the writer ran, not for a fixed count alone.
  constexpr std::uint64_t kReadsWanted = 10'000;
  std::uint64_t i = 1;
  bool published = true;
  // At least 200,000 anchors are written, then more while the reader has under 10,000 reads, up to
  // 200 million. Anchor 5, for example, carries 3 frames and a callback of 5 ns.
  for (; published && (i <= 200'000 || (reads.load(std::memory_order_relaxed) < kReadsWanted && i <= 200'000'000));
       ++i) {
    published = clock.publish(i, i / 2 + 1, base + std::chrono::nanoseconds(i), std::nullopt) == Result::Published;
  }
  // Taken before done is set, so reads made after the writer finished don't count towards the
  // wanted number.
  const std::uint64_t reads_while_writing = reads.load();
  done = true;
  reader.join();
  // The loop adds one to i after the last attempt, so i - 1 is the last anchor tried.
  EXPECT_TRUE(published) << "anchor " << i - 1 << " was not published";
  EXPECT_EQ(torn, 0u);
  EXPECT_GE(reads_while_writing, kReadsWanted) << "after " << i - 1 << " anchors";
}

}  // namespace
}  // namespace tambrelo
