/*
 * Checks a limiter that moves a value toward a target one tick at a time, at a fixed rate in
 * linear mode or by a fraction of the remaining distance in exponential mode. Settings are
 * sanitised for the mode and turned into a rise and a fall coefficient, and tick picks between
 * them by direction. The input can also hold the value, jump it to the target or, on a rising
 * gate, put it at the reset value. The value outlives changes of settings and mode, so the order
 * of ticks matters throughout.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tambrelo/synth/voice/slew_limiter.hpp"

namespace tambrelo {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr double kNanD = std::numeric_limits<double>::quiet_NaN();

// Fields not named keep their defaults, so this input asks for a plain move with no jump, hold or
// gate.
SlewInput toward(double target) { return {.target = target}; }
SlewInput jump_to(double target) { return {.target = target, .jump = true}; }

TEST(SlewLimiter, SettingsSanitisedForTheMode) {
  // NaN takes the mode's own default: 24 and 36 units per second when linear, 120 and 250 ms when
  // exponential. Other values are clamped, so a linear rate may be 0 but an exponential time is at
  // least 0.01 ms.
  struct Case {
    SlewMode mode;
    SlewSettings in, out;
  } cases[] = {
      {SlewMode::Linear, {kNan, kNan, kNan}, {24.0f, 36.0f, 0.0f}},
      {SlewMode::Linear, {-5.0f, 2e9f, 2e6f}, {0.0f, 1e9f, 1e6f}},
      {SlewMode::Exponential, {kNan, kNan, -2e6f}, {120.0f, 250.0f, -1e6f}},
      {SlewMode::Exponential, {0.0f, 1e6f, 0.5f}, {0.01f, 60000.0f, 0.5f}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.in.sanitized(c.mode), c.out);
    SlewLimiter slew(48000.0f, c.mode, c.in);
    EXPECT_EQ(slew.settings(), c.out);
    EXPECT_EQ(slew.value(), c.out.reset_value) << "starts at the reset value";
  }
  // A non-finite rate falls back to 48000, while finite ones are clamped to 1..1536000.
  struct Rate {
    float in;
    double out;
  } rates[] = {{kNan, 48000.0}, {std::numeric_limits<float>::infinity(), 48000.0}, {0.0f, 1.0}, {1e7f, 1536000.0}};
  for (const Rate& r : rates) EXPECT_EQ(SlewLimiter(r.in, SlewMode::Linear, {}).sample_rate(), r.out) << r.in;
}

TEST(SlewLimiter, LinearMovesAtItsRateAndLandsExactly) {
  SlewLimiter slew(48000.0f, SlewMode::Linear, {24.0f, 36.0f, 0.0f});
  EXPECT_EQ(slew.rise_coefficient(), 0.0005);
  // 0.0123 is not a whole number of steps away; the last step lands on it.
  int steps = 0;
  SlewStep last{};
  // The exact comparison is meant, since the slew has to land on the target itself. The bound of
  // 100 ends the loop if it does not.
  while (slew.value() != 0.0123 && steps < 100) {
    last = slew.tick(toward(0.0123));
    ++steps;
    if (slew.value() != 0.0123) {
      EXPECT_NEAR(last.change, 0.0005, 1e-15) << steps;
    }
  }
  // 0.0123 / 0.0005 is 24.6: 24 full steps reach 0.012, and the 25th covers the last 0.0003.
  EXPECT_EQ(steps, 25);
  EXPECT_EQ(slew.value(), 0.0123);
  EXPECT_EQ(slew.compensation(), 0.0);
  EXPECT_EQ(slew.tick(toward(0.0123)).change, 0.0) << "at the target it stays";
  // Falling uses the fall rate: 36 / 48000 per sample.
  EXPECT_NEAR(slew.tick(toward(-1.0)).change, -0.00075, 1e-15);
}

// A slow slew takes many tiny steps; the compensated sum keeps it on its line.
TEST(SlewLimiter, SlowLinearSlewDoesNotDrift) {
  SlewLimiter slew(48000.0f, SlewMode::Linear, {1.0f, 1.0f, 0.0f});
  for (int i = 0; i < 24000; ++i) slew.tick(toward(1.0));
  // 1 / 48000 has no exact binary form, so 24000 plain additions would gather rounding error; half
  // the way must still read 0.5 to within 1e-15.
  EXPECT_NEAR(slew.value(), 0.5, 1e-15);
  int steps = 24000;
  while (slew.value() != 1.0 && steps < 50000) {
    slew.tick(toward(1.0));
    ++steps;
  }
  EXPECT_NEAR(steps, 48000, 1);
}

TEST(SlewLimiter, TargetsAreClampedAndNaNReadsAsZero) {
  SlewLimiter slew(48000.0f, SlewMode::Linear, {});
  EXPECT_EQ(slew.tick(jump_to(5e6)).value, 1e6);
  EXPECT_EQ(slew.tick(jump_to(-5e6)).value, -1e6);
  EXPECT_EQ(slew.tick(jump_to(kNanD)).value, 0.0);
  slew.tick(jump_to(1.0));
  EXPECT_NEAR(slew.tick(toward(kNanD)).value, 1.0 - 36.0 / 48000.0, 1e-15) << "NaN is a target of 0";
}

TEST(SlewLimiter, ZeroRateHoldAndJump) {
  SlewLimiter still(48000.0f, SlewMode::Linear, {0.0f, 0.0f, 0.25f});
  // With both rates at 0 the value cannot leave its reset value of 0.25.
  EXPECT_EQ(still.tick(toward(1.0)).value, 0.25);
  SlewLimiter slew(48000.0f, SlewMode::Linear, {});
  slew.tick(jump_to(0.5));
  EXPECT_EQ(slew.tick({.target = 1.0, .hold = true}).value, 0.5);
  const SlewStep jumped = slew.tick(jump_to(-0.5));
  EXPECT_EQ(jumped.value, -0.5);
  // The change is the new value minus the old one, for a jump too: -0.5 - 0.5.
  EXPECT_EQ(jumped.change, -1.0);
}

TEST(SlewLimiter, RisingResetGateSetsTheValueThenLetsItMove) {
  SlewLimiter slew(48000.0f, SlewMode::Linear, {24.0f, 36.0f, 0.75f});
  slew.tick(jump_to(0.1));
  SlewStep reset = slew.tick({.target = 1.0, .gate = true});
  // On the rising edge the reset value wins over the target, and the tick takes no step of its
  // own.
  EXPECT_EQ(reset.value, 0.75);
  EXPECT_DOUBLE_EQ(reset.change, 0.65);
  // Held high, the gate lets the value move toward the target again.
  EXPECT_EQ(slew.tick({.target = 1.0, .gate = true}).value, 0.75 + 0.0005);
  EXPECT_EQ(slew.tick({.target = 1.0, .gate = true}).value, 0.75 + 0.001);
  // Low, then high again: a new edge.
  slew.tick({.target = 1.0, .gate = false});
  // The low tick before this still moved the value up, to about 0.7515, so reading 0.75 shows that
  // the new edge did set it.
  EXPECT_EQ(slew.tick({.target = 1.0, .gate = true}).value, 0.75);
}

TEST(SlewLimiter, ExponentialFollowsWithoutOvershoot) {
  SlewLimiter slew(48000.0f, SlewMode::Exponential, {120.0f, 250.0f, 0.0f});
  // expm1 keeps the digits that 1 - exp(x) would lose for so small an exponent, here about
  // -0.00017.
  const double a = -std::expm1(-1000.0 / (120.0 * 48000.0));
  EXPECT_EQ(slew.rise_coefficient(), a);
  EXPECT_EQ(slew.fall_coefficient(), -std::expm1(-1000.0 / (250.0 * 48000.0)));
  EXPECT_EQ(slew.tick(toward(1.0)).value, a);
  // One time constant: 1 - e^-1 of the way.
  for (int i = 1; i < 5760; ++i) slew.tick(toward(1.0));
  EXPECT_NEAR(slew.value(), 1.0 - std::exp(-1.0), 1e-4);
  // The shortest time at a low rate steps the whole way, never past it.
  SlewLimiter fast(1.0f, SlewMode::Exponential, {0.01f, 0.01f, 0.0f});
  // The exponent is about -1000 / 0.01, or -100000, so its exponential underflows to 0 and the
  // coefficient is 1.
  EXPECT_EQ(fast.tick(toward(3.0)).value, 3.0);
  EXPECT_EQ(fast.tick(toward(-3.0)).value, -3.0);
}

TEST(SlewLimiter, SettingChangesKeepTheValue) {
  SlewLimiter slew(48000.0f, SlewMode::Linear, {24.0f, 36.0f, 0.0f});
  for (int i = 0; i < 10; ++i) slew.tick(toward(1.0));
  const double value = slew.value();
  slew.set_times({48.0f, 36.0f, 0.5f});
  // Neither the new rate nor the new reset value of 0.5 moves the value; a reset value waits for a
  // gate edge.
  EXPECT_EQ(slew.value(), value);
  EXPECT_EQ(slew.rise_coefficient(), 0.001);
  EXPECT_EQ(slew.fall_coefficient(), 36.0 / 48000.0);
  EXPECT_EQ(slew.settings(), (SlewSettings{48.0f, 36.0f, 0.5f}));
  // The same mode through configure behaves as set_times.
  slew.configure(SlewMode::Linear, {12.0f, 6.0f, 0.5f});
  EXPECT_EQ(slew.rise_coefficient(), 12.0 / 48000.0);
  // A new mode: its own ranges and laws, value kept.
  slew.configure(SlewMode::Exponential, {kNan, 1.0f, 0.0f});
  EXPECT_EQ(slew.mode(), SlewMode::Exponential);
  EXPECT_EQ(slew.value(), value);
  EXPECT_EQ(slew.compensation(), 0.0);
  // The NaN is now read by the exponential rules and becomes 120 ms, not the linear default of 24.
  EXPECT_EQ(slew.settings().rise, 120.0f);
  EXPECT_EQ(slew.rise_coefficient(), -std::expm1(-1000.0 / (120.0 * 48000.0)));
  EXPECT_EQ(slew.fall_coefficient(), -std::expm1(-1000.0 / (1.0 * 48000.0)));
}

}  // namespace
}  // namespace tambrelo
