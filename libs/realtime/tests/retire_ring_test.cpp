/*
 * Checks the path of a box that the audio side gives up: it goes through the ring to the owner,
 * which frees it, or waits in the slot as the pending box when the ring is full. Boxes deposited
 * by the owner travel the other way through the hand-over slot. A counting destructor shows how
 * many boxes were freed at each point, so the tests can tell a moved box from a freed one.
 */
#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "support/realtime_guard.hpp"
#include "tambrelo/realtime/retire_ring.hpp"

namespace tambrelo {
namespace {

// Counts how often boxes are freed and remembers the freeing thread.
struct Tracked {
  static inline std::atomic<int> freed{0};
  // Not atomic, so a test may read it only when no other thread can be freeing a box, as after a
  // join.
  static inline std::thread::id last_freeing_thread{};
  int value = 0;
  explicit Tracked(int v) : value(v) {}
  ~Tracked() {
    freed.fetch_add(1);
    last_freeing_thread = std::this_thread::get_id();
  }
};

class RetireRingTest : public ::testing::Test {
 protected:
  // The counter is static and would otherwise carry over the boxes freed by earlier tests.
  void SetUp() override { Tracked::freed = 0; }
};

TEST_F(RetireRingTest, BoxesRetiredOnTheAudioThreadAreFreedByTheOwner) {
  auto [slot, owner] = make_retire_ring<Tracked>(4);
  std::unique_ptr<Tracked> a = std::make_unique<Tracked>(1);
  std::unique_ptr<Tracked> b = std::make_unique<Tracked>(2);

  // Starting at 1 makes the zero checks depend on the values copied from the guard.
  std::uint64_t audio_allocations = 1, audio_frees = 1;
  // The boxes were allocated before the thread starts, so the guard sees only the flush and the
  // two moves into the ring.
  std::thread audio([&slot = slot, &a, &b, &audio_allocations, &audio_frees] {
    test::RealtimeGuard guard;
    slot.flush();
    slot.retire(std::move(a));
    slot.retire(std::move(b));
    audio_allocations = guard.allocations();
    audio_frees = guard.frees();
  });
  audio.join();
  EXPECT_EQ(audio_allocations, 0u);
  EXPECT_EQ(audio_frees, 0u);
  EXPECT_EQ(Tracked::freed, 0);

  EXPECT_EQ(owner.drain(), 2u);
  EXPECT_EQ(Tracked::freed, 2);
  EXPECT_EQ(Tracked::last_freeing_thread, std::this_thread::get_id());
}

TEST_F(RetireRingTest, ARefusedBoxWaitsAndBlocksTheHandOverUntilFlushed) {
  auto [slot, owner] = make_retire_ring<Tracked>(2);
  slot.retire(std::make_unique<Tracked>(1));
  slot.retire(std::make_unique<Tracked>(2));
  slot.retire(std::make_unique<Tracked>(3));  // ring full
  EXPECT_TRUE(slot.has_pending());
  EXPECT_TRUE(owner.retiring_side_has_backlog());

  // The owner deposits a box; the retiring side leaves it while one is pending.
  EXPECT_EQ(owner.deposit(std::make_unique<Tracked>(10)), nullptr);  // drains 2 first
  // Boxes 1 and 2 came from the ring; box 3 is still pending in the slot.
  EXPECT_EQ(Tracked::freed, 2);
  EXPECT_EQ(slot.take_handover(), nullptr);

  // The drain inside deposit() made room, so box 3 now enters the ring and the hand-over is open
  // again.
  EXPECT_TRUE(slot.flush());
  EXPECT_FALSE(slot.has_pending());
  EXPECT_FALSE(owner.retiring_side_has_backlog());
  std::unique_ptr<Tracked> taken = slot.take_handover();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->value, 10);
  EXPECT_EQ(slot.take_handover(), nullptr);

  // A second deposit while the slot is occupied is given back.
  EXPECT_EQ(owner.deposit(std::make_unique<Tracked>(11)), nullptr);
  auto refused = owner.deposit(std::make_unique<Tracked>(12));
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->value, 12);
}

// A refused push leaves the box unmoved, so it stays pending and the second flush can still
// deliver it.
TEST_F(RetireRingTest, FlushFailsWhileTheRingIsStillFull) {
  auto [slot, owner] = make_retire_ring<Tracked>(2);
  for (int i = 0; i < 3; ++i) slot.retire(std::make_unique<Tracked>(i));
  EXPECT_FALSE(slot.flush());
  EXPECT_TRUE(owner.retiring_side_has_backlog());
  owner.drain();
  EXPECT_TRUE(slot.flush());
  EXPECT_FALSE(owner.retiring_side_has_backlog());
}

TEST_F(RetireRingTest, DestroyingASlotWithAFullRingFreesThePendingBoxThere) {
  auto [slot, owner] = make_retire_ring<Tracked>(2);
  for (int i = 0; i < 3; ++i) slot.retire(std::make_unique<Tracked>(i));
  ASSERT_TRUE(owner.retiring_side_has_backlog());
  { RetireSlot<Tracked> dying = std::move(slot); }
  // The moved-from slot has no ring and does nothing when destroyed. The moved-to one retries box
  // 2, finds the ring full and frees it on this thread.
  EXPECT_EQ(Tracked::freed, 1);
  EXPECT_FALSE(owner.retiring_side_has_backlog());
  EXPECT_EQ(owner.drain(), 2u);
  EXPECT_EQ(Tracked::freed, 3);
}

TEST_F(RetireRingTest, TheLastHandleFreesEverythingOnce) {
  {
    auto [slot, owner] = make_retire_ring<Tracked>(4);
    slot.retire(std::make_unique<Tracked>(1));
    slot.retire(std::make_unique<Tracked>(2));
    EXPECT_EQ(owner.deposit(std::make_unique<Tracked>(3)), nullptr);  // drains 1 and 2
    slot.retire(std::make_unique<Tracked>(4));
    slot.retire(std::make_unique<Tracked>(5));
    EXPECT_EQ(Tracked::freed, 2);
  }
  // Two were freed by the drain; the shared block then frees box 3 from the hand-over slot and
  // boxes 4 and 5 from the ring.
  EXPECT_EQ(Tracked::freed, 5);
}

}  // namespace
}  // namespace tambrelo
