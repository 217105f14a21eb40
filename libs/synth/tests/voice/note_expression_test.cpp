/*
 * Checks how note expression keeps four values in layers of smoothers and adds them into one
 * signal per lane. Values arrive by three routes: set_channel brings the channel's raw values,
 * start the note's opening values, and apply the changes made while it sounds. The flags started
 * and note_active decide which layers signal adds to the channel lanes. The tests plant smoother
 * states by hand, make a call and read current and target, because a snap moves both while a glide
 * moves the target alone.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tambrelo/synth/voice/note_expression.hpp"

namespace tambrelo {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// A lane whose current and target differ, so a snap or a new target shows.
void unsettle(Smoother& lane, double current, double target) {
  // The jump has to come first: it moves the target along with the current value, so in the other
  // order the wanted target would be lost.
  lane.jump_to(current);
  lane.set_target(target);
}

TEST(NoteExpression, ApplyMarksTheNoteActive) {
  // Zeros with a jump leave the note inactive, but the same zeros given as targets mark it active.
  struct Case {
    NoteExpression::Values values;
    bool jump, active;
  } cases[] = {
      {{0.0f, 0.0f, 0.0f, 0.0f}, true, false},
      {{0.0f, 0.0f, 0.0f, 0.0f}, false, true},
      {{0.0f, 0.0f, 0.5f, 0.0f}, true, true},
      {{kNan, 0.0f, 0.0f, 0.0f}, true, true},  // NaN counts as non-zero
  };
  for (const Case& c : cases) {
    NoteExpression e;
    // Starts from the opposite flag, so a call that leaves the flag alone fails in both
    // directions.
    e.note_active = !c.active;
    e.apply(c.values, c.jump);
    EXPECT_EQ(e.note_active, c.active) << c.jump;
  }
}

TEST(NoteExpression, ApplyJumpsOrSetsTargetsOfFiniteValues) {
  NoteExpression e;
  unsettle(e.note_offset[0], 0.25, 0.25);
  // The -2 in lane 2 is stored whole: apply does not clamp, the 0..1 range is put on later by
  // signal.
  e.apply({kNan, 0.5f, -2.0f, 0.0f}, true);
  EXPECT_EQ(e.note_offset[0].current(), 0.25) << "NaN lanes are left alone";
  EXPECT_EQ(e.note_offset[1].current(), 0.5);
  EXPECT_EQ(e.note_offset[1].target(), 0.5);
  EXPECT_EQ(e.note_offset[2].current(), -2.0);
  // Now lane 1 gets the NaN and keeps its 0.5, while lane 2 stays at -2 and only its target moves
  // to 3.
  e.apply({1.0f, kNan, 3.0f, 0.0f}, false);
  EXPECT_EQ(e.note_offset[0].current(), 0.25);
  EXPECT_EQ(e.note_offset[0].target(), 1.0);
  EXPECT_EQ(e.note_offset[1].target(), 0.5);
  EXPECT_EQ(e.note_offset[2].current(), -2.0);
  EXPECT_EQ(e.note_offset[2].target(), 3.0);
}

TEST(NoteExpression, SetChannelStoresRawValuesAndTargetsFiniteOnes) {
  NoteExpression e;
  unsettle(e.lanes[1], 0.1, 0.1);
  e.set_channel({2.0f, kNan, 0.5f, 0.25f});
  EXPECT_EQ(e.channel[0], 2.0f);
  // The raw store keeps even a NaN, and NaN equals nothing, itself included, so an equality check
  // could not pass here.
  EXPECT_TRUE(std::isnan(e.channel[1]));
  EXPECT_EQ(e.channel_smoothed[0].target(), 2.0f);
  EXPECT_EQ(e.channel_smoothed[0].current(), 0.0f) << "a target, not a snap";
  EXPECT_EQ(e.lanes[0].target(), 2.0);
  EXPECT_EQ(e.lanes[0].current(), 0.0);
  EXPECT_EQ(e.lanes[1].target(), 0.1) << "a non-finite lane keeps its target";
  EXPECT_EQ(e.lanes[3].target(), 0.25);
}

TEST(NoteExpression, ResetClearsNoteLanesAndSnapsTheChannel) {
  for (bool keep_channel : {false, true}) {
    NoteExpression e;
    e.note_active = e.started = true;
    unsettle(e.note_offset[2], 0.5, 0.7);
    unsettle(e.note_start[1], -1.0, -1.0);
    // The finite values become targets only, so the currents are still 0 when reset runs. That 0
    // is how the branches below tell a kept lane from a snapped one.
    e.set_channel({1.5f, kNan, 0.5f, 0.0f});
    unsettle(e.lanes[1], 0.3, 0.4);
    e.reset(keep_channel);
    EXPECT_FALSE(e.note_active);
    EXPECT_FALSE(e.started);
    EXPECT_EQ(e.note_offset[2].current(), 0.0);
    EXPECT_EQ(e.note_offset[2].target(), 0.0);
    EXPECT_EQ(e.note_start[1].current(), 0.0);
    EXPECT_EQ(e.lanes[1].current(), 0.3) << "the non-finite channel lane is not touched";
    if (keep_channel) {
      EXPECT_EQ(e.lanes[0].current(), 0.0);
      EXPECT_EQ(e.channel_smoothed[0].current(), 0.0f);
    } else {
      EXPECT_EQ(e.lanes[0].current(), 1.5);
      EXPECT_EQ(e.lanes[0].target(), 1.5);
      EXPECT_EQ(e.channel_smoothed[0].current(), 1.5f);
      EXPECT_EQ(e.lanes[2].current(), 0.5);
    }
  }
}

TEST(NoteExpression, StartWithoutValuesResetsKeepingTheChannelWhenLegato) {
  for (bool legato : {false, true}) {
    NoteExpression e;
    e.started = true;
    e.set_channel({1.0f, 0.0f, 0.0f, 0.0f});
    unsettle(e.note_offset[0], 0.5, 0.5);
    // With no values, start behaves like reset(legato): flag and note lanes are cleared, and the
    // channel lane stays at 0 when legato or snaps to 1 when not.
    e.start(legato, std::nullopt);
    EXPECT_FALSE(e.started);
    EXPECT_EQ(e.note_offset[0].current(), 0.0);
    EXPECT_EQ(e.lanes[0].current(), legato ? 0.0 : 1.0);
  }
}

TEST(NoteExpression, StartSnapsOrGlidesTheLanes) {
  // Not legato: the channel lanes snap to the raw values.
  NoteExpression fresh;
  fresh.set_channel({2.0f, kNan, 0.0f, 0.0f});
  // Planted to show that a start without legato does not fall back on the smoothed value: lane 1
  // has no finite raw value and must stay at 0, not go to 0.3.
  fresh.channel_smoothed[1].jump_to(0.3f);
  fresh.note_active = true;
  fresh.start(false, NoteExpression::Values{0.5f, kNan, 0.0f, 0.0f});
  EXPECT_FALSE(fresh.note_active);
  EXPECT_TRUE(fresh.started);
  EXPECT_EQ(fresh.lanes[0].current(), 2.0);
  EXPECT_EQ(fresh.channel_smoothed[0].current(), 2.0f);
  EXPECT_EQ(fresh.lanes[1].current(), 0.0) << "a NaN channel value seeds nothing";
  EXPECT_EQ(fresh.note_start[0].current(), 0.5);
  EXPECT_EQ(fresh.note_start[0].target(), 0.5);
  EXPECT_EQ(fresh.note_start[1].current(), 0.0);

  // Legato on a voice not yet started: each lane glides from the smoothed
  // channel value to the raw one.
  NoteExpression legato;
  legato.set_channel({2.0f, kNan, 0.0f, 0.0f});
  legato.channel_smoothed[0].jump_to(1.0f);
  legato.channel_smoothed[1].jump_to(0.3f);
  legato.start(true, NoteExpression::Values{});
  EXPECT_EQ(legato.lanes[0].current(), 1.0);
  EXPECT_EQ(legato.lanes[0].target(), 2.0);
  // The tolerance covers the widening from float: 0.3f is about 0.300000012 as a double, some
  // 1.2e-8 away from 0.3.
  EXPECT_NEAR(legato.lanes[1].current(), 0.3, 1e-7);
  EXPECT_NEAR(legato.lanes[1].target(), 0.3, 1e-7) << "no raw value to glide to";

  // Once started, or with the voice's own flag, a legato start re-seeds nothing.
  for (int which = 0; which < 2; ++which) {
    NoteExpression held;
    (which == 0 ? held.started : held.keep_lanes) = true;
    held.set_channel({2.0f, 0.0f, 0.0f, 0.0f});
    held.channel_smoothed[0].jump_to(1.0f);
    held.start(true, NoteExpression::Values{});
    // A re-seed would have put the lane at the smoothed 1.0. The target of 2 was already there
    // from set_channel.
    EXPECT_EQ(held.lanes[0].current(), 0.0) << which;
    EXPECT_EQ(held.lanes[0].target(), 2.0) << which;
  }
}

}  // namespace
}  // namespace tambrelo

namespace tambrelo {
namespace {

TEST(NoteExpression, NewSmoothsEveryLayerOverFiveMs) {
  const NoteExpression e(48000.0);
  // 48000 * 0.005 is 240 samples, so k is 1 - e^(-1/240), about 0.00416 per sample.
  const double k = 1.0 - std::exp(-1.0 / (48000.0 * 0.005));
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(e.lanes[i].coefficient(), k);
    EXPECT_EQ(e.note_start[i].coefficient(), k);
    EXPECT_EQ(e.note_offset[i].coefficient(), k);
    // The channel smoother works in float, so the expected value is computed in float throughout;
    // a double result rounded at the end could differ in the last bit.
    EXPECT_EQ(e.channel_smoothed[i].coefficient(), 1.0f - std::exp(-1.0f / (48000.0f * 0.005f)));
    EXPECT_EQ(e.lanes[i].current(), 0.0);
  }
  EXPECT_FALSE(e.started);
  EXPECT_FALSE(e.note_active);
  const NoteExpression tiny(1e-30);
  EXPECT_EQ(tiny.lanes[0].coefficient(), 1.0 - std::exp(-1.0 / 0.005)) << "the rate counts as at least 1";
}

TEST(NoteExpression, SignalSumsTheLayersInUse) {
  NoteExpression e(48000.0);
  for (std::size_t i = 0; i < 4; ++i) {
    // Jumping puts current and target together, so the steps taken inside signal move nothing. The
    // three values are binary fractions, which makes their sums exact.
    e.lanes[i].jump_to(0.5);
    e.note_start[i].jump_to(0.25);
    e.note_offset[i].jump_to(0.125);
  }
  EXPECT_EQ(e.signal(0), 0.5) << "only the first layer";
  e.started = true;
  EXPECT_EQ(e.signal(0), 0.75);
  e.note_active = true;
  EXPECT_EQ(e.signal(0), 0.875);
  EXPECT_EQ(e.signal(2), 0.875);
  // Lanes 1..3 clamp to 0..1; lane 0, a bend in semitones, does not.
  e.note_offset[1].jump_to(5.0);
  e.note_offset[0].jump_to(-40.0);
  // 0.5 + 0.25 + 5 is 5.75, clamped to 1.
  EXPECT_EQ(e.signal(1), 1.0);
  EXPECT_EQ(e.signal(0), -39.25);
  // The three-term sum keeps what a plain sum rounds away.
  e.lanes[3].jump_to(1e16);
  // In double, 1e16 + 1 rounds back to 1e16, so adding from left to right would end at 0 instead
  // of 1.
  e.note_start[3].jump_to(1.0);
  e.note_offset[3].jump_to(-1e16);
  EXPECT_EQ(e.signal(3), 1.0);
  // Each layer steps toward its target by its own smoother.
  NoteExpression moving(48000.0);
  moving.lanes[1].set_target(1.0);
  const double k = moving.lanes[1].coefficient();
  // signal steps first and then reads: from 0 toward 1 the first call gives k, and the second adds
  // k of the remaining 1 - k.
  EXPECT_EQ(moving.signal(1), k);
  EXPECT_EQ(moving.signal(1), k + k * (1.0 - k));
}

}  // namespace
}  // namespace tambrelo
