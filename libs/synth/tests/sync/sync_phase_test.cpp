/*
 * Steps a leader and follower phase pair one sample at a time and checks when the leader wraps,
 * when the follower syncs and where it lands. Each advance call updates the state it is given and
 * returns a step describing that sample, so the loops carry phase and direction forward while the
 * table cases start afresh. Frequencies and starting phases are picked so that the expected event
 * times come out as simple fractions of a sample.
 */
#include "tambrelo/synth/sync/sync_phase.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tambrelo::sync {
namespace {

constexpr double kRate = 48000.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Phases are given in turns but stored in units of the period. With the period equal to the sample
// rate, a frequency in Hz is also the distance moved per sample.
SyncPhaseState pair_at(double leader, double follower) {
  SyncPhaseState s = SyncPhaseState::at_rate(static_cast<float>(kRate));
  SyncPhaseState::set_phase(s.leader, leader);
  SyncPhaseState::set_phase(s.follower, follower);
  return s;
}

double phase_of(const CompensatedPhase& p) { return normalized_phase(p.hi, p.lo, p.period); }

TEST(SyncPhaseStep, HardSyncRestartsTheFollowerExactlyAtTheLeadersWrap) {
  // Leader 100 Hz, follower 250 Hz: the leader wraps at the very end of every
  // 480th sample, where the follower takes the target phase.
  for (const double target : {0.0, 0.25}) {
    SyncPhaseState s = pair_at(0.0, 0.0);
    const SyncRequest request{target, 1.0, SyncMode::Hard};
    const SyncDrive drive{SyncReset::Leader, 0.0, 100.0, 250.0};
    for (int n = 1; n <= 4800; ++n) {
      const SyncStep step = SyncPhaseStep::advance(s, request, drive);
      // The leader gains 100 units a sample towards a period of 48000, so it arrives after exactly
      // 480 samples. Whole-number steps are what allow exact comparison over all ten wraps.
      ASSERT_EQ(step.leader_wrapped, n % 480 == 0) << n;
      ASSERT_EQ(step.synced, step.leader_wrapped) << n;
      if (step.synced) {
        ASSERT_EQ(step.leader_wrap_time, 1.0) << n;
        ASSERT_EQ(step.sync_time, step.leader_wrap_time) << n;
        // A wrap at time 1.0 leaves no time to run on, so the follower ends on the target itself,
        // yet the interval still has two segments.
        ASSERT_EQ(step.follower_after, target) << n;
        ASSERT_EQ(step.interval.segment_count, 2);
      } else {
        ASSERT_EQ(step.interval.segment_count, 1);
      }
    }
  }
  // A wrap inside the sample: the rest of the sample runs on from the target.
  SyncPhaseState s = pair_at(0.0, 0.6);
  s.leader.hi = 47960.0;  // 40 short of the period
  const SyncStep step = SyncPhaseStep::advance(s, {0.0, 1.0, SyncMode::Hard}, {SyncReset::Leader, 0.0, 160.0, 480.0});
  ASSERT_TRUE(step.synced);
  // The leader covers its last 40 units at 160 per sample, 40 / 160 = 0.25, which leaves three
  // quarters of the sample for the follower to move 0.0075 turn from 0.
  EXPECT_DOUBLE_EQ(step.sync_time, 0.25);
  EXPECT_EQ(step.sync_phase, 0.0);
  EXPECT_DOUBLE_EQ(step.follower_after, 0.75 * 480.0 / kRate);
  EXPECT_EQ(step.interval.segments[0].end, step.interval.segments[1].start);
}

TEST(SyncPhaseStep, ReverseFlipsTheDirectionAndKeepsThePhase) {
  SyncPhaseState s = pair_at(0.0, 0.3);
  const double rate = 250.0 / kRate;
  int flips = 0;
  for (int n = 1; n <= 2400; ++n) {
    const SyncStep step =
        SyncPhaseStep::advance(s, {0.0, 1.0, SyncMode::Reverse}, {SyncReset::Leader, 0.0, 100.0, 250.0});
    ASSERT_EQ(step.new_direction, step.synced ? -step.old_direction : step.old_direction) << n;
    flips += step.synced ? 1 : 0;
    // Continuous: a sample moves the follower by at most one step.
    double moved = std::abs(step.follower_after - step.follower_before);
    // Distance is taken the short way round the turn: going from 0.998 to 0.002 reads as 0.996 but
    // is really a move of 0.004. The bound's small factor allows for rounding.
    moved = std::min(moved, 1.0 - moved);
    ASSERT_LE(moved, rate * (1.0 + 1e-9)) << n;
  }
  // 2400 samples hold five leader wraps at 480 samples each, and an odd number of flips leaves the
  // direction negative.
  EXPECT_EQ(flips, 5);
  EXPECT_EQ(s.direction, -1);
}

TEST(SyncPhaseStep, EventsByResetKindModeAndPull) {
  // A follower frequency of 0 isolates the pull, since the phase can then change only through the
  // sync. Where no sync is expected, sync_time is 0.0, so it means an event at the sample's start
  // only when synced is true.
  const struct {
    const char* name;
    SyncRequest request;
    SyncDrive drive;
    double follower;  // phase before
    bool synced;
    double sync_time;
    double after;  // the follower's phase after the sample
  } cases[] = {
      // Soft: the shortest way from 0.9 to 0.1 is +0.2; half of it lands on
      // 1.0, which is 0.
      {"soft pull 0.5", {0.1, 0.5, SyncMode::Soft}, {SyncReset::External, 0.0, 100.0, 0.0}, 0.9, true, 0.0, 0.0},
      {"soft pull 1", {0.1, 1.0, SyncMode::Soft}, {SyncReset::External, 0.0, 100.0, 0.0}, 0.9, true, 0.0, 0.1},
      {"soft NaN pull counts as 1",
       {0.1, kNaN, SyncMode::Soft},
       {SyncReset::External, 0.0, 100.0, 0.0},
       0.9,
       true,
       0.0,
       0.1},
      {"soft pull 0 is free", {0.1, 0.0, SyncMode::Soft}, {SyncReset::External, 0.0, 100.0, 0.0}, 0.9, false, 0.0, 0.9},
      {"free never syncs", {0.1, 1.0, SyncMode::Free}, {SyncReset::External, 0.0, 100.0, 0.0}, 0.9, false, 0.0, 0.9},
      {"no reset kind", {0.1, 1.0, SyncMode::Hard}, {SyncReset::None, 0.0, 100.0, 0.0}, 0.9, false, 0.0, 0.9},
      // An external time a quarter into the sample; the rest runs at 480 Hz.
      {"external at 0.25",
       {0.5, 1.0, SyncMode::Hard},
       {SyncReset::External, 0.25, 100.0, 480.0},
       0.2,
       true,
       0.25,
       0.5 + 0.75 * 0.01},
      {"external time out of the sample",
       {0.5, 1.0, SyncMode::Hard},
       {SyncReset::External, 1.5, 100.0, 480.0},
       0.2,
       false,
       0.0,
       0.21},
      {"external NaN time",
       {0.5, 1.0, SyncMode::Hard},
       {SyncReset::External, kNaN, 100.0, 480.0},
       0.2,
       false,
       0.0,
       0.21},
      {"NaN target reads 0",
       {kNaN, 1.0, SyncMode::Hard},
       {SyncReset::External, 1.0, 100.0, 480.0},
       0.2,
       true,
       1.0,
       0.0},
      // Non-finite frequencies play 440 Hz, others stop at 0.45 x rate.
      {"NaN follower",
       {0.0, 1.0, SyncMode::Free},
       {SyncReset::Leader, 0.0, 100.0, kNaN},
       0.0,
       false,
       0.0,
       440.0 / kRate},
      {"fast follower", {0.0, 1.0, SyncMode::Free}, {SyncReset::Leader, 0.0, 100.0, 1e9}, 0.0, false, 0.0, 0.45},
  };
  for (const auto& c : cases) {
    // A fresh pair for each case keeps one case's phase or direction from reaching the next.
    SyncPhaseState s = pair_at(0.0, c.follower);
    const SyncStep step = SyncPhaseStep::advance(s, c.request, c.drive);
    EXPECT_EQ(step.synced, c.synced) << c.name;
    EXPECT_DOUBLE_EQ(step.sync_time, c.sync_time) << c.name;
    EXPECT_NEAR(step.follower_after, c.after, 1e-15) << c.name;
    // The stored phase must agree with the one reported in the step, as the next call continues
    // from the state. The comparison is not circular: a result just under 1 would fail where 0 is
    // expected.
    EXPECT_NEAR(phase_of(s.follower), c.after, 1e-15) << c.name;
    // Every case drives the leader at 100 Hz from 0, so its advance must be the same whatever the
    // reset kind, mode or pull.
    EXPECT_DOUBLE_EQ(step.leader_after, 100.0 / kRate) << c.name;
  }
}

TEST(SyncPhaseStep, ABackwardLeaderWrapsAtItsExactTime) {
  // A leader running down from 100 / 48000 at -400 Hz reaches 0 a quarter in.
  SyncPhaseState s = pair_at(0.0, 0.5);
  s.leader.hi = 100.0;
  const SyncStep step = SyncPhaseStep::advance(s, {0.0, 1.0, SyncMode::Hard}, {SyncReset::Leader, 0.0, -400.0, 480.0});
  ASSERT_TRUE(step.leader_wrapped);
  EXPECT_DOUBLE_EQ(step.leader_wrap_time, 0.25);
  // The follower keeps its own forward rate of 480 / 48000 = 0.01 turn per sample, even though the
  // leader that reset it runs backward.
  EXPECT_DOUBLE_EQ(step.follower_after, 0.75 * 0.01);
}

TEST(SyncPhaseState, StartPhasesAndRates) {
  const SyncPhaseState nan_rate = SyncPhaseState::at_rate(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(nan_rate.sample_rate, 48000.0f);
  EXPECT_EQ(nan_rate.leader.period, 48000.0);
  // Rates outside 8000 to 1536000 are brought to the nearer limit, while NaN falls back to 48000.
  EXPECT_EQ(SyncPhaseState::at_rate(100.0f).follower.period, 8000.0);
  EXPECT_EQ(SyncPhaseState::at_rate(1e7f).follower.period, 1536000.0);
  SyncPhaseState s = SyncPhaseState::at_rate(48000.0f);
  for (const auto& [start, phase] : {std::pair{-0.25, 0.75}, {1.0, 0.0}, {kNaN, 0.0}, {2.5, 0.5}}) {
    SyncPhaseState::set_phase(s.follower, start);
    // The position is split between hi and lo, so their sum is compared. A start of -0.25 wraps to
    // 0.75, which is 36000 units; a whole turn and NaN both give 0.
    EXPECT_EQ(s.follower.hi + s.follower.lo, phase * 48000.0) << start;
  }
}

}  // namespace
}  // namespace tambrelo::sync
