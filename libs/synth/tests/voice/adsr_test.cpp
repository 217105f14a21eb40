#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/synth/voice/adsr.hpp"

namespace tambrelo {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(AdsrSettings, SanitisedFieldByField) {
  struct Case {
    AdsrSettings in, out;
  } cases[] = {
      {{kNan, kNan, kNan, kNan}, {5.0f, 150.0f, 0.7f, 250.0f}},
      {{0.0f, 0.0f, 2.0f, 0.0f}, {0.5f, 1.0f, 1.0f, 2.0f}},
      {{kInf, -kInf, kInf, -kInf}, {5.0f, 150.0f, 0.7f, 250.0f}},
      {{1e9f, 1e9f, -1.0f, 1e9f}, {20000.0f, 20000.0f, 0.0f, 30000.0f}},
      {{12.0f, 300.0f, 0.25f, 900.0f}, {12.0f, 300.0f, 0.25f, 900.0f}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.in.sanitized(), c.out);
    // The single-precision envelope writes the sanitised record back.
    AdsrSettings record = c.in;
    LegacyAdsr legacy(48000.0f);
    legacy.set_settings(record);
    EXPECT_EQ(record, c.out);
    EXPECT_EQ(legacy.settings(), c.out);
    EXPECT_EQ(Adsr(48000.0, c.in).settings(), c.out);
  }
}

TEST(LegacyAdsr, CoefficientsAtTheRate) {
  AdsrSettings s{0.01f, 150.0f, 0.7f, 250.0f};  // attack raised to 0.5 ms: N = 24 at 48 kHz
  LegacyAdsr env(48000.0f, s);
  EXPECT_EQ(env.attack_coefficient(), 1.0f - std::exp(-1.4663370f / 24.0f));
  EXPECT_NEAR(env.attack_coefficient(), 0.0593f, 0.0001f);
  EXPECT_EQ(env.decay_coefficient(), 1.0f - std::exp(-std::log(0.301f / 0.001f) / 7200.0f));
  EXPECT_EQ(env.release_coefficient(), 1.0f - std::exp(-9.2104406f / 12000.0f));
  // Below 2000 Hz the shortest attack is under one sample: N = 1.
  EXPECT_EQ(LegacyAdsr(1000.0f, s).attack_coefficient(), 1.0f - std::exp(-1.4663370f));
}

TEST(Adsr, CoefficientsAtTheRate) {
  Adsr env(48000.0, AdsrSettings{0.01f, 150.0f, 0.7f, 250.0f});
  EXPECT_EQ(env.attack_coefficient(), -std::expm1(-1.4663370687934272 / 24.0));
  EXPECT_EQ(env.decay_coefficient(), -std::expm1(-std::log((1.0 - 0.7f + 0.001) / 0.001) / 7200.0));
  EXPECT_EQ(env.sustain_coefficient(), -std::expm1(-6.907755278982137 / 7200.0));
  EXPECT_EQ(env.release_coefficient(), -std::expm1(-9.210440366976517 / 12000.0));
}

// With sustain 1 the decay constant ln(1) = 0 is raised to the lower bound.
TEST(Adsr, FullSustainKeepsADecayCoefficientAboveZero) {
  const AdsrSettings full{5.0f, 1.0f, 1.0f, 250.0f};
  const double d = Adsr(48000.0, full).decay_coefficient();
  EXPECT_GT(d, 0.0);
  EXPECT_DOUBLE_EQ(d, 2.220446049250313e-16 / 48.0);
  // In single precision the bound survives only where N is 1 (1 - exp rounds
  // smaller values to 0); the decay then ends at once since the level is 1.
  EXPECT_EQ(LegacyAdsr(1000.0f, full).decay_coefficient(), 1.0f - std::exp(-1.1920929e-7f));
  EXPECT_GT(LegacyAdsr(1000.0f, full).decay_coefficient(), 0.0f);
}

// Runs the stages of an envelope of either precision and records where each
// one ended.
template <class Envelope>
struct StageRun {
  int attack_samples = 0, decay_samples = 0, release_samples = 0;
  double level_entering_sustain = 0.0, sustained_level = 0.0, level_before_idle = 0.0;

