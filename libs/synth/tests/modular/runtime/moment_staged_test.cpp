// Moment20 wavetables through the staged path: a failing source's fault with
// its node and substep, the frame undone and retried by the instrument's
// staged render, and the staged frames allocating nothing.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/fp_state_guard.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/base/same_bits.hpp"
#include "tambrelo/synth/modular/modular_instrument.hpp"
#include "tambrelo/synth/modular/runtime/modular_runtime.hpp"
#include "voice_fixture.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;
using test::Built;
using test::by_default;
using test::ProgramBuilder;
using test::wire;

// A Moment20 wavetable at the voice pitch between its frames, through the
// output.
ModularProgram moment_patch(std::uint8_t rate_class) {
  ProgramBuilder b;
  NodeLaws laws;
  laws.source_law = SourceLaw::Moment20;
  b.node(3, K::Wavetable{WavetableId{0}})
      .inputs(NodeId{3}, {by_default(InputDefault::VoicePitch), {}, {}, {}, {}})
      .outputs(NodeId{3}, 0, 1)
      .laws(NodeId{3}, laws);
  b.value(NodeId{3}, 3, ParameterValue::binary32(0.7f)).value(NodeId{3}, 4, ParameterValue::binary32(0.6f));
  b.node(9, K::Output{}).inputs(NodeId{9}, {wire(0), wire(0)}).outputs(NodeId{9}, 1, 2);
  b.output_layout(OutputLayout{true, 0});
  b.wavetables({test::two_frame_wavetable().geometry.level_count});
  ModularProgram program = b.signals(3).oversampling(rate_class).build_program().value();
  program.wavetable_assets = {test::two_frame_wavetable()};
  return program;
}

TEST(MomentStaged, AFailingSourceFaultsWithItsNodeAndSubstep) {
  const Built set(moment_patch(1));
  ModularVoice v = set.voice();
  v.start(57, 0.0f, 0.8f);
  float left = 5.0f;
  float right = 5.0f;
  RenderWork work;
  StagedFrameResult result;
  {
    test::FpStateGuard round(test::FpOverride::RoundTowardZero);
    result = v.render_staged_frame(left, right, work);
  }
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().node, NodeId{3});
  EXPECT_EQ(result.error().lane, 0u);
  EXPECT_EQ(result.error().cause, (SourceRenderError{SourceRenderError::Phase{reconstruction::PhaseReconstructionError{
                                      reconstruction::PhaseReconstructionError::UnsupportedArithmetic{}}}}));
  EXPECT_EQ(left, 5.0f);
  EXPECT_EQ(right, 5.0f);
  EXPECT_EQ(work.counters[0], 1u);
  // The next frame, in the default state, plays.
  EXPECT_TRUE(v.render_staged_frame(left, right, work).has_value());
}

// In a binary64 epoch the failing node is the last one evaluated: a saw
// before it has written its tap, a saw after it has not.
TEST(MomentStaged, ABinary64EpochStopsAtTheFailingNode) {
  ProgramBuilder b(ControlPrecision::Binary64);
  NodeLaws laws;
  laws.parameter_law = ParameterLaw::Binary64;
  const InputSlot pitch = by_default(InputDefault::VoicePitch);
  b.node(1, K::Oscillator{Waveform::Saw}).inputs(NodeId{1}, {pitch, {}, {}, {}}).outputs(NodeId{1}, 0, 1);
  b.laws(NodeId{1}, laws);
  NodeLaws moment = laws;
  moment.source_law = SourceLaw::Moment20;
  b.node(2, K::Wavetable{WavetableId{0}})
      .inputs(NodeId{2}, {pitch, {}, {}, {}, {}})
      .outputs(NodeId{2}, 1, 1)
      .laws(NodeId{2}, moment);
  b.node(3, K::Oscillator{Waveform::Saw}).inputs(NodeId{3}, {pitch, {}, {}, wire(1)}).outputs(NodeId{3}, 2, 1);
  b.laws(NodeId{3}, laws);
  b.node(9, K::Output{}).inputs(NodeId{9}, {wire(0), wire(2)}).outputs(NodeId{9}, 3, 2).laws(NodeId{9}, laws);
  b.output_layout(OutputLayout{true, 0});
  b.wavetables({test::two_frame_wavetable().geometry.level_count});
  ModularProgram program = b.signals(5).build_program().value();
  program.wavetable_assets = {test::two_frame_wavetable()};
  const Built set(std::move(program));
  ModularVoice v = set.voice();
  v.start(57, 0.0f, 0.8f);
  ASSERT_NE(v.carrier, nullptr);
  RenderWork work;
  float left = 0.0f;
  float right = 0.0f;
  // One good frame sets every tap, then they are cleared to see who writes.
  ASSERT_TRUE(v.render_staged_frame(left, right, work).has_value());
  std::fill(v.carrier->signals.begin(), v.carrier->signals.end(), 9.0);
  const RenderWork before = work;
  StagedFrameResult result;
  {
    test::FpStateGuard ftz(test::FpOverride::FlushToZero);
    result = v.render_staged_frame(left, right, work);
  }
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().node, NodeId{2});
  EXPECT_EQ(result.error().lane, 0u);
  EXPECT_NE(v.carrier->signals[0], 9.0);  // the saw before it ran
  EXPECT_EQ(v.carrier->signals[2], 9.0);  // the saw after it did not
  // The work counted before the failure stays in the caller's record.
  EXPECT_EQ(work.counters[0], before.counters[0] + 1);
  EXPECT_GT(before.counters[0], 0u);
}

