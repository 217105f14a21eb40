#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tambrelo/effects/smoother.hpp"

namespace tambrelo {
namespace {

TEST(Smoother, CoefficientFromTimeAndRate) {
  EXPECT_EQ(Smoother(0.0, 15.0, 48000.0).coefficient(), -std::expm1(-1.0 / 720.0));  // 1 - e^(-1/720), to the last bit
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double time_ms, rate;
  } jumps[] = {{0.0, 48000.0}, {15.0, nan}, {nan, 48000.0}, {inf, 48000.0}, {15.0, inf}, {-3.0, 48000.0}};
  for (const Case& c : jumps) {
    EXPECT_EQ(Smoother(0.0, c.time_ms, c.rate).coefficient(), 1.0) << c.time_ms << " " << c.rate;
  }
  // A rate below 1 counts as 1.
  EXPECT_DOUBLE_EQ(Smoother(0.0, 1000.0, 0.25).coefficient(), -std::expm1(-1.0));
  EXPECT_EQ(Smoother(nan, 15.0, 48000.0).current(), 0.0);
}

TEST(Smoother, SkipEqualsSingleSteps) {
  const std::uint64_t counts[] = {0, 1, 2, 17, 255, 720, 4096, 100000};
  for (std::uint64_t n : counts) {
    Smoother stepped(0.25, 15.0, 48000.0);
    Smoother skipped = stepped;
    stepped.set_target(-0.75);
    skipped.set_target(-0.75);
    for (std::uint64_t i = 0; i < n; ++i) stepped.next();
    skipped.skip(n);
    EXPECT_NEAR(skipped.current(), stepped.current(), 1e-12) << n;
  }
  Smoother far(0.0, 15.0, 48000.0);
  far.set_target(1.0);
  EXPECT_DOUBLE_EQ(far.skip(std::numeric_limits<std::uint64_t>::max()), 1.0);
  Smoother jump(0.0, 0.0, 48000.0);
  jump.set_target(0.5);
  EXPECT_EQ(jump.next(), 0.5);
}

TEST(Smoother, NonFiniteDifferenceStillMovesTowardTheTarget) {
  Smoother s(-std::numeric_limits<double>::max(), 15.0, 48000.0);
  s.set_target(std::numeric_limits<double>::max());
  double v = s.next();
  EXPECT_TRUE(std::isfinite(v));
  EXPECT_GT(v, -std::numeric_limits<double>::max());
  Smoother t = Smoother(-std::numeric_limits<double>::max(), 15.0, 48000.0);
  t.set_target(std::numeric_limits<double>::max());
  EXPECT_TRUE(std::isfinite(t.skip(100)));
}

TEST(GainSmoother, FifteenMillisecondLawAndClosedFormSkip) {
  GainSmoother g(0.0f, 48000.0f);
  EXPECT_FLOAT_EQ(g.coefficient(), 1.0f - std::exp(-1.0f / 720.0f));
  g.set_target(1.0f);
  EXPECT_NEAR(g.skip(720), 0.632f, 0.001f);

  const std::uint64_t counts[] = {0, 1, 64, 720, 5000};
  for (std::uint64_t n : counts) {
    GainSmoother stepped(0.8f, 44100.0f);
    GainSmoother skipped = stepped;
    stepped.set_target(0.1f);
    skipped.set_target(0.1f);
    for (std::uint64_t i = 0; i < n; ++i) stepped.next();
    skipped.skip(n);
    EXPECT_NEAR(skipped.current(), stepped.current(), 2e-5f) << n;
  }
  GainSmoother huge(1.0f, 48000.0f);
  huge.set_target(0.0f);
  EXPECT_EQ(huge.skip(std::numeric_limits<std::uint64_t>::max()), 0.0f);
  EXPECT_EQ(GainSmoother::coefficient_15ms(0.0f), 1.0f - std::exp(-1.0f / 0.015f));
}

}  // namespace
}  // namespace tambrelo
