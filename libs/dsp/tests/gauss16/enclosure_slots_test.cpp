// Clearing the integrator's power cache between integration calls.
#include "tambrelo/dsp/gauss16/enclosure_slots.hpp"

#include <gtest/gtest.h>

#include "support/bound_examples.hpp"
#include "support/enclosure_expect.hpp"

namespace tambrelo::dsp {
namespace {

using test::SeventhPower;

TEST(EnclosureSlotsTest, ClearingLetsTheNextDistanceClaimTheCache) {
  const SeventhPower f;
  RatioPowerCache cache;
  ASSERT_TRUE(f.bound(0.5, cache).bound);
  ASSERT_TRUE(cache.claimed);
  ASSERT_EQ(cache.distance_key, 0.5);
  // The copy keeps the values computed for 0.5, so the loop below can show that clearing left them
  // in place.
  const RatioPowerCache claimed = cache;

  // Uncleared, the cache serves only 0.5 and another distance leaves it alone.
  RatioPowerCache kept = cache;
  f.bound(0.25, kept);
  EXPECT_EQ(kept.distance_key, 0.5);

  // Dropping the claim frees the key: the next bound call takes over the cache with its own
  // distance.
  clear_enclosure_slots(cache);
  EXPECT_FALSE(cache.claimed);
  for (std::size_t e = 0; e < cache.entries.size(); ++e) {
    EXPECT_FALSE(cache.entries[e].computed) << e;
    // The values stay; only the tags go.
    EXPECT_TRUE(test::same_bits(cache.entries[e].value, claimed.entries[e].value)) << e;
  }

  const CellTaylorBound after_clear = f.bound(0.25, cache);
  EXPECT_TRUE(cache.claimed);
  EXPECT_EQ(cache.distance_key, 0.25);
  // An unused cache serves as the reference: values left from 0.5 must change neither the bound
  // nor the evaluation count.
  RatioPowerCache fresh;
  const CellTaylorBound from_fresh = f.bound(0.25, fresh);
  ASSERT_TRUE(after_clear.bound && from_fresh.bound);
  EXPECT_EQ(*after_clear.bound, *from_fresh.bound);
  EXPECT_EQ(after_clear.evaluations, from_fresh.evaluations);
  for (std::size_t e = 0; e < cache.entries.size(); ++e) {
    EXPECT_EQ(cache.entries[e].computed, fresh.entries[e].computed) << e;
    // Only computed entries are compared, because an untagged entry of the cleared cache may still
    // hold its value for 0.5.
    if (fresh.entries[e].computed) {
      EXPECT_TRUE(test::same_bits(cache.entries[e].value, fresh.entries[e].value)) << e;
    }
  }
}

}  // namespace
}  // namespace tambrelo::dsp
