/*
 * Checks that a shared, counted block keeps its payload and its pool storage until the last handle
 * goes, then returns the storage once. Each test creates a pool, moves a reservation into a block
 * or gives it none, and follows clones, moves and releases through use_count and the pool's used
 * total. The reservation must match the block's size exactly and is handed over before the first
 * clone. Other tests cover the count's upper bound, the order of destruction and concurrent
 * cloning.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/dsp/shared_block.hpp"

namespace tambrelo {
namespace {

struct Table {
  std::vector<float> values;
};

// The exact bytes and allocations one block needs, known at compile time. Reservations for a Table
// block are cut to this size, because new_reserved stops on any other.
constexpr StorageSize kTableBlock = SharedBlock<Table>::reserved_storage_size();

TEST(SharedBlock, ReservedBlockReturnsItsStorageOnlyAfterTheLastRelease) {
  auto pool = ResourcePool::create({1 << 20, 16});
  auto budget = pool->reserve(4096, 4);
  ASSERT_TRUE(budget);
  // Splitting moves part of the budget into a second reservation without asking the pool for more,
  // so the used total stays at 4096 bytes and 4 allocations.
  auto carved = budget->split_off(kTableBlock.bytes, kTableBlock.allocations);
  ASSERT_TRUE(carved);
  EXPECT_EQ(pool->used(), (StorageSize{4096, 4}));

  std::optional<SharedBlock<Table>> first = SharedBlock<Table>::new_reserved(std::move(*carved), Table{{1, 2, 3}});
  EXPECT_TRUE(first->is_reserved());
  EXPECT_EQ(first->use_count(), 1u);
  ASSERT_NE(first->reservation(), nullptr);
  EXPECT_EQ(first->reservation()->size(), kTableBlock);

  SharedBlock<Table> second = first->clone();
  SharedBlock<Table> third = second.retain();
  EXPECT_EQ(first->use_count(), 3u);
  EXPECT_EQ(&*second, &**first);  // one block, not a copy

  // Assigning an empty reservation drops what remained after the split. Only the block's own share
  // is still counted, now held by the block.
  budget.value() = SynthesisReservation{};  // the rest of the budget goes back
  EXPECT_EQ(pool->used(), kTableBlock);
  // Of three handles one is reset here and one is moved into a scope that ends, leaving a count of
  // 1. A move must hand over its reference without raising the count.
  first.reset();
  { SharedBlock<Table> moved = std::move(second); }
  EXPECT_EQ(third.use_count(), 1u);
  EXPECT_EQ(third->values, (std::vector<float>{1, 2, 3}));  // the payload is intact
  EXPECT_EQ(pool->used(), kTableBlock);
  { SharedBlock<Table> last = std::move(third); }
  EXPECT_EQ(pool->used(), (StorageSize{0, 0}));
}

TEST(SharedBlock, UnbudgetedAndCountedBlocksReturnNothingToAnyPool) {
  auto pool = ResourcePool::create({1 << 20, 16});
  auto held = pool->reserve(100, 1);
  ASSERT_TRUE(held);
  {
    // Without a reservation the block still counts as reserved but has none to return. The one
    // built from a shared_ptr below is not reserved, yet cloning raises its count in the same way.
    auto unbudgeted = SharedBlock<Table>::new_reserved(std::nullopt, Table{{4}});
    EXPECT_TRUE(unbudgeted.is_reserved());
    EXPECT_EQ(unbudgeted.reservation(), nullptr);
    SharedBlock<Table> counted(std::make_shared<const Table>(Table{{5}}));
    SharedBlock<Table> copy = counted.clone();
    EXPECT_FALSE(copy.is_reserved());
    EXPECT_EQ(counted.use_count(), 2u);
    EXPECT_EQ(copy->values[0], 5.0f);
  }
  EXPECT_EQ(pool->used(), (StorageSize{100, 1}));
}

// A payload with a reservation of its own gives it back while it is destroyed,
// before the block's own storage returns.
TEST(SharedBlock, PayloadReservationIsReleasedBeforeTheBlocks) {
  auto pool = ResourcePool::create({1 << 20, 16});
  // Moved-from copies write too; the last write is the block's destruction.
  struct Probe {
    const ResourcePool* pool;
    StorageSize* seen;
    // Records what the pool still counts at the moment this probe dies.
    ~Probe() { *seen = pool->used(); }
  };
  struct Buffer {
    Probe probe;  // destroyed after the reservation below
    SynthesisReservation storage;
  };
  StorageSize seen{};
  auto inner = pool->reserve(1000, 1);
  auto outer = pool->reserve(SharedBlock<Buffer>::reserved_storage_size().bytes, 1);
  ASSERT_TRUE(inner && outer);
  {
    auto block =
        SharedBlock<Buffer>::new_reserved(std::move(*outer), Buffer{Probe{pool.get(), &seen}, std::move(*inner)});
    EXPECT_EQ(pool->used().bytes, 1000 + SharedBlock<Buffer>::reserved_storage_size().bytes);
  }
  // At the final write the payload's 1000 bytes were already back and the block's storage was
  // still held. Members are destroyed in reverse order of declaration, so the reservation goes
  // before the probe.
  EXPECT_EQ(seen, SharedBlock<Buffer>::reserved_storage_size());
  EXPECT_EQ(pool->used(), (StorageSize{0, 0}));
}

TEST(SharedBlock, CountStopsOnePastItsBound) {
  auto block = SharedBlock<Table>::new_reserved(std::nullopt, Table{});
  // The count is set directly, since 2^63 - 2 real clones are out of reach. One clone brings it to
  // the bound, and the next must stop the program.
  block.set_count_for_test(kSharedBlockMaxCount - 1);
  {
    SharedBlock<Table> at_bound = block.clone();
    EXPECT_EQ(block.use_count(), kSharedBlockMaxCount);
    // The death test runs its statement in a child process, so the failed clone leaves this
    // process's count at the bound.
    EXPECT_DEATH((void)block.clone(), "shared strong-reference count overflow: 9223372036854775807");
  }
  EXPECT_EQ(block.use_count(), kSharedBlockMaxCount - 1);
  // The count must match the one real handle again, or its destructor would not see the last
  // release and the block would never be freed.
  block.set_count_for_test(1);
}

TEST(SharedBlock, ReservationOneByteOrOneAllocationOffStops) {
  auto pool = ResourcePool::create({1 << 20, 16});
  const StorageSize off[] = {
      {kTableBlock.bytes - 1, 1}, {kTableBlock.bytes + 1, 1}, {kTableBlock.bytes, 2}, {kTableBlock.bytes, 0}};
  for (StorageSize size : off) {
    // The reservation is made inside the statement, so each size is taken and consumed in the
    // child process, and this pool stays unused for the next size.
    EXPECT_DEATH(
        {
          auto reservation = pool->reserve(size.bytes, size.allocations);
          (void)SharedBlock<Table>::new_reserved(std::move(*reservation), Table{});
        },
        "shared backing must consume its exact reserved layout");
  }
}

TEST(SharedBlock, ClonesAndReleasesFromManyThreadsBalance) {
  auto pool = ResourcePool::create({1 << 20, 16});
  auto reservation = pool->reserve(kTableBlock.bytes, 1);
  ASSERT_TRUE(reservation);
  auto block = SharedBlock<Table>::new_reserved(std::move(*reservation), Table{{7}});
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The clone is made here, before the thread starts, so each thread owns a reference from the
    // outset and only clones from its own copy.
    threads.emplace_back([&wrong, copy = block.clone()] {
      for (int i = 0; i < 20000; ++i) {
        SharedBlock<Table> mine = copy.clone();
        if (mine->values[0] != 7.0f) wrong.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  threads.clear();
  EXPECT_EQ(wrong.load(), 0);
  // All the temporary and captured clones must be gone. A lost update in either direction would
  // leave another count or free the block too early.
  EXPECT_EQ(block.use_count(), 1u);
  EXPECT_EQ(pool->used(), kTableBlock);
}

}  // namespace
}  // namespace tambrelo
