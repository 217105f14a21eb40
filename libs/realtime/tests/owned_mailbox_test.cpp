/*
 * Exercises a mailbox whose handles share one set of slots: one side deposits an owned value, the
 * other leases it, and the value travels back to be collected. A lease claims slots according to
 * the value's width, may be mapped into one reference per item, and gives the value back when it
 * is dropped or when its last reference is released. Claimed slots stay busy until the value is
 * collected, so the tests read the busy flags before and after each step. Single-threaded tests
 * pin down each outcome, and the last one runs both sides at once.
 */
#include "tambrelo/realtime/owned_mailbox.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/realtime_guard.hpp"

namespace tambrelo {
namespace {

// A value with a stated width and a list of items.
struct Parcel {
  using LeaseItem = std::uint32_t;
  // Set independently of items.size(), so a test can ask for a width that no mailbox satisfies,
  // such as 0 or 5 of 4 slots.
  std::uint64_t width = 1;
  std::vector<std::uint32_t> items;
  std::uint64_t id = 0;

  std::uint64_t lease_width() const noexcept { return width; }
  std::span<std::uint32_t> lease_items() noexcept { return items; }
};

using Mailbox = OwnedMailbox<Parcel>;
using Kind = Mailbox::LeaseOutcome::Kind;

// Item i holds the value i, so a mapped reference can be checked against its own index. The id
// tells apart values that are otherwise equal.
std::unique_ptr<Parcel> parcel(std::uint64_t width, std::size_t items = 0, std::uint64_t id = 0) {
  auto p = std::make_unique<Parcel>();
  p->width = width;
  p->items.resize(items);
  std::iota(p->items.begin(), p->items.end(), 0u);
  p->id = id;
  return p;
}

// Bit i stands for slot i, so slots 0 and 1 busy give 0b11. The shift needs a slot count of at
// most 64; the tests use 8 or fewer.
std::uint64_t busy_mask(const Mailbox& mailbox) {
  std::uint64_t mask = 0;
  for (std::uint64_t i = 0; i < mailbox.slot_count(); ++i) {
    if (mailbox.slot_busy(i)) mask |= std::uint64_t{1} << i;
  }
  return mask;
}

// Each row sets up a mailbox, takes one lease and then follows the value home. With 4 slots and a
// held value of width 2, slots 0 and 1 are busy; a value of width 3 finds only two free, comes out
// as Short and claims just one more slot, which gives 0b0111.
TEST(OwnedMailbox, LeaseOutcomes) {
  struct Case {
    const char* name;
    std::uint64_t slots;
    std::uint64_t held_width;  // a value leased before and still held (0: none)
    bool closed;
    bool deposit;
    std::uint64_t width;
    Kind kind;
    // True for the rows where the lease must leave the deposited value in place: a closed mailbox,
    // or no free slot to claim.
    bool still_waiting;
    std::uint64_t busy_after;  // busy flags right after the lease
  } cases[] = {
      {"closed with a value waiting", 4, 0, true, true, 1, Kind::Nothing, true, 0b0000},
      {"every slot busy", 2, 2, false, true, 1, Kind::Nothing, true, 0b11},
      {"free slots, no value", 4, 0, false, false, 1, Kind::Nothing, false, 0b0000},
      {"width 3 with 2 of 4 free", 4, 2, false, true, 3, Kind::Short, false, 0b0111},
      {"width 0", 4, 0, false, true, 0, Kind::Short, false, 0b0001},
      {"width above the slot count", 4, 0, false, true, 5, Kind::Short, false, 0b0001},
      {"width 3 with 3 of 4 free", 4, 1, false, true, 3, Kind::Leased, false, 0b1111},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mailbox mailbox(c.slots);
    // The copy refers to the same slots, so what is deposited through one handle is leased through
    // the other.
    Mailbox audio = mailbox;
    // Declared outside the if so that it lives to the end of the row; if it were dropped earlier,
    // its value would go back and the collect below could return id 99 instead of id 1.
    Lease<Parcel> held;
    if (c.held_width != 0) {
      ASSERT_EQ(mailbox.deposit(parcel(c.held_width, 0, 99)), nullptr);
      auto first = audio.lease();
      ASSERT_EQ(first.kind, Kind::Leased);
      held = std::move(first.lease);
    }
    // Taken between the held lease and the tested one, this is the state that collecting the
    // tested value has to restore.
    const std::uint64_t held_mask = busy_mask(mailbox);
    // Closing comes after the held lease and before the deposit, which must still be accepted: the
    // closed row expects the value to wait, not to be refused.
    if (c.closed) mailbox.close();
    if (c.deposit) {
      ASSERT_EQ(mailbox.deposit(parcel(c.width, 0, 1)), nullptr);
    }

    auto outcome = audio.lease();
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(mailbox.has_waiting_value(), c.still_waiting);
    EXPECT_EQ(busy_mask(mailbox), c.busy_after);
    // A Short lease still carries the value, but claims its primary slot and no others, whatever
    // width was asked for.
    if (c.kind == Kind::Short) {
      EXPECT_EQ(outcome.lease.claimed_mask(), std::uint64_t{1} << outcome.lease.primary_slot());
    }
    // There is no value to give back in these rows. Where one was deposited, it is still waiting
    // when the mailbox goes out of scope.
    if (c.kind == Kind::Nothing) {
      EXPECT_FALSE(outcome.lease);
      continue;
    }
    // Given back, the value waits in its primary slot with the slots still
    // claimed; collecting frees exactly those.
    const std::uint64_t primary = outcome.lease.primary_slot();
    // Both numbers are read while the lease still holds the value; after give_back() the slot is
    // examined through the mailbox by its index.
    const std::uint64_t claimed = outcome.lease.claimed_mask();
    outcome.lease.give_back();
    EXPECT_EQ(busy_mask(mailbox), c.busy_after);
    EXPECT_EQ(mailbox.slot_claimed_mask(primary), claimed);
    auto back = mailbox.collect();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->id, 1u);
    EXPECT_EQ(busy_mask(mailbox), held_mask);
    // The held value, if there is one, is still leased, so a second collect must find nothing.
    EXPECT_EQ(mailbox.collect(), nullptr);
  }
}

// The refused value comes back to the caller as the return value, so ownership is never lost; null
// means that the mailbox took it.
TEST(OwnedMailbox, ADepositIntoAFullSlotKeepsTheOlderValue) {
  Mailbox mailbox(2);
  ASSERT_EQ(mailbox.deposit(parcel(1, 0, 1)), nullptr);
  auto refused = mailbox.deposit(parcel(1, 0, 2));
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->id, 2u);
  // The temporary handle is gone after this statement, yet the lease is used below: a lease does
  // not depend on the handle it came from.
  auto outcome = Mailbox(mailbox).lease();
  ASSERT_EQ(outcome.kind, Kind::Leased);
  EXPECT_EQ(outcome.lease->id, 1u);
}

