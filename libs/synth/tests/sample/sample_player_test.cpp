#include "tambrelo/synth/sample/sample_player.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <vector>

#include "support/program_builder.hpp"
#include "tambrelo/synth/modular/nodes/sample_player_node.hpp"

namespace tambrelo {
namespace {

// 1000 frames at 48 kHz, played at 48 kHz: a rate of 1 steps one frame.
SamplePlayerState player(std::size_t frames = 1000, std::uint32_t sample_rate = 48000, double output_rate = 48000.0) {
  return {test::ramp_and_sine_sample(frames, 440.0, sample_rate).prepared, output_rate};
}

// The playheads of n samples, the first started by a gate edge.
std::vector<double> positions(SamplePlayerState& p, const SamplePlayerSettings& s, double rate, std::size_t n) {
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(p.render(s, rate, 0.0f, true, false).position);
  return out;
}

TEST(SamplePlayer, StartsAndAdvances) {
  struct Case {
    const char* name;
    SamplePlayerSettings settings;
    double rate;
    double output_rate;
    std::vector<double> expected;
  };
  SamplePlayerSettings reversed;
  reversed.note_start = 0.25f;
  SamplePlayerSettings crossed;  // end before start: the single frame 800
  crossed.region_start = 0.8f;
  crossed.region_end = 0.2f;
  SamplePlayerSettings nan_region;
  nan_region.region_start = std::nanf("");
  nan_region.region_end = std::nanf("");
  const Case cases[] = {
      {"speed 1 at equal rates", {}, 1.0, 48000.0, {0, 1, 2, 3}},
      {"output at 96 kHz", {}, 1.0, 96000.0, {0, 0.5, 1, 1.5}},
      {"output rate NaN plays at 48 kHz", {}, 1.0, std::nan(""), {0, 1, 2, 3}},
      {"negative speed from 75 % of the region", reversed, -1.0, 48000.0, {749.25, 748.25, 747.25}},
      {"crossed region plays frame 800", crossed, 1.0, 48000.0, {800, 801, 801}},
      {"NaN region is the whole sample", nan_region, 2.0, 48000.0, {0, 2, 4}},
      {"NaN rate holds the playhead", {}, std::nan(""), 48000.0, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SamplePlayerState p = player(1000, 48000, c.output_rate);
    EXPECT_EQ(positions(p, c.settings, c.rate, c.expected.size()), c.expected) << c.name;
  }
  // The one-frame region ends after its frame and stays silent.
  SamplePlayerState p = player();
  const SamplePlayerOutput first = p.render(crossed, 1.0, 0.0f, true, false);
  EXPECT_NEAR(first.left, 0.8f, 1e-3f);
  EXPECT_FALSE(first.ended);
  const SamplePlayerOutput second = p.render(crossed, 1.0, 0.0f, true, false);
  EXPECT_TRUE(second.ended);
  EXPECT_EQ(second.left, 0.0f);
}

TEST(SamplePlayer, IdleUntilStartedAndNoteEvents) {
  SamplePlayerState p = player();
  SamplePlayerSettings s;
  const SamplePlayerOutput idle = p.render(s, 1.0, 0.0f, false, false);
  EXPECT_EQ(idle.left, 0.0f);
  EXPECT_EQ(p.position, 0.0);

  struct Case {
    const char* name;
    bool restart_on_note;
    bool retrigger;  // else a new gate edge
    double after_event;
  };
  const Case cases[] = {
      {"gate edge restarts", true, false, 0.0},
      {"gate edge leaves a playing playhead", false, false, 11.0},
      {"retrigger restarts", false, true, 0.0},
  };
  for (const Case& c : cases) {
    SamplePlayerState q = player();
    s.restart_on_note = c.restart_on_note;
    for (int i = 0; i < 10; ++i) q.render(s, 1.0, 0.0f, true, false);
    q.render(s, 1.0, 0.0f, false, false);  // gate falls at 10
    const double at = q.render(s, 1.0, 0.0f, !c.retrigger, c.retrigger).position;
    EXPECT_EQ(at, c.after_event) << c.name;
  }
  // An ended one shot: a gate edge without restart leaves it silent, a
  // retrigger restarts it.
  SamplePlayerState q = player(100);
  s.restart_on_note = false;
  for (int i = 0; i < 101; ++i) q.render(s, 1.0, 0.0f, true, false);
  ASSERT_TRUE(q.ended);
  q.render(s, 1.0, 0.0f, false, false);
  EXPECT_TRUE(q.render(s, 1.0, 0.0f, true, false).ended);
  EXPECT_TRUE(q.ended);
  const SamplePlayerOutput again = q.render(s, 1.0, 0.0f, true, true);
  EXPECT_FALSE(again.ended);
  EXPECT_EQ(again.position, 0.0);
  // A posted note start counts as a gate edge.
  SamplePlayerState r = player();
  r.restart_request = true;
  EXPECT_TRUE(r.render({}, 1.0, 0.0f, false, false).position == 0.0 && r.started);
}

TEST(SamplePlayer, FreezeHoldsThePlayheadAndDisplacementStillReads) {
  SamplePlayerState p = player();
  SamplePlayerSettings s;
  for (int i = 0; i < 100; ++i) p.render(s, 1.0, 0.0f, true, false);
  s.freeze = true;
  const SamplePlayerOutput a = p.render(s, 1.0, 0.0f, true, false);
  const SamplePlayerOutput b = p.render(s, 1.0, 0.0f, true, false);
  EXPECT_EQ(a.position, 100.0);
  EXPECT_EQ(b.position, 100.0);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(a.left), std::bit_cast<std::uint32_t>(b.left));
  // A displacement of 0.1 reads 99.9 frames further on.
  const SamplePlayerOutput displaced = p.render(s, 1.0, 0.1f, true, false);
  EXPECT_EQ(displaced.position, 100.0);
  EXPECT_EQ(displaced.left, p.prepared->read(100.0 + 0.1f * 999.0, 1.0).left);
}

TEST(SamplePlayer, ForwardLoopCrossfadesItsSeam) {
  // A 1000 Hz sample played at 8 kHz at rate 8: one frame a sample, and an
  // overlap of 100 ms is 100 frames.
  for (const float cosine : {0.0f, 1.0f}) {
    SamplePlayerState p = player(1000, 1000, 8000.0);
    SamplePlayerSettings s;
    s.mode = PlaybackMode::Forward;
    s.overlap_ms = 100.0f;
    s.cosine_mix = cosine;
    SamplePlayerOutput out;
    for (int i = 0; i <= 950; ++i) out = p.render(s, 8.0, 0.0f, true, false);
    ASSERT_EQ(out.position, 950.0);
    const StereoFrame own = p.prepared->read(950.0, 1.0);
    const StereoFrame partner = p.prepared->read(50.0, 1.0);
    // w = 0.5 on both laws (the cosine's within a rounding).
    EXPECT_NEAR(out.left, 0.5 * own.left + 0.5 * static_cast<double>(partner.left), 1e-7) << cosine;
    EXPECT_NEAR(out.right, 0.5 * own.right + 0.5 * static_cast<double>(partner.right), 1e-7) << cosine;
    for (int i = 951; i <= 999; ++i) out = p.render(s, 8.0, 0.0f, true, false);
    ASSERT_EQ(out.position, 999.0);
    EXPECT_EQ(p.render(s, 8.0, 0.0f, true, false).position, 100.0) << cosine;
  }
  // Backward, the loop runs from end - overlap down to start, then wraps.
  SamplePlayerState p = player(1000, 1000, 8000.0);
  SamplePlayerSettings s;
  s.mode = PlaybackMode::Forward;
  s.overlap_ms = 100.0f;
  s.note_start = 1.0f;  // from the start of a backward note: frame 0
  EXPECT_EQ(p.render(s, -8.0, 0.0f, true, false).position, 0.0);
  EXPECT_EQ(p.render(s, -8.0, 0.0f, true, false).position, 899.0);
}

TEST(SamplePlayer, PingPongVisitsBothEnds) {
  SamplePlayerState p = player();
  SamplePlayerSettings s;
  s.mode = PlaybackMode::PingPong;
  s.region_end = 0.0055f;  // frames 0..4
  EXPECT_EQ(positions(p, s, 1.0, 10), (std::vector<double>{0, 1, 2, 3, 4, 3, 2, 1, 0, 1}));
  // Moving the region while going backward keeps going backward.
  SamplePlayerState q = player();
  for (int i = 0; i < 6; ++i) q.render(s, 1.0, 0.0f, true, false);  // at 2, phase 6, backward
  s.region_end = 0.0065f;                                           // frames 0..5
  EXPECT_EQ(positions(q, s, 1.0, 4), (std::vector<double>{2, 1, 0, 1}));
  // A one-frame region stays on its frame.
  SamplePlayerState one = player();
  s.region_start = 0.5f;
  s.region_end = 0.5f;
  EXPECT_EQ(positions(one, s, 3.0, 3), (std::vector<double>{500, 500, 500}));
}

TEST(SamplePlayerNode, SpeedFollowsPitchAndTapsStayInRange) {
  std::array<float, kSamplePlayerControls> controls{1, 0, 0, 1, 1, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1};
  std::array<float, kSamplePlayerInputs> inputs{880.0f, 0, 0, 0, 0, 1.0f, 0, 0, 1.0f, 0};
  std::array<float, kSamplePlayerTaps> taps{};
  SamplePlayerNode node(test::ramp_and_sine_sample(1000, 440.0), 48000.0);
  node.tick(inputs, controls, taps);
  node.tick(inputs, controls, taps);
  EXPECT_EQ(node.player.position, 4.0);  // two frames a sample at twice the root
  EXPECT_FLOAT_EQ(taps[2], 2.0f / 999.0f);
  EXPECT_NEAR(taps[0], 0.002f, 1e-3f);
  // One frame: the playhead tap is 0.
  SamplePlayerNode single(test::ramp_and_sine_sample(1, 440.0), 48000.0);
  single.tick(inputs, controls, taps);
  EXPECT_EQ(taps[2], 0.0f);
  single.tick(inputs, controls, taps);
  EXPECT_EQ(taps[3], 1.0f);  // ended
  struct ModeCase {
    float control;
    PlaybackMode mode;
  };
  for (const ModeCase& c : {ModeCase{0.9f, PlaybackMode::OneShot}, ModeCase{1.0f, PlaybackMode::Forward},
                            ModeCase{2.0f, PlaybackMode::PingPong}, ModeCase{300.0f, PlaybackMode::PingPong},
                            ModeCase{-1.0f, PlaybackMode::OneShot}, ModeCase{std::nanf(""), PlaybackMode::OneShot}}) {
    EXPECT_EQ(playback_mode(c.control), c.mode) << c.control;
  }
}

// A sample without frames never reaches a player from a program; made by hand
// it stops the first render.
TEST(SamplePlayerDeathTest, ASampleWithoutFramesStops) {
  auto empty = std::make_shared<const PreparedSample>(PreparedSample{
      SharedBlock<SampleSource>(std::make_shared<const SampleSource>()), {}, dsp::shared_sinc_table(), false});
  SamplePlayerState p(SharedBlock<PreparedSample>(std::move(empty)), 48000.0);
  EXPECT_DEATH(p.render({}, 1.0, 0.0f, true, false), "prepared sample has frames");
}

}  // namespace
}  // namespace tambrelo
