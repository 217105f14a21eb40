/*
 * Checks the bounded ring from both ends: what each push and pop reports when the ring is full,
 * empty or has its flag taken, and that elements keep their order where the storage wraps. Most
 * tests run on one thread and move the counters to a known position first, so the expected split
 * between the end and the start of the slots can be worked out by hand. The test hooks stand in
 * for a second thread that holds a flag. The last test runs a real writer and reader against each
 * other.
 */
#include <array>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/realtime/spsc_ring.hpp"

namespace tambrelo {
namespace {

using Ring = SpscRing<std::uint64_t>;

TEST(SpscRing, CapacityIsThePowerOfTwoAtOrAboveTheRequestAndAtLeastTwo) {
  struct Case {
    // Requests 0 and 1 are raised to 2, and others are rounded up to a power of two, so 1025 needs
    // 2048.
    std::uint64_t requested, capacity;
  } cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 4}, {1024, 1024}, {1025, 2048}};
  for (const Case& c : cases) {
    auto [producer, consumer] = Ring::with_capacity(c.requested);
    EXPECT_EQ(producer.capacity(), c.capacity) << c.requested;
    EXPECT_EQ(consumer.capacity(), c.capacity) << c.requested;
  }
}

// After two pushes write - read is 2, the capacity, so the third is refused. Popping 1 frees slot
// 0, and the item 4, at counter 2, lands there because 2 & 1 is 0. It still comes out after 2.
TEST(SpscRing, FullRingRefusesAndAFreedSlotIsReusedFirst) {
  auto [producer, consumer] = Ring::with_capacity(2);
  EXPECT_TRUE(producer.try_push(std::uint64_t{1}));
  EXPECT_TRUE(producer.try_push(std::uint64_t{2}));
  EXPECT_FALSE(producer.try_push(std::uint64_t{3}));
  EXPECT_EQ(consumer.try_pop(), 1u);
  EXPECT_TRUE(producer.try_push(std::uint64_t{4}));
  EXPECT_EQ(consumer.try_pop(), 2u);
  EXPECT_EQ(consumer.try_pop(), 4u);
  EXPECT_EQ(consumer.try_pop(), std::nullopt);
}

TEST(SpscRing, SlicesMoveWhatFitsInOrder) {
  auto [producer, consumer] = Ring::with_capacity(16);
  std::array<std::uint64_t, 13> first{};
  for (std::uint64_t i = 0; i < first.size(); ++i) first[i] = i;
  EXPECT_EQ(producer.push_slice(first), 13u);
  const std::array<std::uint64_t, 5> more{100, 101, 102, 103, 104};
  // Write is at 13 and read at 0, so room is 0 + 16 - 13 = 3; 103 and 104 are left out.
  EXPECT_EQ(producer.push_slice(more), 3u);  // three free slots

  // Larger than the ring, so the pops below are limited by max or by what is stored and not by the
  // buffer.
  std::array<std::uint64_t, 64> out{};
  EXPECT_EQ(consumer.pop_slice(out, 10), 10u);
  for (std::uint64_t i = 0; i < 10; ++i) EXPECT_EQ(out[i], i);
  // A prefetch past what is stored, across the wrap, takes and moves nothing.
  consumer.prefetch(2, 64);
  // Read is at 10 and write at 16. The six left are 10, 11, 12, 100, 101 and 102, which puts 100
  // at index 3.
  EXPECT_EQ(consumer.pop_slice(out, 64), 6u);
  EXPECT_EQ(out[3], 100u);
  EXPECT_EQ(out[5], 102u);
  EXPECT_EQ(consumer.pop_slice(out, 64), 0u);
}

TEST(SpscRing, ATakenFlagRefusesAtOnceWhateverTheFillLevel) {
  auto [producer, consumer] = Ring::with_capacity(2);
  ASSERT_TRUE(producer.hold_flag_for_test());
  EXPECT_FALSE(producer.try_push(std::uint64_t{1}));  // ring is empty
  const std::array<std::uint64_t, 1> one{1};
  EXPECT_EQ(producer.push_slice(one), 0u);
  producer.release_flag_for_test();

  EXPECT_TRUE(producer.try_push(std::uint64_t{1}));
  EXPECT_TRUE(producer.try_push(std::uint64_t{2}));
  ASSERT_TRUE(consumer.hold_flag_for_test());
  EXPECT_EQ(consumer.try_pop(), std::nullopt);  // ring is full
  // The 0 means refused and not empty: both elements are still there, as the pop after the release
  // shows.
  EXPECT_EQ(consumer.discard(), 0u);
  consumer.release_flag_for_test();

  // The two sides have separate flags: with the consumer's flag held a push
  // still goes through, and the other way round.
  EXPECT_EQ(consumer.try_pop(), 1u);
  // The pop just above freed one slot, so the push below can fail only if it looked at the
  // consumer's flag.
  ASSERT_TRUE(consumer.hold_flag_for_test());
  EXPECT_TRUE(producer.try_push(std::uint64_t{3}));
  consumer.release_flag_for_test();
  ASSERT_TRUE(producer.hold_flag_for_test());
  EXPECT_EQ(consumer.try_pop(), 2u);
  producer.release_flag_for_test();
}

