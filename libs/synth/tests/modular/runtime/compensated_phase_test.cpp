#include "tambrelo/synth/modular/runtime/compensated_phase.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace tambrelo {
namespace {

constexpr double kBelowOne = 0.9999999999999999;

TEST(CompensatedPhase, RateZeroReportsNoWrapAndLeavesThePhase) {
  CompensatedPhase phase{12000.0, 1e-13, 48000.0};
  const PhaseAdvance a = advance_compensated_phase(phase, 0.0, 1.0);
  EXPECT_FALSE(a.wrapped);
  EXPECT_EQ(a.time_before_wrap, 1.0);
  EXPECT_EQ(phase.hi, 12000.0);
  EXPECT_EQ(phase.lo, 1e-13);
  EXPECT_EQ(a.old_phase, a.new_phase);
  EXPECT_NEAR(a.old_phase, 0.25, 1e-16);
}

TEST(CompensatedPhase, WrapsReportTheTimeBeforeTheWrap) {
  struct Case {
    const char* name;
    CompensatedPhase phase;
    double rate;
    bool wrapped;
    int direction;
    double time, hi, old_phase, new_phase;
  } cases[] = {
      // 47700 + 480 passes 48000 after (48000 - 47700) / 480 samples.
      {"forward", {47700.0, 0.0, 48000.0}, 480.0, true, 1, 0.625, 180.0, 47700.0 / 48000.0, 180.0 / 48000.0},
      // Landing exactly on the period wraps with no time to spare.
      {"forward onto the period", {47520.0, 0.0, 48000.0}, 480.0, true, 1, 1.0, 0.0, 0.99, 0.0},
      // 100 - 480 falls below 0 after 100 / 480 samples.
      {"backward", {100.0, 0.0, 48000.0}, -480.0, true, -1, 100.0 / 480.0, 47620.0, 100.0 / 48000.0, 47620.0 / 48000.0},
      // From exactly 0 a backward step reports no wrap and lands a period up.
      {"backward from 0", {0.0, 0.0, 48000.0}, -480.0, false, 0, 1.0, 47520.0, 0.0, 0.99},
      {"inside", {1000.0, 0.0, 48000.0}, 480.0, false, 0, 1.0, 1480.0, 1000.0 / 48000.0, 1480.0 / 48000.0},
  };
  for (const Case& c : cases) {
    CompensatedPhase phase = c.phase;
    const PhaseAdvance a = advance_compensated_phase(phase, c.rate, 1.0);
    EXPECT_EQ(a.wrapped, c.wrapped) << c.name;
    if (c.wrapped) {
      EXPECT_EQ(a.direction, c.direction) << c.name;
    }
    EXPECT_DOUBLE_EQ(a.time_before_wrap, c.time) << c.name;
    EXPECT_EQ(phase.hi + phase.lo, c.hi) << c.name;
    EXPECT_DOUBLE_EQ(a.old_phase, c.old_phase) << c.name;
    EXPECT_DOUBLE_EQ(a.new_phase, c.new_phase) << c.name;
  }
}

TEST(CompensatedPhase, ExactReturnEveryCycleOfARateThatDividesThePeriod) {
  // 480 Hz at 48 kHz over 10^6 samples: back at exactly 0 every 100
  // samples, wrapping forward at the very end of that sample (nothing of it
  // is left after the wrap).
  CompensatedPhase phase{0.0, 0.0, 48000.0};
  for (int cycle = 0; cycle < 10'000; ++cycle) {
    for (int i = 1; i <= 100; ++i) {
      const PhaseAdvance a = advance_compensated_phase(phase, 480.0, 1.0);
      ASSERT_EQ(a.wrapped, i == 100) << cycle << " " << i;
      if (a.wrapped) {
        ASSERT_EQ(a.direction, 1);
        ASSERT_EQ(a.time_before_wrap, 1.0);
        ASSERT_EQ(a.new_phase, 0.0);
      }
    }
    ASSERT_EQ(phase.hi, 0.0);
    ASSERT_EQ(phase.lo, 0.0);
  }
}

TEST(CompensatedPhase, NormalisedPhasesStayBelowOne) {
  EXPECT_EQ(normalized_phase(48000.0, 0.0, 48000.0), kBelowOne);
  EXPECT_EQ(normalized_phase(47999.999999999996, 1e-12, 48000.0), kBelowOne);
  EXPECT_EQ(normalized_phase(-1.0, 0.0, 48000.0), 0.0);
  EXPECT_EQ(normalized_phase(std::nan(""), 0.0, 48000.0), 0.0);
  EXPECT_EQ(normalized_phase(24000.0, 0.0, 48000.0), 0.5);
}

TEST(CompensatedPhaseDeathTest, AWrapWithANegativeTimeStops) {
  // A phase left past its period by its owner meets a forward wrap.
  CompensatedPhase phase{48100.0, 0.0, 48000.0};
  EXPECT_DEATH(advance_compensated_phase(phase, 1.0, -1.0), "phase advance time is not negative");
}

}  // namespace
}  // namespace tambrelo
