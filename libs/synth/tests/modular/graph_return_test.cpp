/*
 * Checks the stage that turns a graph's oversampled stereo output into one frame per sample: 1, 2
 * or 4 sub-samples per channel at index 0, 1 or 2 are decimated, then scaled by gain and level. A
 * GraphReturn has two forms, a shared one that reads filter taps from a HostReturnPlan block and a
 * legacy one built with a null block and a default OutputLayout. Plain convolutions and separate
 * Oversampler objects serve as references. Other tests follow the state kept between calls: filter
 * histories, the gain delay, the silence counter and the link that lets equal channels share one
 * decimator.
 */
#include "tambrelo/synth/modular/graph_return.hpp"

#include <array>
#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace tambrelo {
namespace {

// Copies the plan into its own block, so a test can alter a local plan first and the stage still
// holds an unchanging one.
SharedBlock<HostReturnPlan> plan_block(const HostReturnPlan& plan) {
  return SharedBlock<HostReturnPlan>(std::make_shared<const HostReturnPlan>(plan));
}

// Built once on first use and then shared by the tests, which copy it before changing any tap.
const HostReturnPlan& built_plan() {
  static const HostReturnPlan plan = build_host_return_plan();
  return plan;
}

// The delay is the gain delay counted in sub-samples, not frames, as the hold calculations below
// show. The true flag marks the shared form and must go with a non-null block.
OutputLayout shared_layout(std::size_t delay = 0) { return OutputLayout{true, delay}; }

// Frame n's four sub-samples of a slow sine (scaled).
std::array<float, 4> frame(int n, float scale = 1.0f) {
  // Successive frames join into one continuous sine, since frame n covers points 4n to 4n + 3. The
  // 0.2 phase keeps the very first point away from zero.
  std::array<float, 4> f{};
  for (int i = 0; i < 4; ++i) f[i] = scale * std::sin(0.013f * static_cast<float>(4 * n + i) + 0.2f);
  return f;
}

// The gain and level product is 1.5, so 0.5 becomes 0.75 and -0.25 becomes -0.375. These values
// are exact in binary32, which allows equality checks on both forms.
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

// The decimators' responses worked out from the plan's values alone, as plain
// convolutions over the whole input with no rings: the FIR's 79 taps, and the
// half-band's 47 (K[j] at delay 2j, 0.5 at the centre 23, the other odd
// delays 0). Each stage keeps every second output, the newer of each pair.
std::span<const double> fir_of(const HostReturnPlan& plan) { return std::span(plan.values).subspan(kHalfbandTaps); }

std::vector<double> halfband_of(const HostReturnPlan& plan) {
  std::vector<double> taps(47, 0.0);
  for (std::size_t j = 0; j < kHalfbandTaps; ++j) taps[2 * j] = plan.values[j];
  taps[23] = 0.5;
  return taps;
}

std::vector<double> convolved_and_halved(const std::vector<double>& x, std::span<const double> taps) {
  std::vector<double> y(x.size() / 2, 0.0);
  for (std::size_t t = 0; t < y.size(); ++t) {
    const std::size_t n = 2 * t + 1;
    // Input before the start counts as zero, matching a decimator whose history is still clear.
    // The first output is taps[0] * x[1] + taps[1] * x[0].
    for (std::size_t j = 0; j < taps.size() && j <= n; ++j) y[t] += taps[j] * x[n - j];
  }
  return y;
}

std::vector<double> reference_decimation(const HostReturnPlan& plan, std::uint8_t mode, const std::vector<double>& x) {
  const std::vector<double> halfband = halfband_of(plan);
  // At mode 2 the half-band runs first, taking four sub-samples to two, and the FIR then takes two
  // to one. At mode 1 the FIR works on the input directly.
  return convolved_and_halved(mode == 2 ? convolved_and_halved(x, halfband) : x, fir_of(plan));
}

// Runs the real decimator from a cleared state, 2^mode sub-samples per call, and collects one
// output per call. Trailing input that does not fill a whole group is left out.
std::vector<double> decimated(const HostReturnPlan& plan, std::uint8_t mode, const std::vector<double>& x) {
  ReturnDecimatorState state{{}, 0, {}, 0, plan_block(plan), mode};
  const std::size_t n = std::size_t{1} << mode;
  std::vector<double> out;
  for (std::size_t i = 0; i + n <= x.size(); i += n) {
    out.push_back(decimate_output(state, plan, mode, std::span(x).subspan(i, n)));
  }
  return out;
}

TEST(GraphReturn, AnImpulseAtIndexOneReadsTheFirTapsAtTheDecimatedPhase) {
  const HostReturnPlan& plan = built_plan();
  const std::span<const double> fir = fir_of(plan);
  for (const std::size_t at : {0u, 1u}) {
    // 96 sub-samples give 48 outputs and delays up to 95, past the last tap at 78, so the end of
    // the response is checked to be zero too. An impulse at 0 meets the odd taps and one at 1 the
    // even taps; together they read the whole filter.
    std::vector<double> x(2 * 48, 0.0);
    x[at] = 1.0;
    const std::vector<double> y = decimated(plan, 1, x);
    for (std::size_t t = 0; t < y.size(); ++t) {
      // Output t ends on sub-sample 2t + 1, so it meets the impulse at delay 2t + 1 - at.
      const std::size_t delay = 2 * t + 1 - at;
      ASSERT_EQ(y[t], delay < fir.size() ? fir[delay] : 0.0) << "impulse at " << at << ", output " << t;
    }
  }
}

TEST(GraphReturn, DecimationMatchesThePlainConvolution) {
  const HostReturnPlan& plan = built_plan();
  std::mt19937 random(122);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (const std::uint8_t mode : {1, 2}) {
    // Impulses at each sub-sample phase, then a random signal.
    std::vector<std::vector<double>> inputs;
    for (std::size_t at = 0; at < (std::size_t{1} << mode); ++at) {
      // The lengths are multiples of four, so both modes consume the input completely. 320
      // sub-samples also outlast the 202 of delay that the two filters have at mode 2.
      inputs.emplace_back(4 * 80, 0.0);
      inputs.back()[at] = 1.0;
    }
    inputs.emplace_back(4 * 300);
    for (double& v : inputs.back()) v = value(random);
    for (const std::vector<double>& x : inputs) {
      const std::vector<double> want = reference_decimation(plan, mode, x);
      const std::vector<double> got = decimated(plan, mode, x);
      ASSERT_EQ(got.size(), want.size());
      // The decimator may add its products in another order than the reference, so the results can
      // differ in the last bits.
      for (std::size_t t = 0; t < got.size(); ++t) ASSERT_NEAR(got[t], want[t], 1e-14) << "mode " << +mode << " " << t;
    }
  }
}

// The whole stage on a constant input settles at its DC gain times gain and
// level, the FIR's tap sum at index 1 and that times the half-band's at 2.
TEST(GraphReturn, DcGainAtIndicesOneAndTwo) {
  const HostReturnPlan& plan = built_plan();
  const std::span<const double> fir = fir_of(plan);
  const std::vector<double> halfband = halfband_of(plan);
  const double fir_sum = std::accumulate(fir.begin(), fir.end(), 0.0);
  const double halfband_sum = std::accumulate(halfband.begin(), halfband.end(), 0.0);
  struct Case {
    std::uint8_t index;
    double dc_gain;
  } cases[] = {{1, fir_sum}, {2, fir_sum * halfband_sum}};
  for (const Case& c : cases) {
    EXPECT_NEAR(c.dc_gain, 1.0, 1e-3) << "index " << +c.index << ": a decimator passes DC";
    const auto block = plan_block(plan);
    GraphReturn stage(c.index, &block, shared_layout());
    const std::array<float, 4> ones{1.0f, 1.0f, 1.0f, 1.0f};
    const auto sub = std::span(ones).first(stage.sub_samples());
    StereoFrame out{};
    // 200 frames are 400 sub-samples at index 1 and 800 at index 2, far more than the filters
    // remember, so the last output has settled. The expected level is 0.5 x 0.8 = 0.4 times the DC
    // gain.
    for (int t = 0; t < 200; ++t) out = stage.sample(sub, sub, 0.5f, 0.8f);
    EXPECT_NEAR(out.left, 0.4 * c.dc_gain, 1e-6) << "index " << +c.index;
    EXPECT_EQ(out.left, out.right);
  }
}

// The legacy form above index 0: each channel through its own Oversampler,
// scaled after decimation by gain x level, whatever the gain did before.
TEST(GraphReturn, LegacyFormDecimatesThenScales) {
  for (const std::uint8_t index : {1, 2}) {
    GraphReturn legacy(index, nullptr, OutputLayout{});
    const std::size_t n = legacy.sub_samples();
    ASSERT_EQ(n, std::size_t{1} << index);
    Oversampler left(index, kDecimatorTaps);
    Oversampler right(index, kDecimatorTaps);
    for (int t = 0; t < 300; ++t) {
      const auto l = frame(t);
      // The channels are equal for 120 frames and then part, so the right channel must continue as
      // if it had been decimated separately from the start.
      const auto r = t < 120 ? l : frame(t, -0.5f);
      // Every seventh frame is muted. The reference still feeds its Oversamplers then, so a stage
      // that skipped decimation at gain 0 would disagree on later frames.
      const float gain = t % 7 == 0 ? 0.0f : 0.25f + 0.01f * static_cast<float>(t % 13);
      const float level = 0.9f;
      const StereoFrame got = legacy.sample(std::span(l).first(n), std::span(r).first(n), gain, level);
      // The parentheses matter: float multiplication is not associative, and the comparison is
      // exact.
      const float want_left = (gain * level) * left.process(std::span(l).first(n));
      const float want_right = (gain * level) * right.process(std::span(r).first(n));
      ASSERT_EQ(got.left, want_left) << "index " << +index << " frame " << t;
      ASSERT_EQ(got.right, want_right) << "index " << +index << " frame " << t;
    }
    EXPECT_FALSE(legacy.mono());
  }
}

TEST(GraphReturn, LatencyFollowsTheLastNonZeroTaps) {
  HostReturnPlan trimmed = built_plan();
  // With taps 75 to 78 cleared, the last one that counts is tap 74, which is the latency at index
  // 1.
  for (std::size_t j = 75; j < 79; ++j) trimmed.values[kHalfbandTaps + j] = 0.0;
  EXPECT_EQ(return_latency(trimmed, 1), 74u);
  const auto block = plan_block(trimmed);
  EXPECT_EQ(GraphReturn(1, &block, shared_layout()).latency(), 74u);
  // The built plan: every FIR tap and the half-band's last coefficient are
  // non-zero.
  EXPECT_EQ(return_latency(built_plan(), 0), 0u);
  EXPECT_EQ(return_latency(built_plan(), 1), 78u);
  // The FIR runs at half the input rate at index 2, so its 78 steps count as 156 sub-samples, and
  // the half-band's last tap adds 46.
  EXPECT_EQ(return_latency(built_plan(), 2), 2 * 78u + 46u);
  HostReturnPlan silent_half = built_plan();
  // Clearing coefficients 12 to 23 leaves coefficient 11 at delay 22, but the fixed centre tap at
  // delay 23 is later and sets the half-band's share.
  for (std::size_t j = 12; j < 24; ++j) silent_half.values[j] = 0.0;
  EXPECT_EQ(return_latency(silent_half, 2), 2 * 78u + 23u);
  HostReturnPlan no_fir{};
  EXPECT_EQ(return_latency(no_fir, 1), 0u);
  // The hold: gain delay plus latency, in frames.
  const auto built = plan_block(built_plan());
  // 6 + 202 = 208 sub-samples, at four per frame, is a hold of 52 frames.
  EXPECT_EQ(GraphReturn(2, &built, shared_layout(6)).silence_hold(), (6u + 202u) >> 2);
}

// While the inputs are equal only the left decimator runs. When they part at frame 150 the right
// one must take over the shared history, and exact agreement with right_alone, which saw the right
// signal from the start, shows that nothing was lost in the change.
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
  // 82 sub-samples at two per frame give a hold of 41 frames.
  ASSERT_EQ(hold, (4u + 78u) >> 1);
  const auto f = frame(0);
  const auto sub = std::span(f).first(2);
  g.sample(sub, sub, 1.0f, 1.0f);
  EXPECT_EQ(g.silence_counter(), hold);
  // The input stays non-zero throughout, so the gain alone drives the count. 40 muted frames bring
  // it from 41 to 1, the next one reaches 0, and a further one must stay there rather than wrap
  // the unsigned counter.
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
  // The gain of 0.5 from the first call arrives here. 0.25 and 1.0 are still waiting in the ring,
  // so the twin below matches only if the checkpoint carries the ring as well.
  EXPECT_EQ(g.sample(one, one, 1.0f, 1.0f).left, 0.5f) << "two samples late";
  GraphReturn twin(0, &block, shared_layout(2));
  twin.copy_checkpoint(g);
  for (int i = 0; i < 4; ++i) {
    const float gain = 0.1f * static_cast<float>(i);
    EXPECT_EQ(twin.sample(one, one, gain, 1.0f), g.sample(one, one, gain, 1.0f));
  }
  // One handle is the local block and each of the two stages holds two, so copying a checkpoint
  // must not add or drop any.
  EXPECT_EQ(block.use_count(), 5u) << "two handles per return stage";
}