TEST(SpscRing, InPlaceWritesSeeTheFreeSlotsInOrderAndPublishWhatTheyKeep) {
  auto [producer, consumer] = Ring::with_capacity(8);
  for (std::uint64_t i = 0; i < 6; ++i) ASSERT_TRUE(producer.try_push(i));
  std::array<std::uint64_t, 8> out{};
  ASSERT_EQ(consumer.pop_slice(out, 5), 5u);  // write at 6, read at 5: 7 free, wrapping after 2
  std::size_t first_size = 0, second_size = 0;
  // The request for 100 is cut to the 7 free slots: 2 from slot 6 to the end, then 5 from slot 0.
  const std::uint64_t n =
      producer.push_in_place(100, [&](std::span<std::uint64_t> first, std::span<std::uint64_t> second) {
        first_size = first.size();
        second_size = second.size();
        for (std::size_t i = 0; i < first.size(); ++i) first[i] = 10 + i;
        for (std::size_t i = 0; i < second.size(); ++i) second[i] = 20 + i;
        // The count runs through both spans, so it covers the two slots of the first and two of
        // the second. The other three were written but stay unpublished, and write moves from 6 to
        // 10.
        return 4;  // publishes 10, 11, 20, 21
      });
  EXPECT_EQ(first_size, 2u);
  EXPECT_EQ(second_size, 5u);
  EXPECT_EQ(n, 4u);
  // Element 5 was left over from the first six, and the four published ones follow it.
  ASSERT_EQ(consumer.pop_slice(out), 5u);
  EXPECT_EQ((std::vector<std::uint64_t>(out.begin(), out.begin() + 5)),
            (std::vector<std::uint64_t>{5, 10, 11, 20, 21}));
  // At most max slots; publishing more than was offered keeps to the offer.
  EXPECT_EQ(producer.push_in_place(
                3, [](std::span<std::uint64_t> a, std::span<std::uint64_t> b) { return a.size() + b.size() + 5; }),
            3u);
  // Nothing offered when full or when the flag is taken.
  while (producer.try_push(std::uint64_t{0})) {
  }
  // Stays false through both refusals below, so the single check after them covers the full ring
  // and the taken flag.
  bool called = false;
  const auto fill = [&](std::span<std::uint64_t>, std::span<std::uint64_t>) {
    called = true;
    return std::size_t{1};
  };
  EXPECT_EQ(producer.push_in_place(4, fill), 0u);
  // Emptying the ring leaves the held flag as the only reason for the next refusal.
  consumer.discard();
  ASSERT_TRUE(producer.hold_flag_for_test());
  EXPECT_EQ(producer.push_in_place(4, fill), 0u);
  producer.release_flag_for_test();
  EXPECT_FALSE(called);
  EXPECT_EQ(producer.push_in_place(4, fill), 1u);
  EXPECT_TRUE(called);
}

