/*
 * Exercises the accounting of a pool that limits both bytes and allocation counts. A successful
 * reserve charges the pool and returns a reservation that owns the amount; destroying the
 * reservation gives it back, so used() follows what live reservations hold. Splitting and
 * transferring move amounts between reservations of one pool and leave its total alone. Refused
 * requests return an error and must leave the amounts as they were. The last tests cover the error
 * texts and the stop on a double release.
 */
#include <limits>

#include <gtest/gtest.h>

#include "tambrelo/dsp/resource_pool.hpp"

namespace tambrelo {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(ResourcePool, ExactlyAtTheLimitSucceedsAndOneMoreFails) {
  auto pool = ResourcePool::create({1000, 10});
  auto a = pool->reserve(600, 4);
  ASSERT_TRUE(a);
  auto b = pool->reserve(400, 6);  // lands on both limits
  ASSERT_TRUE(b);
  EXPECT_EQ(pool->used(), (StorageSize{1000, 10}));

  struct Case {
    // One request exceeds only the bytes, one only the allocation count and one both, so each
    // limit is shown to bind by itself.
    std::uint64_t bytes, allocations;
  } overruns[] = {{1, 0}, {0, 1}, {1, 1}};
  for (const Case& c : overruns) {
    auto refused = pool->reserve(c.bytes, c.allocations);
    ASSERT_FALSE(refused);
    const auto* limit = std::get_if<LimitExceeded>(&refused.error());
    ASSERT_NE(limit, nullptr);
    // The error's required field is the refused request alone, not the new total: 1 byte here, not
    // 1001. The retained field is what the pool held before the request.
    EXPECT_EQ(limit->required, (StorageSize{c.bytes, c.allocations}));
    EXPECT_EQ(limit->retained, (StorageSize{1000, 10}));
    EXPECT_EQ(limit->limits, (ResourceLimits{1000, 10}));
    EXPECT_EQ(display(refused.error()), "synthesis memory budget exceeded");
  }
  // None of the three refusals was charged, not even in part.
  EXPECT_EQ(pool->used(), (StorageSize{1000, 10}));
}

TEST(ResourcePool, ZeroRequestsAlwaysSucceedAndChangeNothing) {
  // With both limits at 0 the pool is full from the start, yet a request for nothing still fits.
  auto pool = ResourcePool::create({0, 0});
  {
    auto r = pool->reserve(0, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(pool->used(), (StorageSize{0, 0}));
  }
  EXPECT_EQ(pool->used(), (StorageSize{0, 0}));
}

TEST(ResourcePool, OverflowingTotalIsALayoutErrorNotALimit) {
  auto pool = ResourcePool::create({kMax, kMax});
  auto a = pool->reserve(kMax - 5, 1);
  ASSERT_TRUE(a);
  // The total would be kMax − 5 + 6 = 2^64, which wraps to 0 in 64 bits and would then pass the
  // limit comparison. The overflow has to be detected first, and it is reported as a different
  // error.
  auto b = pool->reserve(6, 0);
  ASSERT_FALSE(b);
  ASSERT_TRUE(std::holds_alternative<LayoutError>(b.error()));
  EXPECT_EQ(std::get<LayoutError>(b.error()), LayoutError::CapacityOverflow);
  EXPECT_EQ(display(b.error()), "synthesis storage exceeds an addressable allocation layout");
}

TEST(ResourcePool, DestroyingEveryReservationReturnsTheTotalsToZero) {
  auto pool = ResourcePool::create({100, 100});
  {
    auto a = pool->reserve(30, 3);
    auto b = pool->reserve(20, 2);
    ASSERT_TRUE(a && b);
    // The split takes its 10 bytes out of a's 30, so the pool is not charged again and the total
    // stays at 30 + 20 = 50.
    auto piece = a->split_off(10, 1);
    ASSERT_TRUE(piece);
    // After the move b owns nothing. If its destructor released the 20 bytes as well, they would
    // be returned twice.
    SynthesisReservation moved = std::move(*b);
    EXPECT_EQ(pool->used(), (StorageSize{50, 5}));
  }
  EXPECT_EQ(pool->used(), (StorageSize{0, 0}));
}

TEST(SynthesisReservation, SplitOffExactlyWhatIsHeldButNoMore) {
  auto pool = ResourcePool::create({100, 100});
  auto r = pool->reserve(40, 4);
  ASSERT_TRUE(r);
  // One byte too many is enough for a refusal, and the reservation keeps its full 40 bytes and 4
  // allocations.
  auto too_much = r->split_off(41, 0);
  ASSERT_FALSE(too_much);
  EXPECT_EQ(std::get<LayoutError>(too_much.error()), LayoutError::InvalidShape);
  EXPECT_EQ(r->size(), (StorageSize{40, 4}));

  // Splitting off everything is allowed and leaves an empty but still usable reservation.
  auto all = r->split_off(40, 4);
  ASSERT_TRUE(all);
  EXPECT_EQ(r->size(), (StorageSize{0, 0}));
  EXPECT_EQ(all->size(), (StorageSize{40, 4}));
  EXPECT_EQ(all->pool(), pool.get());
}

TEST(SynthesisReservation, TransfersStayWithinOnePoolAndCheckBothSides) {
  auto pool = ResourcePool::create({kMax, kMax});
  auto other_pool = ResourcePool::create({100, 100});
  auto a = pool->reserve(50, 5);
  // Together a and b hold kMax − 10 bytes, close to the top of the 64-bit range.
  auto b = pool->reserve(kMax - 60, 1);
  auto foreign = other_pool->reserve(10, 1);
  ASSERT_TRUE(a && b && foreign);

  // The amount itself is available, so the refusal comes from the differing pools alone.
  auto wrong_pool = a->can_transfer_to(*foreign, 1, 0);
  ASSERT_FALSE(wrong_pool);
  EXPECT_EQ(std::get<LayoutError>(wrong_pool.error()), LayoutError::InvalidShape);

  auto more_than_held = a->transfer_to(*b, 51, 0);
  ASSERT_FALSE(more_than_held);
  EXPECT_EQ(std::get<LayoutError>(more_than_held.error()), LayoutError::InvalidShape);

  // Within one pool the target can never overflow: both reservations together
  // hold no more than the pool admitted, which fits 64 bits.
  EXPECT_EQ(a->size(), (StorageSize{50, 5}));
  EXPECT_EQ(b->size(), (StorageSize{kMax - 60, 1}));

  ASSERT_TRUE(a->can_transfer_to(*b, 20, 2));
  EXPECT_EQ(a->size(), (StorageSize{50, 5}));  // the preflight changes nothing
  ASSERT_TRUE(a->transfer_to(*b, 20, 2));
  EXPECT_EQ(a->size(), (StorageSize{30, 3}));
  EXPECT_EQ(b->size(), (StorageSize{kMax - 40, 3}));
  EXPECT_EQ(pool->used(), (StorageSize{kMax - 10, 6}));  // only the hands changed
}

TEST(AdmissionError, TextsAndDebugRenderings) {
  struct Case {
    AdmissionError error;
    const char* text;
  } cases[] = {
      {LayoutError::InvalidShape, "synthesis storage does not match a valid construction shape"},
      {LayoutError::CapacityOverflow, "synthesis storage exceeds an addressable allocation layout"},
      {LimitExceeded{}, "synthesis memory budget exceeded"},
      {UnsupportedInstrument{}, "this instrument has no admitted synthesis storage layout"},
      {UnadmittedAssets{}, "prepared source payloads have not been admitted to this resource pool"},
      {UnadmittedPreparation{}, "compiled patch and document have not been admitted to this resource pool"},
  };
  for (const Case& c : cases) EXPECT_EQ(display(c.error), c.text);

  ReservationError limit = LimitExceeded{{1, 2}, {3, 4}, {5, 6}};
  // Index 1 is the second alternative of the admission error, so the conversion must keep the kind
  // of error as well as its three amounts.
  EXPECT_EQ(to_admission_error(limit).index(), 1u);
  EXPECT_EQ(debug(to_admission_error(limit)),
            "AdmissionError::LimitExceeded { required: StorageSize { bytes: 1, allocations: 2 }, retained: "
            "StorageSize { bytes: 3, allocations: 4 }, limits: ResourceLimits { maximum_bytes: 5, "
            "maximum_allocations: 6 } }");
}

TEST(ResourcePoolDeathTest, ASecondReleaseStopsTheProgram) {
  // The death statement runs in a child process, so the pool is created inside it. Assigning an
  // error to r destroys the reservation it held, which triggers the release right there, when the
  // pool's total is already back at 0.
  EXPECT_DEATH(
      {
        auto pool = ResourcePool::create({100, 10});
        auto r = pool->reserve(30, 1);
        // Someone gives the same amounts back behind the reservation's back;
        // the reservation's own release is then a second one.
        pool->give_back({30, 1});
        r = tl::unexpected(ReservationError(LayoutError::InvalidShape));
      },
      "each synthesis reservation is released exactly once");
}

}  // namespace
}  // namespace tambrelo