// A reset return stage decimates again exactly as a fresh one: histories,
// gain delay and tail cleared, both channels on one decimator.
TEST(GraphReturn, ResetIsAFreshReturn) {
  const auto block = plan_block(built_plan());
  for (const bool shared : {true, false}) {
    for (const std::uint8_t index : {1, 2}) {
      const auto make = [&] {
        return shared ? GraphReturn(index, &block, shared_layout(3)) : GraphReturn(index, nullptr, OutputLayout{});
      };
      GraphReturn used = make();
      GraphReturn fresh = make();
      const std::size_t n = used.sub_samples();
      for (int t = 0; t < 200; ++t) {
        const auto l = frame(t);
        const auto r = frame(t, 0.5f);
        used.sample(std::span(l).first(n), std::span(r).first(n), 0.8f, 1.0f);
      }
      ASSERT_FALSE(used.mono());
      used.reset();
      EXPECT_TRUE(used.mono());
      EXPECT_EQ(used.silence_counter(), 0u);
      for (int t = 0; t < 200; ++t) {
        const auto l = frame(t + 7);
        // Equal channels for 50 frames and different ones afterwards test that a reset stage can
        // link and unlink again, not just that its histories are clear.
        const auto r = t < 50 ? l : frame(t, 0.25f);
        const StereoFrame a = used.sample(std::span(l).first(n), std::span(r).first(n), 0.6f, 0.9f);
        const StereoFrame b = fresh.sample(std::span(l).first(n), std::span(r).first(n), 0.6f, 0.9f);
        ASSERT_EQ(a, b) << shared << " " << int{index} << " frame " << t;
      }
    }
  }
}

// A block requires the shared layout and a null block the legacy one. Checkpoints need the same
// form and the same gain delay: the last case differs only in a delay of 5 against 0.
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