TEST(SpscRing, InPlaceReadsSeeTheStoredElementsInOrderAndTakeWhatTheyKeep) {
  auto [producer, consumer] = Ring::with_capacity(8);
  for (std::uint64_t i = 0; i < 6; ++i) ASSERT_TRUE(producer.try_push(i));
  std::array<std::uint64_t, 8> out{};
  ASSERT_EQ(consumer.pop_slice(out, 5), 5u);
  // Write goes from 6 to 11, so 6 elements are stored from counter 5 on: slots 5 to 7 first, then
  // slots 0 to 2.
  for (std::uint64_t i = 10; i < 15; ++i) ASSERT_TRUE(producer.try_push(i));  // 5 at slot 5, wrapping after 3
  std::vector<std::uint64_t> first_seen, second_seen;
  const std::uint64_t n =
      consumer.pop_in_place(100, [&](std::span<const std::uint64_t> first, std::span<const std::uint64_t> second) {
        first_seen.assign(first.begin(), first.end());
        second_seen.assign(second.begin(), second.end());
        // Read moves from 5 to 9, which leaves 13 and 14 for the pop below.
        return 4;  // takes 5, 10, 11, 12
      });
  EXPECT_EQ(first_seen, (std::vector<std::uint64_t>{5, 10, 11}));
  EXPECT_EQ(second_seen, (std::vector<std::uint64_t>{12, 13, 14}));
  EXPECT_EQ(n, 4u);
  ASSERT_EQ(consumer.pop_slice(out), 2u);
  EXPECT_EQ((std::vector<std::uint64_t>(out.begin(), out.begin() + 2)), (std::vector<std::uint64_t>{13, 14}));
  // At most max elements; taking more than was offered keeps to the offer.
  for (std::uint64_t i = 0; i < 5; ++i) ASSERT_TRUE(producer.try_push(i));
  EXPECT_EQ(consumer.pop_in_place(3, [](std::span<const std::uint64_t> a,
                                        std::span<const std::uint64_t> b) { return a.size() + b.size() + 5; }),
            3u);
  // Five were stored and the callback claimed 8, but only the 3 offered were taken.
  EXPECT_EQ(consumer.size(), 2u);
  // Nothing offered when empty or when the flag is taken.
  consumer.discard();
  bool called = false;
  const auto take = [&](std::span<const std::uint64_t>, std::span<const std::uint64_t>) {
    called = true;
    return std::size_t{1};
  };
  EXPECT_EQ(consumer.pop_in_place(4, take), 0u);
  // With an element stored, only the held flag can cause the refusal that follows.
  ASSERT_TRUE(producer.try_push(std::uint64_t{7}));
  ASSERT_TRUE(consumer.hold_flag_for_test());
  EXPECT_EQ(consumer.pop_in_place(4, take), 0u);
  consumer.release_flag_for_test();
  EXPECT_FALSE(called);
  EXPECT_EQ(consumer.pop_in_place(4, take), 1u);
  EXPECT_TRUE(called);
  // The callback did not read the element, yet it has left the ring: the returned count alone
  // decides what is taken.
  EXPECT_EQ(consumer.size(), 0u);
}

// Discarding moves read up to write, here 5, and does not reset the counters. The next item
// therefore goes to slot 5 and must be the first one out.
TEST(SpscRing, DiscardDropsEverythingStored) {
  auto [producer, consumer] = Ring::with_capacity(8);
  for (std::uint64_t i = 0; i < 5; ++i) ASSERT_TRUE(producer.try_push(i));
  EXPECT_EQ(consumer.discard(), 5u);
  EXPECT_EQ(consumer.try_pop(), std::nullopt);
  EXPECT_TRUE(producer.try_push(std::uint64_t{9}));
  EXPECT_EQ(consumer.try_pop(), 9u);
}

// The counters reach 1,048,576 in a ring of two slots, and the mask alternates between slot 0 and
// slot 1. At most one element is stored at a time, so neither call may be refused.
TEST(SpscRing, CountersRunFarPastTheCapacity) {
  auto [producer, consumer] = Ring::with_capacity(2);
  for (std::uint64_t i = 0; i < (1u << 20); ++i) {
    ASSERT_TRUE(producer.try_push(i));
    ASSERT_EQ(consumer.try_pop(), i);
  }
  EXPECT_EQ(consumer.size(), 0u);
}

// Batches of 37 do not divide 1024 evenly, so pushes also straddle the end of the slots, and the
// reader's batches of up to 64 differ from the writer's.
TEST(SpscRing, TwoThreadsDeliverEveryItemOnceInOrder) {
  constexpr std::uint64_t kItems = 10'000'000;
  auto [producer, consumer] = Ring::with_capacity(1024);
  std::thread writer([&producer = producer] {
    std::array<std::uint64_t, 37> batch{};
    std::uint64_t next = 0;
    while (next < kItems) {
      std::uint64_t n = std::min<std::uint64_t>(batch.size(), kItems - next);
      for (std::uint64_t i = 0; i < n; ++i) batch[i] = next + i;
      // Advances only by what was accepted. After a partial or refused push the next batch is
      // rebuilt from the first item that did not fit, so nothing is skipped or sent twice.
      next += producer.push_slice(std::span<const std::uint64_t>(batch.data(), n));
    }
  });
  std::uint64_t expected = 0;
  bool in_order = true;
  std::array<std::uint64_t, 64> out{};
  while (expected < kItems) {
    // Returns 0 while the ring is empty, and the loop simply tries again; neither side ever
    // blocks.
    std::uint64_t n = consumer.pop_slice(out, out.size());
    for (std::uint64_t i = 0; i < n; ++i) {
      // Once false it stays false, so one check after the join covers all ten million items.
      in_order = in_order && out[i] == expected;
      ++expected;
    }
  }
  writer.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(expected, kItems);
  // With the writer joined, anything still stored here would be an item delivered in excess.
  EXPECT_EQ(consumer.try_pop(), std::nullopt);
}

}  // namespace
}  // namespace tambrelo
