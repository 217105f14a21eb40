#include "tambrelo/realtime/doorbell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Doorbell, ARingBeforeTheWaitIsKeptAsOneAndTakenOnce) {
  Doorbell bell;
  EXPECT_FALSE(bell.take());
  bell.ring();
  bell.ring();
  EXPECT_TRUE(bell.wait_until(Doorbell::Instant::max()));
  EXPECT_FALSE(bell.take());
  // A past deadline with no ring answers at once.
  EXPECT_FALSE(bell.wait_until(Clock::now() - 1s));
}

TEST(Doorbell, AWaitEndsAtItsDeadlineWithoutARing) {
  Doorbell bell;
  const auto deadline = Clock::now() + 20ms;
  EXPECT_FALSE(bell.wait_until(deadline));
  EXPECT_GE(Clock::now(), deadline);
  // A ring after the timed-out wait is not lost.
  bell.ring();
  EXPECT_TRUE(bell.take());
}

TEST(Doorbell, ARingFromAnotherThreadWakesTheSleeper) {
  Doorbell bell;
  std::atomic<int> woken{0};
  std::thread waiter([&] {
    for (int i = 0; i < 100; ++i) {
      if (bell.wait_until(Doorbell::Instant::max())) woken.fetch_add(1);
    }
  });
  // Each round rings once the waiter sleeps and waits for it to count the
  // wake, so no ring merges with the one before.
  for (int i = 0; i < 100; ++i) {
    while (!bell.sleeping()) std::this_thread::yield();
    bell.ring();
    while (woken.load() == i) std::this_thread::yield();
  }
  waiter.join();
  EXPECT_EQ(woken.load(), 100);
  EXPECT_FALSE(bell.sleeping());
}

}  // namespace
}  // namespace tambrelo
