#include "tambrelo/synth/modular/graph_return.hpp"

#include <array>
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

namespace tambrelo {
namespace {

SharedBlock<HostReturnPlan> plan_block(const HostReturnPlan& plan) {
  return SharedBlock<HostReturnPlan>(std::make_shared<const HostReturnPlan>(plan));
}

const HostReturnPlan& built_plan() {
  static const HostReturnPlan plan = build_host_return_plan();
  return plan;
}

OutputLayout shared_layout(std::size_t delay = 0) { return OutputLayout{true, delay}; }

// Frame n's four sub-samples of a slow sine (scaled).
std::array<float, 4> frame(int n, float scale = 1.0f) {
  std::array<float, 4> f{};
  for (int i = 0; i < 4; ++i) f[i] = scale * std::sin(0.013f * static_cast<float>(4 * n + i) + 0.2f);
  return f;
}

TEST(GraphReturn, IndexZeroPassesTheSubSampleTimesGainAndLevel) {
  const auto block = plan_block(built_plan());
  GraphReturn shared(0, &block, shared_layout());
  EXPECT_EQ(shared.latency(), 0u);
  EXPECT_EQ(shared.sub_samples(), 1u);
  const std::array<float, 1> l{0.5f};
  const std::array<float, 1> r{-0.25f};
  const StereoFrame out = shared.sample(l, r, 0.5f, 3.0f);
  EXPECT_EQ(out.left, 0.75f);
  EXPECT_EQ(out.right, -0.375f);

  GraphReturn legacy(0, nullptr, OutputLayout{});
  EXPECT_FALSE(legacy.shared_kernel());
  const StereoFrame again = legacy.sample(l, r, 0.5f, 3.0f);
  EXPECT_EQ(again.left, 0.75f);
  EXPECT_EQ(again.right, -0.375f);
}

TEST(GraphReturn, LatencyFollowsTheLastNonZeroTaps) {
  HostReturnPlan trimmed = built_plan();
  for (std::size_t j = 75; j < 79; ++j) trimmed.values[kHalfbandTaps + j] = 0.0;
  EXPECT_EQ(return_latency(trimmed, 1), 74u);
  const auto block = plan_block(trimmed);
  EXPECT_EQ(GraphReturn(1, &block, shared_layout()).latency(), 74u);
  // The built plan: every FIR tap and the half-band's last coefficient are
  // non-zero.
  EXPECT_EQ(return_latency(built_plan(), 0), 0u);
  EXPECT_EQ(return_latency(built_plan(), 1), 78u);
  EXPECT_EQ(return_latency(built_plan(), 2), 2 * 78u + 46u);
  HostReturnPlan silent_half = built_plan();
  for (std::size_t j = 12; j < 24; ++j) silent_half.values[j] = 0.0;
  EXPECT_EQ(return_latency(silent_half, 2), 2 * 78u + 23u);
  HostReturnPlan no_fir{};
  EXPECT_EQ(return_latency(no_fir, 1), 0u);
  // The hold: gain delay plus latency, in frames.
  const auto built = plan_block(built_plan());
  EXPECT_EQ(GraphReturn(2, &built, shared_layout(6)).silence_hold(), (6u + 202u) >> 2);
}

TEST(GraphReturn, EqualChannelsRunOneDecimatorUntilTheyDiffer) {
  for (const std::uint8_t index : {1, 2}) {
    const auto block = plan_block(built_plan());
    GraphReturn linked(index, &block, shared_layout(3));
    GraphReturn right_alone(index, &block, shared_layout(3));  // the right channel from the start
    const std::size_t n = linked.sub_samples();
    for (int t = 0; t < 400; ++t) {
      const auto l = frame(t);
      const auto r = t < 150 ? l : frame(t, 0.5f);
      const StereoFrame a = linked.sample(std::span(l).first(n), std::span(r).first(n), 0.8f, 0.9f);
      const StereoFrame b = right_alone.sample(std::span(r).first(n), std::span(r).first(n), 0.8f, 0.9f);
      if (t < 150) {
        ASSERT_EQ(a.left, a.right);
        ASSERT_TRUE(linked.mono());
        // The right decimator has not run: its history is still zero.
        const ReturnDecimatorState& right = *linked.decimator(1);
        ASSERT_EQ(right.fir_position, 0u);
      }
      ASSERT_EQ(a.right, b.left) << "frame " << t;
    }
    EXPECT_FALSE(linked.mono());
  }
}

TEST(GraphReturn, SilenceCounterDrainsOverTheHold) {
  const auto block = plan_block(built_plan());
  GraphReturn g(1, &block, shared_layout(4));
  const std::uint64_t hold = g.silence_hold();
  ASSERT_EQ(hold, (4u + 78u) >> 1);
  const auto f = frame(0);
  const auto sub = std::span(f).first(2);
  g.sample(sub, sub, 1.0f, 1.0f);
  EXPECT_EQ(g.silence_counter(), hold);
  for (std::uint64_t i = 1; i < hold; ++i) g.sample(sub, sub, 0.0f, 1.0f);
  EXPECT_EQ(g.silence_counter(), 1u) << "gain 0 for fewer samples than the hold: not yet silent";
  g.sample(sub, sub, 0.0f, 1.0f);
  EXPECT_EQ(g.silence_counter(), 0u);
  g.sample(sub, sub, 0.0f, 1.0f);
  EXPECT_EQ(g.silence_counter(), 0u);
  g.sample(sub, sub, std::nanf(""), 1.0f);
  EXPECT_EQ(g.silence_counter(), hold) << "a NaN gain counts as sounding";
}

TEST(GraphReturn, GainDelayAndCheckpoint) {
  const auto block = plan_block(built_plan());
  GraphReturn g(0, &block, shared_layout(2));
  const std::array<float, 1> one{1.0f};
  EXPECT_EQ(g.sample(one, one, 0.5f, 1.0f).left, 0.0f) << "the ring starts at 0";
  EXPECT_EQ(g.sample(one, one, 0.25f, 1.0f).left, 0.0f);
  EXPECT_EQ(g.sample(one, one, 1.0f, 1.0f).left, 0.5f) << "two samples late";
  GraphReturn twin(0, &block, shared_layout(2));
  twin.copy_checkpoint(g);
  for (int i = 0; i < 4; ++i) {
    const float gain = 0.1f * static_cast<float>(i);
    EXPECT_EQ(twin.sample(one, one, gain, 1.0f), g.sample(one, one, gain, 1.0f));
  }
  EXPECT_EQ(block.use_count(), 5u) << "two handles per return stage";
}

TEST(GraphReturnDeathTest, FormsMustAgree) {
  const auto block = plan_block(built_plan());
  EXPECT_DEATH(GraphReturn(1, &block, OutputLayout{false, 0}), "resources and output layout share one program");
  EXPECT_DEATH(GraphReturn(1, nullptr, shared_layout()), "resources and output layout share one program");
  GraphReturn shared(1, &block, shared_layout());
  const GraphReturn legacy(1, nullptr, OutputLayout{});
  EXPECT_DEATH(shared.copy_checkpoint(legacy), "same program and resources bind return law");
  const GraphReturn longer(1, &block, shared_layout(5));
  EXPECT_DEATH(shared.copy_checkpoint(longer), "same program and resources bind return law");
}

}  // namespace
}  // namespace tambrelo
