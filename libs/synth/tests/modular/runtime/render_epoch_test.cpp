#include "tambrelo/synth/modular/runtime/render_epoch.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/realtime_guard.hpp"
#include "tambrelo/base/same_bits.hpp"
#include "voice_fixture.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;
using test::Built;
using test::by_default;
using test::ProgramBuilder;
using test::wire;

constexpr auto kB64 = ControlPrecision::Binary64;

// The recursion y = 0.5 x (y one epoch late) + 1 through a unit delay (slot
// 0) and a mixer (slot 1), played on the left; the right plays the mixer too,
// three epochs late through the history in the timed form, which also
// records the gate. Slots 2, 3 are the output's; an optional clock after.
ModularProgram recursion(bool timed, std::uint8_t rate_class = 0, bool clock = false) {
  ProgramBuilder b(kB64);
  b.node(1, K::UnitDelay{}).inputs(NodeId{1}, {wire(1)}).outputs(NodeId{1}, 0, 1);
  b.node(2, K::Mixer{}).inputs(NodeId{2}, {wire(0, 0.5f), by_default(InputDefault::One), {}, {}});
  b.outputs(NodeId{2}, 1, 1);
  const InputSlot right = timed ? wire(1, 1.0f, 0.0f, 3, 0) : wire(1);
  b.node(3, K::Output{}).inputs(NodeId{3}, {wire(1), right}).outputs(NodeId{3}, 2, 2);
  std::size_t slots = 4;
  if (clock) {
    b.node(4, K::MusicalClock{}).outputs(NodeId{4}, 4, kMusicalClockOutputs);
    slots += kMusicalClockOutputs;
  }
  b.signals(slots).oversampling(rate_class);
  if (timed) b.timing(TimingPlan{16, 8, 8}).history_records(NodeId{2}, {HistoryRecord{1, 0}});
  return b.build_program().value();
}

// The recursion's value in epoch n after reset: 2 - 2^-n.
double expected(int n) { return n < 0 ? 0.0 : 2.0 - std::ldexp(1.0, -n); }

ModularVoice started(const Built& set) {
  ModularVoice v = set.voice();
  v.start(60, 0.0f, 0.5f);
  return v;
}

std::array<float, 2> epoch_of(ModularVoice& v, RenderWork& work) {
  const EpochOutcome out = v.carrier->history ? render_epoch_timed(v, work) : render_epoch(v, work);
  EXPECT_TRUE(out.has_value());
  return out.value_or(std::array<float, 2>{});
}

// What the latch keeps of its input: non-finite 0, else within +-1e6,
// rounded to binary32.
TEST(RenderEpoch, AUnitDelayHoldsItsSanitisedInput) {
  // The delay reads slot 3, which no node writes.
  ProgramBuilder b(kB64);
  b.node(1, K::UnitDelay{}).inputs(NodeId{1}, {wire(3)}).outputs(NodeId{1}, 0, 1);
  b.node(2, K::Output{}).inputs(NodeId{2}, {wire(0), wire(0)}).outputs(NodeId{2}, 1, 2);
  const Built set(b.signals(4).build_program().value());
  struct Case {
    double fed;
    float held;
  };
  const Case cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), 0.0f},
      {std::numeric_limits<double>::infinity(), 0.0f},
      {2e6, 1e6f},
      {-2e6, -1e6f},
      {0.1, 0.1f},
      {-0.25, -0.25f},
  };
  for (const Case& c : cases) {
    ModularVoice v = started(set);
    RenderWork work;
    v.carrier->signals[3] = c.fed;
    EXPECT_EQ(epoch_of(v, work)[0], 0.0f) << c.fed;  // nothing held yet
    EXPECT_TRUE(same_bits(v.nodes[0].state.unit_delay().value, c.held)) << c.fed;
    v.carrier->signals[3] = 0.0;
    const std::array<float, 2> next = epoch_of(v, work);
    EXPECT_TRUE(same_bits(next[0], c.held) && same_bits(next[1], c.held)) << c.fed;
  }
}

