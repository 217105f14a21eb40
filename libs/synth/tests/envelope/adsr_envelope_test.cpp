/*
 * Drives the ADSR envelope tick by tick through its stages and checks exact levels, not
 * approximate ones. It also covers how the sample rate is sanitised under the binary64 and the
 * legacy law, and that new settings leave a running envelope where it is.
 */
#include "tambrelo/synth/envelope/adsr_envelope.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tambrelo {
namespace {

TEST(AdsrEnvelope, Binary64DefaultsReachOneSustainAndZeroExactly) {
  AdsrEnvelope e(48000.0f, AdsrSettings{}, true);
  ASSERT_TRUE(e.binary64());
  EXPECT_TRUE(e.idle());
  e.start();
  int samples = 0;
  float level = 0.0f;
  // The sample count runs on through all three loops, so each bound is a running total. An
  // envelope stuck in a stage then fails the checks below instead of hanging the test.
  while (e.stage() == AdsrStage::Attack && samples < 100000) {
    level = e.tick();
    ++samples;
  }
  EXPECT_EQ(level, 1.0f);
  EXPECT_EQ(e.level(), 1.0);
  EXPECT_EQ(e.stage(), AdsrStage::Decay);
  while (e.stage() == AdsrStage::Decay && samples < 200000) {
    e.tick();
    ++samples;
  }
  EXPECT_EQ(e.stage(), AdsrStage::Sustain);
  // The setting is a float, so the target is 0.7f widened to double, which differs from the double
  // 0.7.
  EXPECT_EQ(e.level(), static_cast<double>(0.7f)) << "the decay snaps to the sustain level";
  for (int i = 0; i < 1000; ++i) e.tick();
  EXPECT_EQ(e.level(), static_cast<double>(0.7f));
  e.release();
  while (e.stage() == AdsrStage::Release && samples < 400000) {
    level = e.tick();
    ++samples;
  }
  EXPECT_EQ(level, 0.0f);
  EXPECT_EQ(e.level(), 0.0);
  EXPECT_TRUE(e.idle());
}

// A NaN rate becomes 48000 and rates under 8000 are raised to 8000, while 400000 is kept as given.
TEST(AdsrEnvelope, RatesAndLaws) {
  struct Case {
    float rate;
    bool binary64;
    double stored;
  } cases[] = {
      {std::numeric_limits<float>::quiet_NaN(), true, 48000.0},
      {1000.0f, true, 8000.0},
      {400000.0f, false, 400000.0},
      {-5.0f, false, 8000.0},
  };
  for (const Case& c : cases) {
    AdsrEnvelope e(c.rate, AdsrSettings{}, c.binary64);
    EXPECT_EQ(e.binary64(), c.binary64);
    // std::get throws if the law held is not the one asked for, so this also checks that the flag
    // picked the matching type.
    const double rate = c.binary64 ? std::get<Adsr>(e.law()).sample_rate()
                                   : static_cast<double>(std::get<LegacyAdsr>(e.law()).sample_rate());
    EXPECT_EQ(rate, c.stored) << c.rate;
  }
}

TEST(AdsrEnvelope, SettingsChangeKeepsLevelAndStage) {
  for (const bool wide : {true, false}) {
    AdsrEnvelope e(48000.0f, AdsrSettings{}, wide);
    e.start();
    for (int i = 0; i < 50; ++i) e.tick();
    const double level = e.level();
    // The NaN sustain must fall back to the default, as checked below.
    e.set_settings(AdsrSettings{1.0f, 10.0f, std::numeric_limits<float>::quiet_NaN(), 100.0f});
    EXPECT_EQ(e.level(), level);
    EXPECT_EQ(e.stage(), AdsrStage::Attack);
    EXPECT_EQ(e.settings().sustain, 0.7f) << "sanitised";
    // A release from idle stays idle.
    AdsrEnvelope idle(48000.0f, AdsrSettings{}, wide);
    idle.release();
    EXPECT_TRUE(idle.idle());
  }
}

}  // namespace
}  // namespace tambrelo