  explicit StageRun(Envelope& env) {
    env.start();
    while (env.stage() == AdsrStage::Attack && attack_samples < 1000000) {
      env.tick();
      ++attack_samples;
    }
    EXPECT_EQ(env.level(), 1.0) << "the attack ends exactly at 1";
    while (env.stage() == AdsrStage::Decay && decay_samples < 1000000) {
      env.tick();
      ++decay_samples;
    }
    level_entering_sustain = env.level();
    for (int i = 0; i < 200000; ++i) env.tick();
    sustained_level = env.level();
    env.release();
    EXPECT_EQ(env.stage(), AdsrStage::Release);
    while (env.stage() == AdsrStage::Release && release_samples < 10000000) {
      level_before_idle = env.level();
      env.tick();
      ++release_samples;
    }
    EXPECT_EQ(env.stage(), AdsrStage::Idle);
    EXPECT_EQ(env.level(), 0.0);
  }
};

TEST(LegacyAdsr, StagesReachTheirEndValues) {
  LegacyAdsr env(48000.0f, AdsrSettings{5.0f, 100.0f, 0.5f, 200.0f});
  StageRun<LegacyAdsr> run(env);
  // Each stage spans about its time: the targets sit beyond the end values by
  // the amounts the coefficients were made for.
  EXPECT_NEAR(run.attack_samples, 240, 2);
  EXPECT_NEAR(run.decay_samples, 4800, 10);
  // The release coefficient spans 1 down to 0.0001 in N samples; from 0.5 it
  // takes ln(0.5001 / 0.0002) / ln(10001) of that.
  EXPECT_NEAR(run.release_samples, 8152, 10);
  // Decay moves to sustain once at or below the level, without snapping.
  EXPECT_LE(run.level_entering_sustain, 0.5);
  EXPECT_GT(run.level_entering_sustain, 0.499);
  EXPECT_NEAR(run.sustained_level, 0.5, 1e-5);  // single precision stalls just short
  // The release stops at 0.0001 and jumps to 0.
  EXPECT_GT(run.level_before_idle, 0.0001);
}

TEST(LegacyAdsr, RunsGiveTheLevelsOfSingleTicks) {
  // Through attack, decay, sustain and a release that ends inside a run.
  const AdsrSettings settings{2.0f, 20.0f, 0.6f, 30.0f};
  LegacyAdsr single(48000.0f, settings), runs(48000.0f, settings);
  single.start();
  runs.start();
  std::vector<float> expected, got;
  for (int i = 0; i < 4000; ++i) expected.push_back(single.tick());
  single.release();
  while (!single.idle()) expected.push_back(single.tick());
  std::vector<float> out(3000);
  for (std::size_t taken = 0; taken < 4000;) {
    const std::size_t n = std::min<std::size_t>(256, 4000 - taken);
    ASSERT_EQ(runs.tick_run(out.data(), n), n);
    got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    taken += n;
  }
  runs.release();
  const std::size_t last = runs.tick_run(out.data(), out.size());
  EXPECT_LT(last, out.size());  // the step that ends it counts
  got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(last));
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(runs.idle());
  EXPECT_EQ(runs.level(), 0.0f);
}

TEST(Adsr, StagesReachTheirEndValues) {
  Adsr env(48000.0, AdsrSettings{5.0f, 100.0f, 0.5f, 200.0f});
  StageRun<Adsr> run(env);
  EXPECT_NEAR(run.attack_samples, 240, 2);
  EXPECT_NEAR(run.decay_samples, 4800, 10);
  // A decay from above lands on the sustain level exactly, and stays there.
  EXPECT_EQ(run.level_entering_sustain, 0.5);
  EXPECT_EQ(run.sustained_level, 0.5);
  // The release runs on until the level is at or below 0.
  EXPECT_NEAR(run.release_samples, 8877, 10);  // ln(0.5001 / 0.0001) / ln(10001) x N
  EXPECT_GT(run.level_before_idle, 0.0);
  EXPECT_LT(run.level_before_idle, 0.0001);
}

TEST(Adsr, DecayBelowTheSustainLevelIsNotSnapped) {
  // Raising the sustain above the level mid-decay: no landing, the sustain
  // coefficient carries the level up.
  Adsr env(48000.0, AdsrSettings{0.5f, 1000.0f, 0.2f, 250.0f});
  env.start();
  while (env.stage() != AdsrStage::Decay) env.tick();
  for (int i = 0; i < 10000; ++i) env.tick();
  ASSERT_EQ(env.stage(), AdsrStage::Decay);
  const double below = env.level();
  env.set_settings(AdsrSettings{0.5f, 1000.0f, 0.9f, 250.0f});
  ASSERT_LT(below, 0.9);
  env.tick();
  EXPECT_EQ(env.stage(), AdsrStage::Sustain);
  EXPECT_LT(env.level(), 0.9);
  EXPECT_GT(env.level(), below);
}

TEST(Envelopes, StartReleaseAndSettingsKeepStageAndLevel) {
  LegacyAdsr legacy(48000.0f, AdsrSettings{5.0f, 100.0f, 0.5f, 200.0f});
  Adsr precise(48000.0, AdsrSettings{5.0f, 100.0f, 0.5f, 200.0f});
  // Release of an idle envelope does nothing.
  legacy.release();
  precise.release();
  EXPECT_EQ(legacy.stage(), AdsrStage::Idle);
  EXPECT_EQ(precise.stage(), AdsrStage::Idle);
  EXPECT_EQ(legacy.tick(), 0.0f);
  EXPECT_EQ(precise.tick(), 0.0);
  // A restart mid-release attacks from the present level.
  legacy.start();
  precise.start();
  for (int i = 0; i < 2000; ++i) {
    legacy.tick();
    precise.tick();
  }
  legacy.release();
  precise.release();
  for (int i = 0; i < 500; ++i) {
    legacy.tick();
    precise.tick();
  }
  const float legacy_level = legacy.level();
  const double precise_level = precise.level();
  ASSERT_GT(legacy_level, 0.1f);
  AdsrSettings changed{20.0f, 10.0f, 0.9f, 50.0f};
  legacy.set_settings(changed);
  precise.set_settings(changed);
  EXPECT_EQ(legacy.stage(), AdsrStage::Release);
  EXPECT_EQ(legacy.level(), legacy_level);
  EXPECT_EQ(precise.level(), precise_level);
  legacy.start();
  precise.start();
  EXPECT_EQ(legacy.level(), legacy_level);
  EXPECT_EQ(precise.stage(), AdsrStage::Attack);
  EXPECT_GT(legacy.tick(), legacy_level);
  EXPECT_GT(precise.tick(), precise_level);
}

}  // namespace
}  // namespace tambrelo
