#include "tambrelo/dsp/bounds/ratio_power_cache.hpp"

#include <gtest/gtest.h>

namespace tambrelo::dsp {
namespace {

// Callers create the cache by value and rely on it starting unclaimed with
// every entry still to be computed.
TEST(RatioPowerCacheTest, StartsUnclaimedWithNoEntries) {
  const RatioPowerCache cache;
  EXPECT_FALSE(cache.claimed);
  ASSERT_EQ(cache.entries.size(), 31U);
  for (const auto& entry : cache.entries) {
    EXPECT_FALSE(entry.computed);
  }
}

}  // namespace
}  // namespace tambrelo::dsp
