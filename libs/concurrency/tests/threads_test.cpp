/*
 * Tests threads, the poisoning mutex, parking and the virtual clock, partly by means of each
 * other. A Parker holds a thread at a known point, a Thread whose body throws poisons a Mutex, and
 * a VirtualClock lets a park time out without real waiting. Results written by another thread are
 * read only after it has been joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "tambrelo/base/thread_name.hpp"
#include "tambrelo/concurrency/mutex.hpp"
#include "tambrelo/concurrency/parker.hpp"
#include "tambrelo/concurrency/thread.hpp"
#include "tambrelo/concurrency/virtual_clock.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;

TEST(Thread, RunsNamedAndReportsFinishedAndACleanJoin) {
  Parker gate;
  auto open = gate.unparker();
  std::string full_name, os_name;
  // The Parker moves into the body, but the unparker taken before shares its state and still
  // reaches it. The two strings are captured by reference and must outlive the thread.
  auto thread = Thread::spawn("tambrelo performance actor", [&, parker = std::move(gate)]() mutable {
    full_name = std::string(current_thread_name());
    os_name = os_thread_name();
    parker.park();
  });
  ASSERT_TRUE(thread.has_value());
  EXPECT_EQ(thread->name(), "tambrelo performance actor");
  // The body cannot get past park() before the unpark below, so this check does not depend on
  // timing.
  EXPECT_FALSE(thread->is_finished());
  open.unpark();
  JoinResult result = thread->join();
  EXPECT_TRUE(result.clean());
  EXPECT_TRUE(thread->is_finished());
  EXPECT_EQ(full_name, "tambrelo performance actor");
  // Linux keeps at most 15 characters of a thread name: "tambrelo" is 8, the space 1 and "perfor"
  // 6.
  EXPECT_EQ(os_name, "tambrelo perfor");
}

TEST(Thread, AnExceptionEndsTheBodyAsAFailureWithItsText) {
  auto thread = Thread::spawn("failing", [] { throw std::runtime_error("device vanished"); });
  ASSERT_TRUE(thread.has_value());
  JoinResult result = thread->join();
  EXPECT_FALSE(result.clean());
  EXPECT_EQ(result.failure, "device vanished");
}

TEST(Thread, CapturesAreReleasedBeforeTheThreadCountsAsFinished) {
  auto captured = std::make_shared<int>(1);
  std::weak_ptr<int> watch = captured;
  auto thread = Thread::spawn("captures", [held = std::move(captured)] {});
  ASSERT_TRUE(thread.has_value());
  // Polls the flag instead of joining, because after a join the captures would be gone whichever
  // was released first.
  while (!thread->is_finished()) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(watch.expired());
  thread->join();
}

TEST(Mutex, TryLockNeverWaitsAndReportsAHeldLock) {
  Mutex<int> value(3);
  auto guard = value.lock();
  std::optional<bool> got;
  std::thread other([&] { got = value.try_lock().has_value(); });
  // The guard is still held during this join, so a try_lock that waited would hang the test here.
  other.join();
  EXPECT_EQ(got, false);
  *guard = 4;
}

TEST(Mutex, AHolderThatFailsPoisonsItForEveryLaterLock) {
  Mutex<std::string> slot("before");
  {
    auto guard = slot.lock();
    EXPECT_FALSE(guard.poisoned());
  }
  EXPECT_FALSE(slot.is_poisoned());  // a clean release leaves it healthy

  auto thread = Thread::spawn("holder", [&] {
    auto guard = slot.lock();
    *guard = "half";
    // The exception unwinds through the guard while the lock is held, which is what poisons the
    // slot. Thread then catches it and reports it through join.
    throw std::runtime_error("failed while holding");
  });
  ASSERT_TRUE(thread.has_value());
  EXPECT_FALSE(thread->join().clean());

  EXPECT_TRUE(slot.is_poisoned());
  auto guard = slot.lock();
  EXPECT_TRUE(guard.poisoned());
  EXPECT_EQ(*guard, "half");  // the value stays reachable
}

TEST(Parker, AnEarlyUnparkIsKeptAsOneToken) {
  auto clock = std::make_shared<VirtualClock>();
  Parker parker(clock);
  auto unparker = parker.unparker();
  unparker.unpark();
  unparker.unpark();
  EXPECT_TRUE(parker.park_for(1s));
  // The token was already there, so the park returned without moving the clock.
  EXPECT_EQ(clock->now(), VirtualClock::origin());
  EXPECT_FALSE(parker.park_for(2s));  // the second unpark did not count
  // The second park found no token and ran to its deadline, moving the clock by the full 2 s.
  EXPECT_EQ(clock->now() - VirtualClock::origin(), 2s);
}

TEST(Parker, UnparkFromAnotherThreadWakesAParkedThread) {
  Parker parker;
  std::thread waker([unparker = parker.unparker()] {
    std::this_thread::sleep_for(5ms);
    unparker.unpark();
  });
  // The 10 s are only an upper bound; the waker ends the park after about 5 ms.
  EXPECT_TRUE(parker.park_for(10s));
  waker.join();
}

TEST(VirtualClock, MovesOnlyForwardByYieldsWaitsAndAdvances) {
  // The argument is the step that each yield_now adds.
  VirtualClock clock(100us);
  const Instant start = clock.now();
  clock.yield_now();
  EXPECT_EQ(clock.now() - start, 100us);
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  clock.wait_until(cv, lock, start + 50us);  // in the past: no change
  EXPECT_EQ(clock.now() - start, 100us);
  clock.wait_until(cv, lock, start + 16ms);
  EXPECT_EQ(clock.now() - start, 16ms);
  clock.advance(1ms);
  EXPECT_EQ(clock.now() - start, 17ms);
  // The clock is already past the epoch, so adding the longest duration would overflow; the result
  // is capped instead.
  EXPECT_EQ(deadline_after(clock.now(), Duration::max()), Instant::max());
}

}  // namespace
}  // namespace tambrelo
