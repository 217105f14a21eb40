/*
 * Exercises a stereo decimator pair that skips its right side while both channels carry identical
 * samples, then carries on as two channels from the first difference. The tests feed sines or
 * literal values through decimate and compare outputs exactly, reading the linked flag to see
 * whether the pair still counts as one.
 */
#include "tambrelo/synth/modular/runtime/legacy_stereo_history.hpp"

#include <array>
#include <cmath>

#include <gtest/gtest.h>

namespace tambrelo {
namespace {

// Frame n's sub-samples of a slow sine.
std::array<float, 4> frame(int n, float scale = 1.0f) {
  std::array<float, 4> f{};
  // The phase runs on across frames: frame 0 ends at sin(0.03) and frame 1 starts at sin(0.04).
  for (int i = 0; i < 4; ++i) f[i] = scale * std::sin(0.01f * static_cast<float>(4 * n + i));
  return f;
}

TEST(LegacyStereoHistory, IdenticalChannelsNeverRunTheRightDecimator) {
  for (const std::uint8_t index : {1, 2}) {
    LegacyStereoHistory history(index);
    const Oversampler untouched(index, kDecimatorTaps);
    for (int n = 0; n < 200; ++n) {
      const auto f = frame(n);
      const StereoFrame out = history.decimate(f, f, 0.5f);
      ASSERT_EQ(out.left, out.right);
    }
    EXPECT_TRUE(history.linked());
    // The right decimator still holds its start state: from it, a value equals
    // a fresh decimator's.
    Oversampler right = history.right();
    Oversampler fresh = untouched;
    const auto f = frame(7);
    EXPECT_EQ(right.process(std::span(f).first(history.sub_samples())),
              fresh.process(std::span(f).first(history.sub_samples())));
  }
}

TEST(LegacyStereoHistory, TheFirstDifferenceHandsTheRightTheLeftHistory) {
  for (const std::uint8_t index : {1, 2}) {
    LegacyStereoHistory linked(index);
    LegacyStereoHistory separate(index);  // right channel driven alone from the start
    const std::size_t n = linked.sub_samples();
    for (int t = 0; t < 300; ++t) {
      const auto l = frame(t);
      const auto r = t < 100 ? l : frame(t, 0.5f);
      const StereoFrame a = linked.decimate(std::span(l).first(n), std::span(r).first(n), 1.0f);
      // Feeding the right signal to both sides makes this left output the reference for a right
      // decimator run from frame 0, so the late handover at frame 100 must match it exactly.
      const StereoFrame b = separate.decimate(std::span(r).first(n), std::span(r).first(n), 1.0f);
      ASSERT_EQ(a.right, b.left) << "frame " << t;
    }
    EXPECT_FALSE(linked.linked());
  }
}

TEST(LegacyStereoHistory, SignedZerosDifferAndOneSubSamplePassesThrough) {
  LegacyStereoHistory history(1);
  const std::array<float, 2> plus{0.0f, 0.0f};
  const std::array<float, 2> minus{0.0f, -0.0f};
  history.decimate(plus, plus, 1.0f);
  EXPECT_TRUE(history.linked());
  // The two zeros compare equal as floats, so this difference shows only in the sign bit.
  history.decimate(plus, minus, 1.0f);
  EXPECT_FALSE(history.linked()) << "+0.0 beside -0.0 unlinks the pair";

  LegacyStereoHistory direct(0);
  const std::array<float, 1> l{0.25f};
  const std::array<float, 1> r{-0.5f};
  const StereoFrame out = direct.decimate(l, r, 2.0f);
  EXPECT_EQ(out.left, 0.5f);
  EXPECT_EQ(out.right, -1.0f);
  EXPECT_TRUE(direct.linked()) << "the flag is never consulted at one sub-sample";
}

}  // namespace
}  // namespace tambrelo