// A unit delay under the binary64 signal law keeps its input in binary64
// (non-finite 0, within +-1e6) and shows it to its reader one epoch later.
TEST(RenderEpoch, ABinary64UnitDelayHoldsItsInputInBinary64) {
  NodeLaws wide;
  wide.parameter_law = ParameterLaw::Binary64;
  wide.signal_law = kB64;
  ProgramBuilder b(kB64);
  b.node(1, K::UnitDelay{}).inputs(NodeId{1}, {wire(3)}).outputs(NodeId{1}, 0, 1).laws(NodeId{1}, wide);
  b.node(2, K::Mixer{}).inputs(NodeId{2}, {wire(0, 0.5f), {}, {}, {}}).outputs(NodeId{2}, 1, 1);
  b.node(3, K::Output{}).inputs(NodeId{3}, {wire(1), wire(1)}).outputs(NodeId{3}, 4, 2);
  const Built set(b.signals(6).build_program().value());
  const double third = 1.0 / 3.0;
  const struct {
    double fed, held;
  } cases[] = {{third, third}, {std::numeric_limits<double>::quiet_NaN(), 0.0}, {2e6, 1e6}, {-3e6, -1e6}};
  for (const auto& c : cases) {
    ModularVoice v = started(set);
    ASSERT_EQ(v.nodes[0].state.kind(), NodeStorageKind::WideValueState);
    RenderWork work;
    v.carrier->signals[3] = c.fed;
    epoch_of(v, work);
    EXPECT_EQ(v.carrier->signals[1], 0.0) << c.fed;  // not yet
    EXPECT_TRUE(same_bits(v.nodes[0].state.as<WideValueState>().value, c.held)) << c.fed;
    v.carrier->signals[3] = 0.0;
    epoch_of(v, work);
    EXPECT_TRUE(same_bits(v.carrier->signals[0], c.held)) << c.fed;
    EXPECT_TRUE(same_bits(v.carrier->signals[1], 0.5 * c.held)) << c.fed;
  }
}

// A delay feeding itself through one node: each epoch sees the previous
// epoch's value, alike in the plain and the timed epoch; the timed right
// channel is the same sequence three epochs late.
TEST(RenderEpoch, AFeedbackLoopRecursesOneEpochLate) {
  const Built plain_set(recursion(false));
  const Built timed_set(recursion(true));
  ModularVoice plain = started(plain_set);
  ModularVoice timed = started(timed_set);
  ASSERT_FALSE(plain.carrier->history.has_value());
  ASSERT_TRUE(timed.carrier->history.has_value());
  RenderWork work;
  for (int n = 0; n < 12; ++n) {
    const std::array<float, 2> p = epoch_of(plain, work);
    const std::array<float, 2> t = epoch_of(timed, work);
    EXPECT_EQ(p[0], static_cast<float>(expected(n))) << n;
    EXPECT_EQ(p[1], p[0]) << n;
    EXPECT_TRUE(same_bits(t[0], p[0])) << n;
    EXPECT_EQ(t[1], static_cast<float>(expected(n - 3))) << n;
  }
  EXPECT_EQ(work, RenderWork{});
}

// The ring of 8 holds the mixer's last 8 values at the positions they were
// written in, and the gate in its own region; 8 epochs bring the position
// back to 0.
TEST(RenderEpoch, TheHistoryRingWrapsAtItsLength) {
  const Built set(recursion(true));
  ModularVoice v = started(set);
  const WideSignalHistory& h = *v.carrier->history;
  RenderWork work;
  for (int n = 0; n < 8; ++n) {
    EXPECT_EQ(h.position(), static_cast<std::size_t>(n));
    epoch_of(v, work);
  }
  EXPECT_EQ(h.position(), 0u);
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(h.values()[k], expected(static_cast<int>(k))) << k;
    EXPECT_EQ(h.values()[8 + k], 1.0) << k;
  }
  v.close_gate();
  for (int n = 0; n < 3; ++n) epoch_of(v, work);
  EXPECT_EQ(h.position(), 3u);
  EXPECT_EQ(h.values()[8 + 2], 0.0);
  EXPECT_EQ(h.values()[8 + 3], 1.0);
  EXPECT_EQ(h.values()[2], expected(10));
}

