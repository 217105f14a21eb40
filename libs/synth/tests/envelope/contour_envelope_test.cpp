// The contour envelope: stage lengths, curved ramps ending on their targets,
// gates, settings changes by stage, and the shared curve cache.

#include "tambrelo/synth/envelope/contour_envelope.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/synth/modular/nodes/contour_envelope_node.hpp"

namespace tambrelo {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The node's eleven controls: the settings, then reset-on-gate and level.
std::vector<float> controls(const ContourSettings& s, float reset_on_gate = 0.0f, float level = 1.0f) {
  return {s.delay_ms,         s.attack_ms,       s.hold_ms,           s.decay_ms,    s.sustain, s.release_ms,
          s.attack_curvature, s.decay_curvature, s.release_curvature, reset_on_gate, level};
}

// Ticks until the stage leaves `stage`; returns the samples it took.
std::size_t ticks_in(ContourEnvelopeNode& node, const std::vector<float>& c, float gate, ContourStage stage,
                     std::size_t limit = 1'000'000) {
  std::size_t n = 0;
  while (node.envelope.stage == stage && n < limit) {
    node.tick(gate, c, false);
    ++n;
  }
  return n;
}

TEST(ContourStageLength, CeilingSaturatedAt2To32) {
  const struct {
    float ms;
    double rate;
    std::uint64_t n;
  } cases[] = {
      {100.0f, 48000.0,
       4800},  // 1/48 ms in binary32 lies a hair above: 2 samples   {0.01f, 48000.0, 1},      {0.0f, 48000.0, 0},
      {-5.0f, 48000.0, 0},
      {kNaN, 48000.0, 0},
      {kInf, 48000.0, 4294967296},
      {1e30f, 48000.0, 4294967296},
      {30000.0f, 1536000.0, 46080000},
      {0.02f, 48000.0, 1},
      {1.0f / 48.0f, 48000.0, 2}};
  for (const auto& c : cases) EXPECT_EQ(contour_stage_length(c.ms, c.rate), c.n) << c.ms;
}

TEST(ContourSettings, NonFiniteValuesTakeTheirDefaults) {
  const ContourSettings nan{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
  EXPECT_EQ(nan.sanitized(), (ContourSettings{0, 5, 0, 150, 0.7f, 250, 0, 0, 0}));
  const ContourSettings wild{-1, 1e9f, kInf, -kInf, 2, 40000, 9, -9, -kInf};
  EXPECT_EQ(wild.sanitized(), (ContourSettings{0, 20000, 0, 150, 1, 30000, 8, -8, 0}));
  // The node built from NaN controls holds the same.
  ContourEnvelopeNode node(48000.0f, controls(nan));
  EXPECT_EQ(node.envelope.settings, nan.sanitized());
}

// A chain of zero-length stages passes within the rising-gate sample.
TEST(ContourEnvelope, ZeroLengthStagesPassWithinTheSample) {
  const ContourSettings s{0, 0, 0, 100, 0.5f, 100, 0, 0, 0};
  ContourEnvelopeNode node(48000.0f, controls(s));
  EXPECT_EQ(node.tick(1.0f, controls(s), true), static_cast<float>(1.0 - 0.5 / 4800.0));
  EXPECT_EQ(node.envelope.stage, ContourStage::Decay);
  EXPECT_EQ(node.envelope.elapsed, 1u);
  // Decay of zero length too: straight to the sustain level.
  const ContourSettings flat{0, 0, 0, 0, 0.25f, 100, 0, 0, 0};
  ContourEnvelopeNode quick(48000.0f, controls(flat));
  EXPECT_EQ(quick.tick(1.0f, controls(flat), true), 0.25f);
  EXPECT_EQ(quick.envelope.stage, ContourStage::Sustain);
}

// Every stage lasts its N samples and the ramps end exactly on their targets,
// monotone, for curvatures 0, +-1 and +-8.
TEST(ContourEnvelope, StagesLastTheirLengthsAndEndOnTarget) {
  for (const float curvature : {0.0f, 1.0f, -1.0f, 8.0f, -8.0f}) {
    SCOPED_TRACE(curvature);
    const ContourSettings s{2, 10, 1, 20, 0.3f, 15, curvature, curvature, curvature};
    const std::vector<float> c = controls(s);
    ContourEnvelopeNode node(48000.0f, c);
    node.tick(1.0f, c, true);  // the rising gate enters the Delay and takes its first step
    EXPECT_EQ(1 + ticks_in(node, c, 1.0f, ContourStage::Delay), 96u);
    EXPECT_EQ(node.envelope.level, 0.0);
    double last = 0.0;
    std::size_t attack = 0;
    while (node.envelope.stage == ContourStage::Attack) {
      node.tick(1.0f, c, false);
      ++attack;
      ASSERT_GE(node.envelope.level, last);
      last = node.envelope.level;
    }
    EXPECT_EQ(attack, 480u);
    EXPECT_EQ(node.envelope.level, 1.0);
    EXPECT_EQ(ticks_in(node, c, 1.0f, ContourStage::Hold), 48u);
    std::size_t decay = 0;
    while (node.envelope.stage == ContourStage::Decay) {
      node.tick(1.0f, c, false);
      ++decay;
      ASSERT_LE(node.envelope.level, last);
      last = node.envelope.level;
    }
    EXPECT_EQ(decay, 960u);
    EXPECT_EQ(node.envelope.level, static_cast<double>(0.3f));
    EXPECT_EQ(node.envelope.stage, ContourStage::Sustain);
    node.tick(0.0f, c, false);
    EXPECT_EQ(node.envelope.stage, ContourStage::Release);
    EXPECT_EQ(1 + ticks_in(node, c, 0.0f, ContourStage::Release), 720u);
    EXPECT_EQ(node.envelope.level, 0.0);
    EXPECT_EQ(node.envelope.stage, ContourStage::Idle);
  }
}

// The ramp follows start + (target - start) expm1(c k / n) / expm1(c).
TEST(ContourEnvelope, RampsFollowTheCurve) {
  for (const float curvature : {1.0f, -8.0f}) {
    const ContourSettings s{0, 10, 0, 150, 0.7f, 250, curvature, 0, 0};
    const std::vector<float> c = controls(s);
    ContourEnvelopeNode node(48000.0f, c);
    for (std::size_t k = 1; k < 480; ++k) {
      node.tick(1.0f, c, false);
      const double c = static_cast<double>(curvature);
      const double want = std::expm1(c * static_cast<double>(k) / 480.0) / std::expm1(c);
      ASSERT_NEAR(node.envelope.level, want, 1e-13) << k;
    }
  }
}

TEST(ContourEnvelope, AFallingGateAtLevelZeroEndsAtOnce) {
  const ContourSettings s{50, 5, 0, 150, 0.7f, 250, 0, 0, 0};
  const std::vector<float> c = controls(s, 1.0f);
  ContourEnvelopeNode node(48000.0f, c);
  node.tick(1.0f, c, false);
  ASSERT_EQ(node.envelope.stage, ContourStage::Delay);
  node.tick(0.0f, c, false);
  EXPECT_EQ(node.envelope.stage, ContourStage::Idle);
  EXPECT_EQ(node.envelope.length, 0u);
  // Mid-attack it releases from the level instead.
  node.tick(1.0f, c, false);
  ticks_in(node, c, 1.0f, ContourStage::Delay);
  node.tick(1.0f, c, false);
  const double level = node.envelope.level;
  ASSERT_GT(level, 0.0);
  node.tick(0.0f, c, false);
  EXPECT_EQ(node.envelope.stage, ContourStage::Release);
  EXPECT_EQ(node.envelope.ramp.start, level);
}

TEST(ContourEnvelope, ResetOnGateRestartsFromZeroElseFromTheLevel) {
  for (const float reset : {0.0f, 1.0f}) {
    const ContourSettings s{0, 10, 0, 150, 0.7f, 250, 0, 0, 0};
    const std::vector<float> c = controls(s, reset);
    ContourEnvelopeNode node(48000.0f, c);
    for (int i = 0; i < 1000; ++i) node.tick(1.0f, c, false);
    const double before = node.envelope.level;
    node.tick(0.0f, c, false);
    node.tick(1.0f, c, false);  // retrigger: Delay of 0, the first attack step
    EXPECT_EQ(node.envelope.stage, ContourStage::Attack);
    if (reset == 1.0f) {
      EXPECT_EQ(node.envelope.ramp.start, 0.0);
      EXPECT_LT(node.envelope.level, 0.01);
    } else {
      EXPECT_GT(node.envelope.ramp.start, before - 0.001);
      EXPECT_GT(node.envelope.level, node.envelope.ramp.start);
    }
  }
}

// The settings-change table: each stage reacts to its own values only, over
// the remaining max(N - elapsed, 1) steps.
TEST(ContourEnvelope, SettingsChangesReachTheRunningStage) {
  const ContourSettings base{0, 0, 0, 100, 0.5f, 100, 0, 0, 0};
  ContourEnvelopeNode node(48000.0f, controls(base));
  node.tick(1.0f, controls(base), false);
  ticks_in(node, controls(base), 1.0f, ContourStage::Decay);
  ASSERT_EQ(node.envelope.stage, ContourStage::Sustain);
  // A new sustain in Sustain re-enters Decay over the full decay time.
  ContourSettings higher = base;
  higher.sustain = 0.9f;
  node.tick(1.0f, controls(higher), true);
  EXPECT_EQ(node.envelope.stage, ContourStage::Decay);
  EXPECT_EQ(node.envelope.length, 4800u);
  EXPECT_EQ(node.envelope.elapsed, 1u);
  EXPECT_EQ(1 + ticks_in(node, controls(higher), 1.0f, ContourStage::Decay), 4800u);
  EXPECT_EQ(node.envelope.level, static_cast<double>(0.9f));
  // A release change in Sustain does nothing to the stage.
  ContourSettings longer = higher;
  longer.release_ms = 300;
  node.tick(1.0f, controls(longer), true);
  EXPECT_EQ(node.envelope.stage, ContourStage::Sustain);
  // In Release, a release shortened below the elapsed count ends at once.
  for (int i = 0; i < 1000; ++i) node.tick(0.0f, controls(longer), false);
  ASSERT_EQ(node.envelope.stage, ContourStage::Release);
  ContourSettings shorter = longer;
  shorter.release_ms = 10;  // 480 samples, fewer than elapsed
  node.tick(0.0f, controls(shorter), true);
  EXPECT_EQ(node.envelope.stage, ContourStage::Idle);
  EXPECT_EQ(node.envelope.level, 0.0);
}

TEST(ContourEnvelope, ARampRetimedMidStageEndsOnItsNewLength) {
  const ContourSettings s{0, 100, 0, 150, 0.7f, 250, 2, 0, 0};
  ContourEnvelopeNode node(48000.0f, controls(s));
  for (int i = 0; i < 1000; ++i) node.tick(1.0f, controls(s), false);
  ContourSettings quicker = s;
  quicker.attack_ms = 50;  // 2400 samples: 1400 left
  node.tick(1.0f, controls(quicker), true);
  EXPECT_EQ(node.envelope.length, 2400u);
  EXPECT_EQ(1001 + ticks_in(node, controls(quicker), 1.0f, ContourStage::Attack), 2400u);
  EXPECT_EQ(node.envelope.level, 1.0);
}

// Envelopes sharing one cache give the same bits as envelopes without one.
TEST(ContourCurveCache, SharedEnvelopesMatchUncachedOnes) {
  ContourCurveCache cache;
  std::mt19937 random(11);
  std::uniform_real_distribution<float> ms(0.0f, 30.0f);
  std::uniform_real_distribution<float> curve(-8.0f, 8.0f);
  std::uniform_int_distribution<int> pick(0, 999);
  constexpr std::size_t kEnvelopes = 6;
  std::vector<ContourEnvelopeState> cached(kEnvelopes, ContourEnvelopeState(48000.0f, {}));
  std::vector<ContourEnvelopeState> plain = cached;
  ContourSettings raw{};
  for (int i = 0; i < 40000; ++i) {
    if (pick(random) < 3) {
      raw = {ms(random), ms(random),    ms(random),    ms(random),   ms(random) / 30.0f,
             ms(random), curve(random), curve(random), curve(random)};
    }
    for (std::size_t e = 0; e < kEnvelopes; ++e) {
      const bool gate = (i / (600 + 97 * static_cast<int>(e))) % 2 == 0;
      for (auto* env : {&cached[e], &plain[e]}) {
        ContourCurveCache* c = env == &cached[e] ? &cache : nullptr;
        env->set_settings_cached(raw, c);
        if (gate && !env->gate) env->start(e % 2 == 0, c);
        if (!gate && env->gate) env->release(c);
        env->gate = gate;
        env->advance(c);
      }
      ASSERT_EQ(std::bit_cast<std::uint64_t>(cached[e].level), std::bit_cast<std::uint64_t>(plain[e].level))
          << "sample " << i << " envelope " << e;
      ASSERT_EQ(cached[e].stage, plain[e].stage);
    }
  }
}

TEST(ContourCurveCache, SlotsByHashAndTheMostRecentOne) {
  ContourCurveCache cache;
  const CurveCoefficients a = cache.coefficients(480, 2.0f);
  EXPECT_EQ(a.factor, std::expm1(2.0 / 480.0));
  EXPECT_EQ(a.increment, std::expm1(2.0 / 480.0) / std::expm1(2.0));
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(2.0f);
  EXPECT_EQ(cache.slots()[(bits ^ 480u) & 7].steps, 480u);
  EXPECT_EQ(cache.recent().steps, 480u);
  // A flat ramp: curvature 0, its line.
  const CurveCoefficients flat = cache.coefficients(4, 0.0f);
  EXPECT_EQ(flat.factor, 0.0);
  EXPECT_EQ(flat.increment, 0.25);
  // High step bits reach the hash.
  const std::uint64_t big = (std::uint64_t{1} << 32) + 3;
  cache.coefficients(big, 0.0f);
  EXPECT_EQ(cache.slots()[(big ^ (big >> 32)) & 7].steps, big);
}

}  // namespace
}  // namespace tambrelo
