/*
 * Checks the layout of the plan's single value table: the half-band taps first, the decimator taps
 * directly after them, each converted from float to double without being computed anew.
 */
#include "tambrelo/synth/source/host_return_plan.hpp"

#include <gtest/gtest.h>

namespace tambrelo {
namespace {

TEST(HostReturnPlan, HoldsTheHalfBandThenTheDecimatorTapsWidenedExactly) {
  const HostReturnPlan plan = build_host_return_plan();
  const auto halfband = halfband_taps();
  const auto decimator = decimator_taps(kDecimatorTaps);
  ASSERT_EQ(plan.values.size(), 103u);
  // Pins the start of the second run as a plain number, independent of the constant used below.
  EXPECT_EQ(plan.values[24], static_cast<double>(decimator[0]));
  for (std::size_t i = 0; i < kHalfbandTaps; ++i) EXPECT_EQ(plan.values[i], static_cast<double>(halfband[i])) << i;
  for (std::size_t i = 0; i < kDecimatorTaps; ++i) {
    EXPECT_EQ(plan.values[kHalfbandTaps + i], static_cast<double>(decimator[i])) << i;
    // Widened, not recomputed: every value is exactly a binary32.
    EXPECT_EQ(static_cast<double>(static_cast<float>(plan.values[kHalfbandTaps + i])), plan.values[kHalfbandTaps + i]);
  }
  EXPECT_NE(plan.values[0], 0.0);
}

}  // namespace
}  // namespace tambrelo