// Rate class 2: one frame is four epochs, and the transport moves four
// frames of the internal rate.
TEST(RenderEpoch, FourEpochsPerFrameAtFactorFour) {
  for (const bool timed : {false, true}) {
    const Built set(recursion(timed, 2, true));
    ModularVoice v = started(set);
    ASSERT_EQ(v.has_musical_clock, 1);
    std::array<float, 1> left{}, right{};
    v.render(left, right);
    EXPECT_TRUE(v.transport().frames == 4) << timed;
    EXPECT_EQ(v.nodes[0].state.unit_delay().value, static_cast<float>(expected(3))) << timed;
    v.render(left, right);
    EXPECT_TRUE(v.transport().frames == 8) << timed;
    EXPECT_EQ(v.nodes[0].state.unit_delay().value, static_cast<float>(expected(7))) << timed;
    // A stopped transport stands still.
    v.transport().running = 0;
    v.render(left, right);
    EXPECT_TRUE(v.transport().frames == 8) << timed;
  }
}

// Frequency from the carrier's pitch with the bend, the unbent pitch, gate,
// velocity and the expression in the order 1, 2, 0, 3.
TEST(RenderEpoch, ThePerformanceSignals) {
  ProgramBuilder b(kB64);
  b.node(1, K::Performance{}).outputs(NodeId{1}, 0, 8);
  const Built set(b.signals(8).build_program().value());
  ModularVoice v = set.voice();
  v.start_with_expression(57, 0.0f, 0.5f, {0.5f, 0.25f, 0.75f, 0.125f});
  RenderWork work;
  epoch_of(v, work);
  const std::vector<double>& s = v.carrier->signals;
  EXPECT_NEAR(s[0], 220.0 * std::exp2(0.5 / 12.0), 1e-9);
  EXPECT_EQ(s[1], 57.0);
  EXPECT_EQ(s[2], 1.0);
  EXPECT_EQ(s[3], 0.5);
  EXPECT_EQ(s[4], 0.25);
  EXPECT_EQ(s[5], 0.75);
  EXPECT_EQ(s[6], 0.5);
  EXPECT_EQ(s[7], 0.125);
  v.close_gate();
  epoch_of(v, work);
  EXPECT_EQ(s[2], 0.0);
}

// An offset that has run out leaves the offset path of an equal-tempered
// voice; a tuned voice stays on it.
TEST(RenderEpoch, AnExhaustedOffsetLeavesTheOffsetPath) {
  for (const bool equal_temperament : {true, false}) {
    ModularProgram p = recursion(false);
    p.equal_temperament = equal_temperament;
    const Built set(std::move(p));
    ModularVoice v = started(set);
    v.pitch_offset = Smoother::with_coefficient(0.25, 1.0);
    v.pitch_offset.set_target(0.0);
    v.offset_target = 0.0;
    v.offset_active = 1;
    RenderWork work;
    epoch_of(v, work);
    EXPECT_EQ(v.pitch_offset.current(), 0.0);
    EXPECT_EQ(v.offset_active, equal_temperament ? 0 : 1);
  }
}

// Checked and unchecked epochs, plain and timed, allocate nothing.
TEST(RenderEpoch, EpochsAllocateNothing) {
  const Built plain_set(recursion(false));
  const Built timed_set(recursion(true));
  ModularVoice plain = started(plain_set);
  ModularVoice timed = started(timed_set);
  RenderWork work;
  test::RealtimeGuard guard;
  for (int n = 0; n < 64; ++n) {
    (void)render_epoch(plain, work);
    (void)render_epoch_checked(plain, work);
    (void)render_epoch_timed(timed, work);
    (void)render_epoch_timed_checked(timed, work);
  }
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
}

TEST(RenderEpochDeathTest, WhatAnEpochNeeds) {
  ProgramBuilder narrow;
  narrow.node(1, K::Constant{}).outputs(NodeId{1}, 0, 1);
  const Built binary32(narrow.signals(1).build_program().value());
  const Built untimed(recursion(false));
  const Built timed(recursion(true));
  RenderWork work;
  {
    ModularVoice v = binary32.voice();
    EXPECT_DEATH((void)render_epoch(v, work), "construction bound wide graph");
    EXPECT_DEATH((void)render_epoch_timed_checked(v, work), "construction bound wide graph");
  }
  {
    ModularVoice v = untimed.voice();
    EXPECT_DEATH((void)render_epoch_timed(v, work), "wide transport");
    EXPECT_DEATH((void)render_epoch_timed_checked(v, work), "wide transport");
  }
  {
    // A history whose program lost its timing.
    ModularVoice v = timed.voice();
    v.program = untimed.program.clone();
    EXPECT_DEATH((void)render_epoch_timed(v, work), "compiled wide timing");
  }
}

}  // namespace
}  // namespace tambrelo