using Production = ModularInstrument<ModularRuntime>;

Production playing(const SharedBlock<ModularProgram>& patch) {
  Production instrument = build_modular_instrument<ModularRuntime>(48'000.0f, 4, patch);
  EXPECT_TRUE(instrument.reserve_staged_storage());
  instrument.note_on(57, 0.0f, 0.8f);
  instrument.note_on(64, 0.0f, 0.5f);
  return instrument;
}

// The instrument plays a Moment20 patch frame by frame. A frame refused
// under an off-default arithmetic state ends its block, which undoes it; the
// next block retries it, and the frames are those of a run never refused.
TEST(MomentStaged, TheInstrumentPlaysAndRetriesAFailedFrameBitForBit) {
  constexpr std::uint32_t kFrames = 64;
  for (const std::uint8_t rate_class : {0, 1}) {
    const SharedBlock<ModularProgram> patch = test::shared(moment_patch(rate_class));
    Production clean = playing(patch);
    clean.begin(clean.transport(), kFrames);
    for (std::uint32_t i = 0; i < kFrames; ++i) {
      ASSERT_TRUE(clean.attempt_frame().ok) << i;
      clean.accept_frame();
    }
    const StagedOutput a = clean.output();
    std::vector<float> want(a.left.begin(), a.left.end());
    clean.finish();

    Production retried = playing(patch);
    std::vector<float> got;
    std::uint32_t left_to_play = kFrames;
    bool refuse = true;
    while (left_to_play > 0) {
      retried.begin(retried.transport(), left_to_play);
      std::uint32_t played = 0;
      for (; played < left_to_play; ++played) {
        // Once per block, after its third frame, a refusal.
        if (refuse && played == 3) {
          StagedFrameAttempt refused;
          {
            test::FpStateGuard ftz(test::FpOverride::FlushToZero);
            refused = retried.attempt_frame();
          }
          ASSERT_FALSE(refused.ok);
          EXPECT_EQ(refused.fault.kind(), SourceRenderError::Kind::Phase);
          break;
        }
        ASSERT_TRUE(retried.attempt_frame().ok) << played;
        retried.accept_frame();
      }
      const StagedOutput out = retried.output();
      got.insert(got.end(), out.left.begin(), out.left.end());
      retried.finish();
      left_to_play -= played;
      refuse = left_to_play > 20;
    }
    ASSERT_EQ(got.size(), want.size());
    float loudest = 0.0f;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_TRUE(same_bits(got[i], want[i])) << int(rate_class) << " " << i;
      loudest = std::max(loudest, std::fabs(want[i]));
    }
    EXPECT_GT(loudest, 0.001f) << int(rate_class);
    // And as a staged block.
    Production block = playing(patch);
    std::vector<float> left(600, 0.0f), right(600, 0.0f);
    const StagedBlockResult result = block.render_staged_block(left, right);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.frames, 600u);
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(same_bits(left[i], want[i])) << i;
  }
}

TEST(MomentStaged, StagedFramesAndCopiesAllocateNothing) {
  const Built set(moment_patch(1));
  ModularVoice v = set.voice();
  ModularVoice twin = set.voice();
  v.start(60, 0.0f, 1.0f);
  RenderWork work;
  test::RealtimeGuard guard;
  for (int i = 0; i < 50; ++i) {
    float l = 0.0f;
    float r = 0.0f;
    ASSERT_TRUE(v.render_staged_frame(l, r, work).has_value());
    EXPECT_FALSE(twin.copy_state_from(v));
  }
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
  test::expect_same_state(v, twin);
}

}  // namespace
}  // namespace tambrelo