// A width of 0 makes lease() answer Short, as the table above shows. lease_one() hands the same
// value out with a single slot claimed.
TEST(OwnedMailbox, LeaseOneTakesTheValueWhateverItsWidth) {
  Mailbox mailbox(2);
  ASSERT_EQ(mailbox.deposit(parcel(0, 0, 5)), nullptr);
  Lease<Parcel> lease = Mailbox(mailbox).lease_one();
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->id, 5u);
  EXPECT_EQ(lease.claimed_mask(), 0b01u);
  EXPECT_FALSE(Mailbox(mailbox).lease_one());  // nothing waiting
  EXPECT_EQ(busy_mask(mailbox), 0b01u);
}

// The six items with indices 64 to 69 get no reference. The count on the primary slot is 64, while
// both slots claimed for width 2 stay claimed.
TEST(OwnedMailbox, MappingSeventyItemsGivesSixtyFourReferences) {
  Mailbox mailbox(4);
  ASSERT_EQ(mailbox.deposit(parcel(2, 70)), nullptr);
  auto outcome = Mailbox(mailbox).lease();
  ASSERT_EQ(outcome.kind, Kind::Leased);
  // Read first because map() is called on an rvalue and uses the lease up.
  const std::uint64_t p = outcome.lease.primary_slot();
  auto refs = std::move(outcome.lease).map();
  EXPECT_EQ(mailbox.slot_references(p), 64u);
  EXPECT_EQ(mailbox.slot_claimed_mask(p), 0b11u);
  for (std::size_t i = 0; i < refs.size(); ++i) {
    ASSERT_TRUE(refs[i]);
    EXPECT_EQ(*refs[i], i);
  }
  EXPECT_EQ(mailbox.slot_returned(p), nullptr);
}

// With no reference to wait for, the value is returned by map() itself. Its three slots
// nevertheless stay claimed until collect() takes the value.
TEST(OwnedMailbox, MappingNoItemsGivesTheValueBackAtOnce) {
  Mailbox mailbox(4);
  ASSERT_EQ(mailbox.deposit(parcel(3)), nullptr);
  auto outcome = Mailbox(mailbox).lease();
  ASSERT_EQ(outcome.kind, Kind::Leased);
  const std::uint64_t p = outcome.lease.primary_slot();
  auto refs = std::move(outcome.lease).map();
  EXPECT_TRUE(std::none_of(refs.begin(), refs.end(), [](const auto& r) { return static_cast<bool>(r); }));
  EXPECT_NE(mailbox.slot_returned(p), nullptr);
  EXPECT_EQ(mailbox.slot_claimed_mask(p), 0b111u);
  EXPECT_NE(mailbox.collect(), nullptr);
  EXPECT_EQ(busy_mask(mailbox), 0u);
}

