/*
 * Pins the sample-by-sample arithmetic of the LFO, the envelope and the musical clock without an
 * engine around them. Each node is built directly, ticked with plain arrays and compared with
 * values worked out by hand, mostly exactly. The LFO and the envelope exist in a binary32 and a
 * binary64 law, and a checkpoint may only be copied between nodes of the same law. The clock has
 * no running phase to advance: it derives its phase from the transport it is given, with a cache
 * for the part that depends on the anchor.
 */
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/synth/modular/envelope_node.hpp"
#include "tambrelo/synth/modular/lfo_node.hpp"
#include "tambrelo/synth/modular/musical_clock.hpp"

namespace tambrelo {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

TEST(LfoNode, Binary32Law) {
  // The law holds phase, increment and shape. The tick reads phase 0.75 first, which gives a sine
  // near -1, and then advances to 1.25, stored as 0.25.
  LfoNode lfo{LfoBinary32Law{0.75f, 0.5f, LfoShape::Sine}};
  EXPECT_EQ(lfo.law_marker(), 2);
  const float first = lfo.tick();
  EXPECT_EQ(first, std::sin(0.75f * 6.2831855f));
  EXPECT_NEAR(first, -1.0f, 1e-6f);
  EXPECT_EQ(std::get<LfoBinary32Law>(lfo.law).phase, 0.25f) << "1.25 less one";

  // The triangle is 1 - 4 * |phase - 0.5|, so phase 0 gives -1 and phase 0.5 gives 1.
  LfoNode triangle{LfoBinary32Law{0.0f, 0.5f, LfoShape::Triangle}};
  EXPECT_EQ(triangle.tick(), -1.0f);
  EXPECT_EQ(triangle.tick(), 1.0f);
}

TEST(LfoNode, Binary64Law) {
  // Rate 0 with (high + low) / period at 1: the output reads just below 1 and
  // the phase stays.
  LfoNode still{LfoBinary64Law{{48000.0, 1e-12, 48000.0}, 0.0f, LfoShape::Triangle}};
  EXPECT_EQ(still.law_marker(), 1);
  // The largest binary64 value below 1.
  const double p = 0.9999999999999999;
  EXPECT_EQ(still.tick(), static_cast<float>(1.0 - 4.0 * std::abs(p - 0.5)));
  EXPECT_EQ(std::get<LfoBinary64Law>(still.law).phase.hi, 48000.0);
  // Here the quotient is 2, not 1, and it still reads just below 1: an out-of-range phase at rate
  // 0 is limited, not wrapped.
  LfoNode sine_still{LfoBinary64Law{{96000.0, 0.0, 48000.0}, 0.0f, LfoShape::Sine}};
  EXPECT_EQ(sine_still.tick(), static_cast<float>(std::sin(6.283185307179586 * p)));

  // A moving phase reads the phase before its advance and wraps exactly.
  LfoNode moving{LfoBinary64Law{{0.0, 0.0, 48000.0}, 12000.0f, LfoShape::Sine}};
  EXPECT_EQ(moving.law_marker(), 0);
  // 12000 over a period of 48000 is a quarter turn for each tick, so the phases are 0, 0.25, 0.5,
  // 0.75 and 0 again. The middle value is written as a sine because the binary64 sine of a rounded
  // pi is not exactly 0.
  const float expected[] = {0.0f, 1.0f, static_cast<float>(std::sin(6.283185307179586 * 0.5)), -1.0f, 0.0f};
  for (const float want : expected) EXPECT_EQ(moving.tick(), want);
  // Five advances make 60000, less one period of 48000.
  EXPECT_EQ(std::get<LfoBinary64Law>(moving.law).phase.hi, 12000.0);

  // Backwards from 0.
  LfoNode back{LfoBinary64Law{{0.0, 0.0, 48000.0}, -12000.0f, LfoShape::Triangle}};
  EXPECT_EQ(back.tick(), -1.0f);
  EXPECT_EQ(back.tick(), 0.0f);  // phase 0.75
}

TEST(LfoNodeDeathTest, CheckpointBetweenLawsStops) {
  LfoNode narrow{LfoBinary32Law{}};
  const LfoNode wide{LfoBinary64Law{}};
  // The death check runs in a child process, so narrow is still usable for the matching copy that
  // follows.
  EXPECT_DEATH(narrow.copy_checkpoint(wide), "checkpoint LFO phase law");
  LfoNode other{LfoBinary32Law{0.5f, 0.1f, LfoShape::Triangle}};
  narrow.copy_checkpoint(other);
  EXPECT_EQ(narrow.tick(), other.tick());
}

TEST(EnvelopeNode, GateEdgesAtOneHalf) {
  const std::array<float, 5> values{1.0f, 20.0f, 0.5f, 10.0f, 2.0f};
  for (const ControlPrecision precision : {ControlPrecision::Binary64, ControlPrecision::Binary32}) {
    EnvelopeNode node(48000.0f, values, precision);
    EXPECT_EQ(node.envelope().binary64(), precision == ControlPrecision::Binary64);
    // Held at 0.7: the attack starts once and runs on into decay.
    float out = 0.0f;
    // The gate stays above one half for all 2000 ticks, about 42 ms. Were the level taken for an
    // edge, the attack would start over on each tick and sustain would not be reached.
    for (int i = 0; i < 2000; ++i) out = node.tick(0.7f, values, false);
    EXPECT_EQ(node.envelope().stage(), AdsrStage::Sustain) << "one attack, then decay to sustain";
    EXPECT_NEAR(out, 1.0f, 0.01f) << "level 2 x sustain 0.5";
    // A drop to 0.49 releases.
    node.tick(0.49f, values, false);
    EXPECT_EQ(node.envelope().stage(), AdsrStage::Release);
    for (int i = 0; i < 48000; ++i) node.tick(0.0f, values, false);
    EXPECT_TRUE(node.envelope().idle());
    // A rising edge after the release starts a new attack. A held gate never
    // lets the envelope go idle, so a release from idle is shown on
    // AdsrEnvelope (SettingsChangeKeepsLevelAndStage); a low gate on a fresh
    // node is no edge at all.
    node.tick(0.9f, values, false);
    EXPECT_EQ(node.envelope().stage(), AdsrStage::Attack);
    EnvelopeNode fresh(48000.0f, values, precision);
    fresh.tick(0.0f, values, false);
    EXPECT_TRUE(fresh.envelope().idle());
    EXPECT_FALSE(fresh.gate());
  }
}

TEST(EnvelopeNode, SettingsChangeOnlyWhenAskedAndBitwiseDifferent) {
  std::array<float, 5> values{5.0f, 150.0f, 0.7f, 250.0f, 1.0f};
  EnvelopeNode node(48000.0f, values, ControlPrecision::Binary64);
  // Kept from before the change, so that both the tick that ignores the new value and the one that
  // applies it can be measured against it.
  const double attack = std::get<Adsr>(node.envelope().law()).attack_coefficient();
  values[0] = 50.0f;
  node.tick(0.0f, values, false);
  EXPECT_EQ(std::get<Adsr>(node.envelope().law()).attack_coefficient(), attack) << "not asked";
  node.tick(0.0f, values, true);
  // A longer attack moves less on each sample, so going from 5 to 50 lowers the coefficient.
  EXPECT_LT(std::get<Adsr>(node.envelope().law()).attack_coefficient(), attack);
  EXPECT_EQ(node.applied_settings()[0], 50.0f);
  // A NaN is stored as it came, so the next NaN is no change.
  values[2] = kNan;
  node.tick(0.0f, values, true);
  EXPECT_TRUE(std::isnan(node.applied_settings()[2]));
  // The node remembers the NaN as applied, while the envelope goes on with the last usable
  // sustain. Comparing bits is what makes a repeated NaN count as unchanged.
  EXPECT_EQ(node.envelope().settings().sustain, 0.7f);
}

TEST(EnvelopeNodeDeathTest, CheckpointBetweenLawsStops) {
  const std::array<float, 5> values{5.0f, 150.0f, 0.7f, 250.0f, 1.0f};
  EnvelopeNode wide(48000.0f, values, ControlPrecision::Binary64);
  const EnvelopeNode narrow(48000.0f, values, ControlPrecision::Binary32);
  EXPECT_DEATH(wide.copy_checkpoint(narrow), "checkpoint envelope law is bound by its Program");
  EnvelopeNode twin(48000.0f, values, ControlPrecision::Binary64);
  // Two ticks bring wide away from its starting state, so twin can only match the next output if
  // the copy carried that state over.
  wide.tick(1.0f, values, false);
  wide.tick(1.0f, values, false);
  twin.copy_checkpoint(wide);
  EXPECT_EQ(twin.tick(1.0f, values, false), wide.tick(1.0f, values, false));
  EXPECT_TRUE(twin.gate());
}

// A running transport at 48 kHz, anchored at the given beat, with the frames elapsed since that
// anchor.
VoiceTransport at(double beat_origin, VoiceTransport::Frames frames = 0, double tempo = 120.0) {
  return VoiceTransport{frames, beat_origin, tempo, 48000.0, 1};
}

TEST(ClockPhase, RatioOffsetAndWrap) {
  // The ratio is held within 1/64 to 64 and the offset to at most 1; a NaN becomes 1 and 0. With
  // offset 1.5 limited to 1, 0.25 + 1 wraps back to 0.25, where the raw offset would give 0.75.
  struct Case {
    const char* name;
    VoiceTransport transport;
    float ratio, offset;
    double phase;
  } cases[] = {
      {"ratio 0 is 1/64", at(1.0), 0.0f, 0.0f, 0.015625},
      {"ratio NaN is 1", at(2.25), kNan, 0.0f, 0.25},
      {"ratio 100 is 64", at(1.0 / 128.0), 100.0f, 0.0f, 0.5},
      {"offset 1.5 is 1", at(0.25), 1.0f, 1.5f, 0.25},
      {"offset NaN is 0", at(0.25), 1.0f, kNan, 0.25},
      {"a sum on 1 is 0", at(0.75), 1.0f, 0.25f, 0.0},
      {"a negative anchor", at(-0.25), 1.0f, 0.0f, 0.75},
      // 12000 frames at 120 BPM and 48 kHz are half a beat.
      {"elapsed frames", at(0.0, 12000), 1.0f, 0.0f, 0.5},
      {"elapsed at ratio 3", at(0.1, 12000), 3.0f, 0.0f, 0.8},
  };
  for (const Case& c : cases) {
    // A fresh cache for each case keeps the anchor fraction of an earlier one out of the result.
    // In the last case the anchor gives 0.1 * 3 = 0.3 and the half beat elapsed gives 1.5,
    // together 1.8, so the phase is 0.8.
    ClockPhaseCache cache;
    EXPECT_DOUBLE_EQ(clock_phase(cache, c.transport, c.ratio, c.offset), c.phase) << c.name;
  }
}

TEST(ClockPhase, TheAnchorFractionIsCachedUntilAnchorOrRatioChange) {
  ClockPhaseCache cache;
  clock_phase(cache, at(1.25), 1.0f, 0.0f);
  EXPECT_TRUE(cache.valid);
  EXPECT_EQ(cache.fraction, 0.25);
  cache.fraction = 0.5;  // a planted value shows that the cache is read
  EXPECT_EQ(clock_phase(cache, at(1.25, 0), 1.0f, 0.0f), 0.5);
  EXPECT_EQ(clock_phase(cache, at(1.25), 2.0f, 0.0f), 0.5) << "2.5 turns: recomputed";
  EXPECT_EQ(cache.fraction, 0.5);
  // The ratio is the same as before, so only the new anchor forces this: 1.375 * 2 = 2.75, which
  // leaves 0.75.
  EXPECT_EQ(clock_phase(cache, at(1.375), 2.0f, 0.0f), 0.75);
}

TEST(MusicalClockNode, OutputsRunningAndStopped) {
  MusicalClockNode quadrature(true);
  const std::array<float, 3> values{1.0f, 0.0f, 0.5f};
  std::array<float, 6> out{};
  quadrature.tick(at(0.25), values, out);
  EXPECT_EQ(out[0], 0.25f);
  EXPECT_EQ(out[1], 1.0f) << "duty 0.5 above the phase";
  EXPECT_EQ(out[2], static_cast<float>(std::sin(0.25))) << "the phase value in radians";
  EXPECT_EQ(out[3], static_cast<float>(std::cos(0.25)));
  EXPECT_EQ(out[4], 2.0f) << "120 BPM";
  EXPECT_EQ(out[5], 1.0f);
  quadrature.tick(at(0.75), values, out);
  EXPECT_EQ(out[1], 0.0f);

  MusicalClockNode plain;
  // The 9s are markers: a slot that still holds 9 afterwards was not written.
  std::array<float, 6> stopped{9, 9, 9, 9, 9, 9};
  VoiceTransport t = at(0.25, 0, 90.0);
  t.running = 0;
  plain.tick(t, values, stopped);
  EXPECT_EQ(stopped[0], 0.25f);
  // Phase 0.25 lies below the duty, so a running clock would give 1 here; being stopped forces 0,
  // while phase and tempo are still reported.
  EXPECT_EQ(stopped[1], 0.0f);
  EXPECT_EQ(stopped[4], 1.5f);
  EXPECT_EQ(stopped[5], 0.0f);
  EXPECT_EQ(stopped[2], 9.0f) << "outputs 2 and 3 only with quadrature";
  EXPECT_EQ(stopped[3], 9.0f);
  EXPECT_EQ(plain.phase(), 0.25);

  const std::array<float, 3> nan_duty{1.0f, 0.0f, kNan};
  plain.tick(at(0.25), nan_duty, stopped);
  // A comparison with a raw NaN is false and would give 0, so the 1 shows that the duty was
  // replaced.
  EXPECT_EQ(stopped[1], 1.0f) << "a NaN duty is 0.5";
}

TEST(MusicalClockNodeDeathTest, FewerThanSixOutputsStop) {
  MusicalClockNode clock;
  const std::array<float, 3> values{1.0f, 0.0f, 0.5f};
  // Five slots are one short even for a clock without quadrature, because the running flag goes to
  // index 5.
  std::array<float, 5> out{};
  EXPECT_DEATH(clock.tick(at(0.0), values, out), "index out of bounds");
}

}  // namespace
}  // namespace tambrelo
