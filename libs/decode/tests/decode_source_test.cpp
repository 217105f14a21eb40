/*
 * Tests the two helpers through which decoded audio is consumed: next_audio_block, which steps a
 * source until there is something to report, and stereo_frame, which reduces one frame of a block
 * to a left and a right sample. The first test plays a script of decoder steps in order, so what
 * each call returns depends on how many steps the earlier calls used up. The second builds blocks
 * directly over local sample arrays, with no decoder behind them.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/scripted_decoder.hpp"
#include "tambrelo/decode/decode_source.hpp"

namespace tambrelo {
namespace {

using test::ScriptedStep;

TEST(NextAudioBlock, ResetsOnInterruptionsAndSkipsWhatCarriesNoFrames) {
  test::ScriptedFile file;
  file.steps = {ScriptedStep::of(DecodeStepKind::ResetRequired),
                ScriptedStep::of(DecodeStepKind::OtherTrack),
                ScriptedStep::ramp(48000, 2, 0, 0),  // an empty block
                ScriptedStep::ramp(48000, 2, 0, 16),
                ScriptedStep::of(DecodeStepKind::ReadError, "lost page"),
                ScriptedStep::of(DecodeStepKind::ResetRequired),
                ScriptedStep::of(DecodeStepKind::DecodeError, "bad")};
  test::ScriptedDecodeBackend backend;
  backend.add("f", file);
  auto source = backend.open("f");
  ASSERT_TRUE(source);

  // This one call uses up four steps: it resets, passes over the other track and the empty block,
  // then returns the 16 frames.
  DecodeStep step = next_audio_block(**source);
  ASSERT_EQ(step.kind, DecodeStepKind::Frames);
  EXPECT_EQ(step.block.frames, 16u);
  EXPECT_EQ(backend.resets(), 1u);

  step = next_audio_block(**source);
  EXPECT_EQ(step.kind, DecodeStepKind::ReadError);
  EXPECT_EQ(step.error, "lost page");

  // The error before it did not end the source: this call resets a second time and goes on to the
  // next step.
  step = next_audio_block(**source);
  EXPECT_EQ(step.kind, DecodeStepKind::DecodeError);
  EXPECT_EQ(step.error, "bad");
  EXPECT_EQ(backend.resets(), 2u);

  // A script that has run out reads as the end of the stream.
  EXPECT_EQ(next_audio_block(**source).kind, DecodeStepKind::EndOfStream);
}

TEST(StereoFrame, MonoFillsBothSidesAndNonFiniteReadsZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float left[] = {0.25f, nan, -inf};
  const float right[] = {-0.5f, 0.75f, nan};
  const float* stereo[] = {left, right};
  const float* mono[] = {left};
  const float* surround[] = {left, right, left};

  DecodedBlock s{48000, 2, 3, stereo};
  EXPECT_EQ(stereo_frame(s, 0), (StereoFrame{0.25f, -0.5f}));
  EXPECT_EQ(stereo_frame(s, 1), (StereoFrame{0.0f, 0.75f}));
  EXPECT_EQ(stereo_frame(s, 2), (StereoFrame{0.0f, 0.0f}));

  DecodedBlock m{48000, 1, 3, mono};
  EXPECT_EQ(stereo_frame(m, 0), (StereoFrame{0.25f, 0.25f}));
  EXPECT_EQ(stereo_frame(m, 1), (StereoFrame{0.0f, 0.0f}));

  // Channels past the second are ignored, not mixed in: the third here repeats the left one, yet
  // both sides stay as in the stereo case.
  DecodedBlock x{48000, 3, 3, surround};
  EXPECT_EQ(stereo_frame(x, 0), (StereoFrame{0.25f, -0.5f}));
}

}  // namespace
}  // namespace tambrelo
