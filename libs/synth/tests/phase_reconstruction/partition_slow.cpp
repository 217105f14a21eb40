// The seeded moving intervals beyond the unit tests' share, through the
// integration entry against the MPFR reference.
#include <gtest/gtest.h>

#include "moving_check.hpp"

namespace tambrelo::reconstruction {
namespace {

TEST(PhaseMixtureIntegrationSlow, EveryMovingIntervalHoldsTheReference) {
  for (std::uint64_t seed = test_moving::kUnitCases; seed < test_moving::kAllCases; ++seed) {
    test_moving::expect_moving(seed);
  }
}

}  // namespace
}  // namespace tambrelo::reconstruction
