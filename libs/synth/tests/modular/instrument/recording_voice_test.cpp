// The recording voice stands in for real voices in the instrument's tests; a
// fault here would pass or fail those tests for the wrong reason.

#include <array>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "support/recording_runtime.hpp"

namespace tambrelo {
namespace {

using test::RecordingVoice;
using Call = RecordingVoice::Call;

// Blocks add the velocity over each buffer's own length while the gate is
// open; a released voice still sounds and renders, adding nothing.
TEST(RecordingVoice, AddsItsVelocityWhileGated) {
  RecordingVoice v;
  v.start(60, 0.0f, 0.25f);
  std::array<float, 4> left{1.0f, 1.0f, 1.0f, 1.0f};
  std::array<float, 3> right{};
  EXPECT_FALSE(v.rendered_since_start());
  v.render(left, right);
  EXPECT_EQ(left, (std::array<float, 4>{1.25f, 1.25f, 1.25f, 1.25f}));
  EXPECT_EQ(right, (std::array<float, 3>{0.25f, 0.25f, 0.25f}));
  EXPECT_TRUE(v.rendered_since_start());
  EXPECT_EQ(v.frames, 3u);
  EXPECT_EQ(v.entries().back().frames, 3u);

  v.release();
  v.render(left, right);
  EXPECT_EQ(right[0], 0.25f);
  float l = 5.0f;
  float r = 5.0f;
  RenderWork work;
  const auto released = v.render_staged_frame(l, r, work);
  ASSERT_TRUE(released);
  EXPECT_EQ(released->rendered, 1);
  EXPECT_EQ(l, 0.0f);  // stored, not added
  v.fall_silent();
  l = 5.0f;
  const auto silent = v.render_staged_frame(l, r, work);
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->rendered, 0);
  EXPECT_EQ(l, 5.0f);
}

// Frame k of the note fails as often as told, moving the voice on as a real
// one that failed part-way; the twin copy brings the frame back and leaves the
// fault where it was, so a retry from the restored state renders.
TEST(RecordingVoice, FailsOnItsFrameAndRetriesFromATwin) {
  RecordingVoice live;
  RecordingVoice twin;
  live.start(64, 0.0f, 0.5f);
  live.fault = RecordingVoice::Fault{2, SourceRenderError{SourceRenderError::NonfiniteSample{}}, 1, NodeId{9}, 3};
  live.work_per_frame.counters[0] = 1;
  RenderWork work;
  float l = 0.0f;
  float r = 0.0f;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(live.render_staged_frame(l, r, work));
  EXPECT_EQ(l, 0.5f);
  EXPECT_EQ(work.counters[0], 2u);

  ASSERT_TRUE(state_copied(twin, live));
  const auto failed = live.render_staged_frame(l, r, work);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            (InstrumentRenderFault{std::nullopt, NodeId{9}, 3u, {SourceRenderError::NonfiniteSample{}}}));
  EXPECT_EQ(live.frames, 3u);
  EXPECT_EQ(work.counters[0], 2u);  // a failed frame counts no work

  ASSERT_TRUE(state_copied(live, twin));
  EXPECT_EQ(live.frames, 2u);
  ASSERT_TRUE(live.fault.has_value());
  EXPECT_EQ(live.fault->times, 0u);
  const auto retried = live.render_staged_frame(l, r, work);
  ASSERT_TRUE(retried);
  EXPECT_EQ(l, 0.5f);
  EXPECT_EQ(twin.count(Call::StagedFrame), 0u);  // the log stays with its voice
  EXPECT_EQ(live.count(Call::StagedFrame), 4u);
  EXPECT_EQ(live.count(Call::CopyState), 1u);
}

// Without a cause the frame comes out not finite, once.
TEST(RecordingVoice, NonfiniteFrameWhenNoCause) {
  RecordingVoice v;
  v.start(64, 0.0f, 0.5f);
  v.fault = RecordingVoice::Fault{0, std::nullopt, 1, NodeId{}, 0};
  RenderWork work;
  float l = 0.0f;
  float r = 0.0f;
  ASSERT_TRUE(v.render_staged_frame(l, r, work));
  EXPECT_TRUE(std::isnan(l) && std::isnan(r));
  v.start(64, 0.0f, 0.5f);  // frame 0 again, the fault spent
  ASSERT_TRUE(v.render_staged_frame(l, r, work));
  EXPECT_EQ(l, 0.5f);
}

// The probe reads back the last write in its precision; the note counter and
// the rendered flag follow starts; refusal 5 is the voice's to give.
TEST(RecordingVoice, ProbeAnswersFromWrites) {
  RecordingVoice v;
  v.set_parameter(2, 5, ParameterValue::binary32(0.5f));
  v.set_parameter(2, 5, ParameterValue::binary64(0.1));
  v.set_parameter(3, 1, ParameterValue::binary32(-2.0f));
  v.modulation = 0.25;
  const SmoothedParameter wide = v.smoothed_value(2, 5);
  EXPECT_EQ(wide.value, 0.1);
  EXPECT_EQ(wide.value32, 0.1f);
  EXPECT_EQ(wide.has_value32, 0);
  EXPECT_EQ(v.smoothed_value(3, 1).has_value32, 1);
  EXPECT_EQ(v.probe_value(3, 1), -1.75);
  EXPECT_EQ(v.probe_value(4, 0), 0.25);  // never written
  v.observable = false;
  EXPECT_EQ(v.probe_value(3, 1), std::nullopt);
  EXPECT_EQ(v.count(Call::Probe), 3u);
  EXPECT_EQ(v.count(Call::SetParameter), 3u);

  EXPECT_EQ(v.note_counter(), 0u);
  v.start(60, 0.0f, 0.5f);
  v.start_mono_note(MonoNote{MonoNoteTag::Key, {}, 0.0f, 0.9f, 62}, kMonoStartLegato | kMonoStartKeepVelocity);
  EXPECT_EQ(v.note_counter(), 2u);
  EXPECT_EQ(v.velocity, 0.5f);  // kept by the legato start
  EXPECT_EQ(v.key, 62);
}

// Counts stay exact past the log's capacity; the log keeps the first calls.
TEST(RecordingVoice, CountsPastTheLog) {
  RecordingVoice v;
  for (std::size_t i = 0; i < RecordingVoice::kLogCapacity + 10; ++i) v.release();
  v.reset();
  EXPECT_EQ(v.count(Call::Release), RecordingVoice::kLogCapacity + 10);
  EXPECT_EQ(v.count(Call::Reset), 1u);
  EXPECT_EQ(v.entries().size(), RecordingVoice::kLogCapacity);
  EXPECT_EQ(v.calls, RecordingVoice::kLogCapacity + 11);
}

}  // namespace
}  // namespace tambrelo