TEST(OwnedMailbox, ReferencesReleasedInAnyOrderReturnTheValueOnceAfterTheLast) {
  // The fixed seed makes the generator produce the same sequence on every run.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    Mailbox mailbox(4);
    ASSERT_EQ(mailbox.deposit(parcel(1, 9, round)), nullptr);
    // These start at 1 so that the zero checks pass only if the guard's counts were really copied
    // out.
    std::uint64_t allocations = 1;
    std::uint64_t frees = 1;
    std::uint64_t returned_early = 0;
    {
      // The guarded scope covers lease, map and every release. Results go into plain variables and
      // are checked after it, which keeps the test macros out of the counts.
      test::RealtimeGuard guard;
      auto outcome = Mailbox(mailbox).lease();
      const std::uint64_t p = outcome.lease.primary_slot();
      auto refs = std::move(outcome.lease).map();
      std::array<std::size_t, 9> order{};
      std::iota(order.begin(), order.end(), 0u);
      std::shuffle(order.begin(), order.end(), random);
      for (std::size_t i = 0; i < order.size(); ++i) {
        // Looked at before each release, the ninth included, so a value that came back with one
        // reference still alive would be counted.
        if (mailbox.slot_returned(p) != nullptr) ++returned_early;
        refs[order[i]].release();
        refs[order[i]].release();  // an emptied reference does nothing
      }
      allocations = guard.allocations();
      frees = guard.frees();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
    EXPECT_EQ(returned_early, 0u);
    auto back = mailbox.collect();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->id, static_cast<std::uint64_t>(round));
    EXPECT_EQ(mailbox.collect(), nullptr);
    // Only the mailbox handle itself is left; the temporary handle, the lease and the nine
    // references no longer count.
    EXPECT_EQ(mailbox.holders(), 1u);
  }
}

// The owner deposits and collects while the audio side leases, maps and
// releases in random orders: every value comes back exactly once.
TEST(OwnedMailbox, TwoThreadsReturnEveryValueExactlyOnce) {
  constexpr std::uint64_t kValues = 20000;
  Mailbox owner(8);
  Mailbox audio_side = owner;
  std::atomic<bool> done{false};

  std::thread audio([&] {
    std::mt19937 random(11);
    std::vector<MappedRef<Parcel>> held;
    held.reserve(1024);
    // Goes on with a chance of about two in three per step and picks at random, so references to
    // different values are released interleaved. The last element fills the gap, which avoids
    // shifting the rest.
    const auto release_some = [&] {
      while (!held.empty() && random() % 3 != 0) {
        const std::size_t i = random() % held.size();
        held[i].release();
        held[i] = std::move(held.back());
        held.pop_back();
      }
    };
    while (!done.load(std::memory_order_acquire)) {
      if (random() % 4 == 0) {
        Lease<Parcel> one = audio_side.lease_one();  // given back when dropped
      } else {
        auto outcome = audio_side.lease();
        // About half of the full leases are mapped. The others, and the Short ones, go back when
        // the outcome leaves scope, so both ways home are used.
        if (outcome.kind == Kind::Leased && random() % 2 == 0) {
          for (auto& ref : std::move(outcome.lease).map()) {
            if (ref) held.push_back(std::move(ref));
          }
        }
      }
      // Needed on every pass: the owner cannot collect a value while references to it are held
      // here, and its loop ends only after all values are back.
      release_some();
    }
    held.clear();
  });

  std::vector<std::uint32_t> seen(kValues, 0);
  std::mt19937 random(13);
  std::uint64_t deposited = 0;
  std::uint64_t collected = 0;
  std::unique_ptr<Parcel> next;
  while (collected < kValues) {
    // A new value is made only after the previous one was accepted, so a refused one is retried
    // with the same id. Widths run from 1 to 3 and item counts from 0 to 5; ids run from 0 to
    // 19999 and index seen.
    if (!next && deposited < kValues) next = parcel(1 + random() % 3, random() % 6, deposited++);
    if (next) next = owner.deposit(std::move(next));
    while (auto back = owner.collect()) {
      ++seen[back->id];
      ++collected;
    }
  }
  done.store(true, std::memory_order_release);
  audio.join();
  while (auto back = owner.collect()) ++seen[back->id];
  // A count of 0 would be a lost value and 2 one returned twice; the extra collect after the join
  // is there to catch late duplicates.
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](std::uint32_t n) { return n == 1; }));
  EXPECT_FALSE(owner.has_waiting_value());
  EXPECT_EQ(busy_mask(owner), 0u);
  EXPECT_EQ(owner.holders(), 2u);  // no lease or reference is left
}

}  // namespace
}  // namespace tambrelo
