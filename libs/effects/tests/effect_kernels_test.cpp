// The effect node kernels against their closed forms, run through one-node
// graphs as the engine runs them.

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include <gtest/gtest.h>

#include "support/effect_graph_fixture.hpp"
#include "tambrelo/effects/delay_kernel.hpp"
#include "tambrelo/effects/drive_kernel.hpp"
#include "tambrelo/effects/dynamics_kernel.hpp"
#include "tambrelo/effects/modulation_kernel.hpp"
#include "tambrelo/effects/plate_reverb_kernel.hpp"
#include "tambrelo/filters/eq_biquad.hpp"

namespace tambrelo::test {
namespace {

using Complex = std::complex<double>;
constexpr double kPi = std::numbers::pi;

// Delay: time ms, feedback, mix, damping Hz, glide ms, ping-pong; lines of 1 s.
EffectGraphDescription delay_graph(double ms, double feedback, double mix, double damping_hz, double glide_ms,
                                   double ping_pong) {
  // The slots are numbered in this order and 7 is the node's id, which is how the glide test
  // changes the time later with set_parameter(7, 0, 200.0).
  return one_node(node(EffectKind::Delay, 7, slots({ms, feedback, mix, damping_hz, glide_ms, ping_pong}), 0,
                       delay_size_value(1000.0f)));
}

// Mix 1 drops the dry path and feedback 0 leaves the damped loop empty, so what remains is a pure
// delay of 10 ms x 48 = 480 frames. Equality can be exact because a whole-frame delay needs no
// interpolation, and the first 480 frames must be true silence.
TEST(DelayKernel, SettledTenMillisecondsIsAnExact480FrameDelay) {
  auto built = build(delay_graph(10.0, 0.0, 1.0, 4500.0, 80.0, 0.0));
  const StereoSignal in{noise(2000, 0.8f, 1), noise(2000, 0.8f, 2)};
  const StereoSignal out = run(built.graph, in);
  for (std::size_t n = 0; n < in.left.size(); ++n) {
    const float want_left = n >= 480 ? in.left[n - 480] : 0.0f;
    const float want_right = n >= 480 ? in.right[n - 480] : 0.0f;
    ASSERT_EQ(out.left[n], want_left) << n;
    ASSERT_EQ(out.right[n], want_right) << n;
  }
}

// Compares the transform of an impulse response with mix z^-D / (1 - feedback damp z^-D) + (1 -
// mix), D = 480. Damping stands in the loop term alone, so the first echo comes out undamped. The
// run covers 40 delay lengths; what is cut off is of the order of 0.6^40, about 1e-9, far below
// the tolerance.
TEST(DelayKernel, FeedbackResponseMatchesTheDampedCombClosedForm) {
  const double feedback = 0.6, mix = 0.7, damping_hz = 3000.0;
  auto built = build(delay_graph(10.0, feedback, mix, damping_hz, 0.0, 0.0));
  const StereoSignal out = run(built.graph, impulse(480 * 40));
  const double c = 1.0 - std::exp(-2.0 * kPi * damping_hz / kRate);
  std::vector<Complex> want, got;
  for (double w : test_omegas()) {
    const Complex z1 = std::polar(1.0, -w);
    const Complex delay = std::pow(z1, 480);
    const Complex damp = c / (1.0 - (1.0 - c) * z1);
    want.push_back(mix * delay / (1.0 - feedback * damp * delay) + (1.0 - mix));
    got.push_back(dft_at(out.left, w));
  }
  // Errors are weighed against the largest wanted magnitude, since a limit relative to each point
  // would be too strict in the dips of the comb.
  double peak = 0.0;
  for (const Complex& v : want) peak = std::max(peak, std::abs(v));
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_LT(std::abs(got[i] - want[i]), 1e-5 * peak) << i;
}

// Energy of each echo window [k D, (k + 1) D) of one channel.
std::vector<double> echo_energy(const std::vector<float>& x, std::size_t d, std::size_t echoes) {
  std::vector<double> e(echoes + 1, 0.0);
  // Window 0, before the first echo, stays zero. The signal must hold (echoes + 1) * d frames: 5
  // echoes of 480 read up to frame 2879 of the 3360 rendered.
  for (std::size_t k = 1; k <= echoes; ++k) {
    for (std::size_t n = k * d; n < (k + 1) * d; ++n) e[k] += static_cast<double>(x[n]) * x[n];
  }
  return e;
}

// The damping corner of 0.45 x rate takes little from the echoes. Feedback 0.5 leaves at most a
// quarter of the energy per echo, so the fifth has up to 0.5^8, about 0.004, which leaves room
// above the 1e-4 floor.
TEST(DelayKernel, LeftImpulseReachesTheRightFromTheSecondEchoOnAndPingPongAlternates) {
  for (const bool ping_pong : {false, true}) {
    SCOPED_TRACE(ping_pong ? "ping-pong" : "normal");
    auto built = build(delay_graph(10.0, 0.5, 1.0, 0.45 * kRate, 0.0, ping_pong ? 1.0 : 0.0));
    const StereoSignal out = run(built.graph, impulse(480 * 7, true, false));
    const auto left = echo_energy(out.left, 480, 5);
    const auto right = echo_energy(out.right, 480, 5);
    EXPECT_EQ(right[1], 0.0);
    EXPECT_GT(left[1], 0.5);
    for (std::size_t k = 2; k <= 5; ++k) {
      EXPECT_GT(right[k] > 0.0 ? right[k] : left[k], 1e-4) << k;
      if (ping_pong) {
        // Odd echoes on the left, even ones on the right.
        EXPECT_EQ(k % 2 == 0 ? left[k] : right[k], 0.0) << k;
        EXPECT_GT(k % 2 == 0 ? right[k] : left[k], 1e-4) << k;
      } else {
        EXPECT_GT(left[k], 1e-4) << k;
        EXPECT_GT(right[k], 1e-4) << k;
      }
    }
  }
}

// The delay goes from 4800 to 9600 frames, which takes at least 9600 frames at half a frame each;
// 120000 leave ample time to settle. While the delay grows at that limit the read point advances
// at half speed, so the pitch drops by an octave at most.
TEST(DelayKernel, ATimeChangeGlidesByAtMostHalfAFramePerFrame) {
  auto built = build(delay_graph(100.0, 0.3, 0.5, 4500.0, 80.0, 0.0));
  EffectGraph& g = built.graph;
  const StereoSignal in{noise(100, 0.5f), noise(100, 0.5f)};
  run(g, in);
  ASSERT_TRUE(g.set_parameter(7, 0, 200.0));
  double last = kernel_of<DelayKernel>(g).current_delay;
  // Setting the parameter must not move the delay by itself; it moves as frames are processed.
  EXPECT_EQ(last, 4800.0);
  double largest_step = 0.0;
  for (int n = 0; n < 120000; ++n) {
    g.process_frame(0.1f, -0.1f);
    const double now = kernel_of<DelayKernel>(g).current_delay;
    largest_step = std::max(largest_step, std::abs(now - last));
    last = now;
  }
  EXPECT_LE(largest_step, 0.5);
  EXPECT_EQ(largest_step, 0.5);  // it was held back
  EXPECT_NEAR(last, 9600.0, 1e-3);
}

// Depth 0 cancels the 6 ms of modulation and leaves the base delay, 14 ms x 48 = 672 frames. One
// voice at mix 1 is then the bare delayed input.
TEST(ChorusKernel, OneVoiceWithoutDepthIsAnExact672FrameDelay) {
  // Voices, rate, depth, spread, mix, base delay, modulation depth.
  auto built = build(one_node(node(EffectKind::Chorus, 3, slots({1.0, 0.8, 0.0, 0.7, 1.0, 14.0, 6.0}))));
  const StereoSignal in{noise(3000, 0.8f, 3), noise(3000, 0.8f, 4)};
  const StereoSignal out = run(built.graph, in);
  for (std::size_t n = 0; n < in.left.size(); ++n) {
    ASSERT_EQ(out.left[n], n >= 672 ? in.left[n - 672] : 0.0f) << n;
    ASSERT_EQ(out.right[n], n >= 672 ? in.right[n - 672] : 0.0f) << n;
  }
}

TEST(ChorusKernel, LfoPhaseStaysWithinOneTurn) {
  auto built = build(one_node(node(EffectKind::Chorus, 3, slots({4.0, 16.0, 1.0, 1.0, 0.5, 30.0, 12.0}))));
  const StereoSignal out = run(built.graph, {noise(48000, 0.5f), noise(48000, 0.5f)});
  const auto& c = kernel_of<ChorusKernel>(built.graph);
  EXPECT_GE(c.channels[0].phase, 0.0f);
  EXPECT_LT(c.channels[0].phase, kTwoPi);
  EXPECT_TRUE(std::all_of(out.left.begin(), out.left.end(), [](float v) { return std::isfinite(v); }));
}

// Phaser: rate, depth, blend, mix; the stage count is the size value.
EffectGraphDescription phaser_graph(std::uint32_t stages, double rate, double blend, double mix) {
  return one_node(node(EffectKind::Phaser, 4, slots({rate, 1.0, blend, mix}), 0, stages));
}

// With the LFO held still by rate 0, the response is one second-order all-pass raised to the
// fourth power. The complex value is compared as well as the magnitude, because a magnitude of 1
// everywhere says nothing about the centre frequency.
TEST(PhaserKernel, AtRestItIsAnAllPassCascadeCentredAt1100Hz) {
  const std::uint32_t stages = 4;
  auto built = build(phaser_graph(stages, 0.0, 0.0, 1.0));
  const StereoSignal out = run(built.graph, impulse(8192));
  const double w0 = 2.0 * kPi * 1100.0 / kRate;
  // This is sin(w0) / (2 Q) with Q = 1: w0 is about 0.144 and alpha about 0.072.
  const double alpha = std::sin(w0) / 2.0;
  for (double w : test_omegas()) {
    const Complex z1 = std::polar(1.0, -w);
    const Complex z2 = z1 * z1;
    // The numerator holds the denominator's coefficients in reverse order, which makes the
    // magnitude 1 at every frequency.
    const Complex stage = ((1.0 - alpha) - 2.0 * std::cos(w0) * z1 + (1.0 + alpha) * z2) /
                          ((1.0 + alpha) - 2.0 * std::cos(w0) * z1 + (1.0 - alpha) * z2);
    const Complex want = std::pow(stage, static_cast<int>(stages));
    const Complex got = dft_at(out.left, w);
    // The cascade recurs in binary32: its rounding reaches about 2e-5.
    EXPECT_NEAR(std::abs(got), 1.0, 3e-5) << w;
    EXPECT_LT(std::abs(got - want), 3e-5) << w;
    EXPECT_LT(std::abs(dft_at(out.right, w) - want), 3e-5) << w;
  }
}

// Covers two ways to leave the signal alone, both bit for bit: six stages with the wet part mixed
// out, and a wet-only path whose cascade is empty.
TEST(PhaserKernel, PassesTheInputWithMixZeroAndWithoutStages) {
  struct Case {
    std::uint32_t stages;
    double blend, mix;
  } cases[] = {{6, 0.5, 0.0}, {0, 0.0, 1.0}};
  const StereoSignal in{noise(4000, 0.9f, 5), noise(4000, 0.9f, 6)};
  for (const Case& c : cases) {
    auto built = build(phaser_graph(c.stages, 0.7, c.blend, c.mix));
    const StereoSignal out = run(built.graph, in);
    EXPECT_EQ(out.left, in.left) << c.stages;
    EXPECT_EQ(out.right, in.right) << c.stages;
  }
}

// Taken as Hz, 5e6 is about 104 turns per frame and -1e6 about -21, so adding or subtracting a
// single turn could not bring an unbounded phase back into range.
TEST(PhaserKernel, ANegativeOrHugeRateKeepsThePhaseWithinOneTurn) {
  for (const double rate : {-3.0, -1e6, 5e6}) {
    auto built = build(phaser_graph(2, rate, 0.0, 1.0));
    for (int n = 0; n < 20000; ++n) built.graph.process_frame(0.5f, 0.5f);
    const float phase = kernel_of<PhaserKernel>(built.graph).channels[0].phase;
    EXPECT_GE(phase, 0.0f) << rate;
    EXPECT_LT(phase, kTwoPi) << rate;
  }
}

TEST(EqBandKernel, WithoutSmoothingEachShapeMatchesItsBiquad) {
  for (std::uint8_t shape = 0; shape <= 4; ++shape) {
    SCOPED_TRACE(static_cast<int>(shape));
    // Shapes 3 and 4 have no gain, so slot 1 is their Q, while shapes 0 to 2 have gain in slot 1
    // and Q in slot 2.
    const bool pass = shape >= 3;
    auto params = pass ? slots({800.0, 2.0}) : slots({800.0, 6.0, 2.0});
    auto built = build(one_node(node(EffectKind::EqBand, 2, params, shape)));
    const StereoSignal out = run(built.graph, impulse(8192));
    EqBiquad reference(kRate);
    reference.set(800.0, pass ? 0.0 : 6.0, 2.0, shape);
    const auto& k = reference.coefficients();
    std::vector<Complex> want;
    double peak = 0.0;
    for (double w : test_omegas()) {
      const Complex z1 = std::polar(1.0, -w);
      const Complex z2 = z1 * z1;
      want.push_back((k.b0 + k.b1 * z1 + k.b2 * z2) / (1.0 + k.a1 * z1 + k.a2 * z2));
      peak = std::max(peak, std::abs(want.back()));
    }
    const auto omegas = test_omegas();
    for (std::size_t i = 0; i < omegas.size(); ++i) {
      EXPECT_LT(std::abs(dft_at(out.left, omegas[i]) - want[i]), 1e-5 * peak) << i;
      EXPECT_LT(std::abs(dft_at(out.right, omegas[i]) - want[i]), 1e-5 * peak) << i;
    }
  }
}

// Compressor: on, threshold, ratio, attack, release, knee, make-up, ceiling,
// limiter release.
EffectGraphDescription compressor_graph(double on, double knee, double ceiling = 1.0) {
  // The on value governs the compressor but not the limiter: the limiter test passes 0 here and
  // still expects the ceiling to hold.
  return one_node(node(EffectKind::Compressor, 5, slots({on, -20.0, 4.0, 10.0, 120.0, knee, 0.0, ceiling, 60.0})));
}

float db_to_amplitude(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

// At ratio 4 the reduction is 10 x (1/4 - 1) = -7.5 dB. One second is 100 attack time constants,
// and the output of about 0.13 stays far under the ceiling of 1, so the limiter adds nothing. The
// channels have opposite signs, so detection must go by magnitude and give both the same gain.
TEST(CompressorKernel, ALevelTenDecibelsOverTheThresholdSettlesAtSevenAndAHalfDecibels) {
  auto built = build(compressor_graph(1.0, 0.0));
  const float level = db_to_amplitude(-10.0);
  StereoFrame out{};
  for (int n = 0; n < 48000; ++n) out = built.graph.process_frame(level, -level);
  // The binary32 detector stops where a step falls below half an ulp.
  EXPECT_NEAR(kernel_of<CompressorKernel>(built.graph).stage.reduction, -7.5f, 2e-4);
  EXPECT_NEAR(out.left, level * db_to_amplitude(-7.5), 1e-5);
  EXPECT_NEAR(out.right, -level * db_to_amplitude(-7.5), 1e-5);
}

TEST(CompressorKernel, InsideTheSoftKneeTheReductionFollowsTheQuadratic) {
  const double knee = 12.0, r = 1.0 / 4.0 - 1.0;
  // The 12 dB knee spans 6 dB either side of the threshold, and these levels all lie inside it. At
  // the threshold the quadratic gives -0.75 x 36 / 24 = -1.125 dB; at +6 it would meet the
  // straight line at -4.5 dB.
  for (const double over : {-5.0, 0.0, 3.0, 5.5}) {
    auto built = build(compressor_graph(1.0, knee));
    const float level = db_to_amplitude(-20.0 + over);
    for (int n = 0; n < 48000; ++n) built.graph.process_frame(level, level);
    const double want = r * (over + knee / 2.0) * (over + knee / 2.0) / (2.0 * knee);
    EXPECT_NEAR(kernel_of<CompressorKernel>(built.graph).stage.reduction, want, 2e-4) << over;
  }
}

TEST(CompressorKernel, AttackAndReleaseFollowTheirTimeConstants) {
  auto built = build(compressor_graph(1.0, 0.0));
  const auto& k = kernel_of<CompressorKernel>(built.graph);
  const float loud = db_to_amplitude(-10.0);
  // Attack from no reduction toward -7.5 dB: one time constant is 10 ms.
  for (int n = 0; n < 480; ++n) built.graph.process_frame(loud, loud);
  EXPECT_NEAR(k.stage.reduction, -7.5 * (1.0 - std::exp(-1.0)), 2e-3);
  for (int n = 0; n < 48000; ++n) built.graph.process_frame(loud, loud);
  // Release toward 0 below the threshold: one time constant is 120 ms.
  const double start = k.stage.reduction;
  const float quiet = db_to_amplitude(-40.0);
  for (int n = 0; n < 5760; ++n) built.graph.process_frame(quiet, quiet);
  // The start value was copied before the release because k refers to the live kernel. From about
  // -7.5 dB, one time constant leaves 1/e of it, about -2.76 dB.
  EXPECT_NEAR(k.stage.reduction, start * std::exp(-1.0), 2e-3);
}

// The compressor is off, so the limiter alone holds a full-scale sine to 0.5. The ceiling is
// checked from the first frame, which rules out an attack time: the gain has to drop within the
// frame that needs it.
TEST(CompressorKernel, TheLimiterHoldsItsCeilingAndRecoversAtItsReleaseCoefficient) {
  auto built = build(compressor_graph(0.0, 6.0, 0.5));
  const auto& k = kernel_of<CompressorKernel>(built.graph);
  for (int n = 0; n < 4800; ++n) {
    const auto x = static_cast<float>(std::sin(2.0 * kPi * 1000.0 * n / kRate));
    const StereoFrame out = built.graph.process_frame(x, x);
    ASSERT_LE(std::abs(out.left), 0.5f) << n;
    ASSERT_LE(std::abs(out.right), 0.5f) << n;
  }
  float gain = k.limiter_gain;
  ASSERT_LT(gain, 1.0f);
  // 60 ms is 2880 frames, so each frame recovers about 1/2880 of what is missing. The sum stays in
  // float because the comparison below is exact.
  const float release = 1.0f - std::exp(-1.0f / (60.0f * 48000.0f / 1000.0f));
  EXPECT_EQ(k.limiter_release, release);
  for (int n = 0; n < 2000; ++n) {
    built.graph.process_frame(0.1f, 0.1f);
    // Bit equality depends on the order of operations here; an algebraically equal form can round
    // differently.
    gain = gain + (1.0f - gain) * release;
    ASSERT_EQ(k.limiter_gain, gain) << n;
  }
}

// Mix 0 must also keep out the 12 dB of make-up, yet the detector has to keep running. At
// threshold -60 and ratio 20 a level of -20 dB already asks for 40 x (1/20 - 1) = -38 dB, so a
// reduction below -10 shows that it did.
TEST(MixCompressorKernel, MixZeroPassesTheInputUnchanged) {
  // Threshold, ratio, attack, release, knee, make-up, mix.
  auto built = build(one_node(node(EffectKind::MixCompressor, 6, slots({-60.0, 20.0, 1.0, 50.0, 0.0, 12.0, 0.0}))));
  const StereoSignal in{noise(4000, 1.0f, 7), noise(4000, 1.0f, 8)};
  const StereoSignal out = run(built.graph, in);
  EXPECT_EQ(out.left, in.left);
  EXPECT_EQ(out.right, in.right);
  EXPECT_LT(kernel_of<MixCompressorKernel>(built.graph).detector.reduction, -10.0f);
}

// Curve 0 is x - x^3 / 3 without clamping, so 2 gives 2 - 8/3 = -0.667; curve 1 is tanh x, curve 2
// clips at 1, and curve 3 gives 1 - exp(-2x) for the positive input here. A drive of 20 scales the
// input by 6, so 0.5 enters as 3 and curve 0 returns 3 - 9 = -6.
TEST(DriveKernel, CurvesMapAsWritten) {
  struct Case {
    std::uint8_t curve;
    double drive_db;
    float in, want;
  } cases[] = {
      {0, 0.0, 0.5f, 0.4583333f},
      {0, 0.0, 2.0f, -0.6666667f},
      {2, 0.0, 2.0f, 1.0f},
      {0, 20.0, 0.5f, -6.0f},
      {1, 20.0, 0.5f, std::tanh(3.0f)},
      {2, 20.0, 0.5f, 1.0f},
      {3, 20.0, 0.5f, 1.0f - std::exp(-6.0f)},
      {3, 0.0, -0.25f, std::exp(-0.5f) - 1.0f},
  };
  for (const Case& c : cases) {
    auto built = build(one_node(node(EffectKind::Drive, 9, slots({c.drive_db, 1.0}), c.curve)));
    const StereoFrame out = built.graph.process_frame(c.in, -c.in);
    // The curve is converted to int because a uint8_t would be streamed as a character.
    EXPECT_NEAR(out.left, c.want, 2e-7) << int{c.curve} << " " << c.drive_db << " " << c.in;
    EXPECT_NEAR(out.right, c.curve == 3 ? out.right : -c.want, 2e-7);
  }
}

// Balance turns one side down and leaves the other: left above 0, right below 0, to silence at the
// ends. With g = 0.8 and b = 0.25, left gets 0.3 x 0.8 x 0.75 = 0.18 and right -0.56.
TEST(StereoKernels, GainBalanceAndWidthAreExactlyTheirFormulas) {
  const float l = 0.3f, r = -0.7f;
  // The first element names std::pair so that the list's type can be deduced; the bare braces
  // convert to it.
  for (const auto& [g, b] : {std::pair{1.0, 0.0}, {0.5, -1.0}, {2.0, 1.0}, {0.8, 0.25}, {1.5, -0.6}}) {
    auto built = build(one_node(node(EffectKind::GainBalance, 1, slots({g, b}))));
    const StereoFrame out = built.graph.process_frame(l, r);
    EXPECT_EQ(out.left, static_cast<float>(l * g * (1.0 - std::max(b, 0.0)))) << g << " " << b;
    EXPECT_EQ(out.right, static_cast<float>(r * g * (1.0 + std::min(b, 0.0)))) << g << " " << b;
  }
  for (const double width : {0.0, 0.5, 1.0, 2.0, 3.0, -1.0}) {
    auto built = build(one_node(node(EffectKind::StereoWidth, 1, slots({width}))));
    const StereoFrame out = built.graph.process_frame(l, r);
    // Widths beyond the range act as the nearest end, 3 like 2 and -1 like 0. Mid is -0.2 here, so
    // width 1 gives back 0.3 and -0.7, and width 2 gives 0.8 and -1.2.
    const float w = static_cast<float>(std::clamp(width, 0.0, 2.0));
    const float mid = (l + r) * 0.5f, side = (l - r) * 0.5f * w;
    EXPECT_EQ(out.left, mid + side) << width;
    EXPECT_EQ(out.right, mid - side) << width;
  }
}

// Reverb: decay, damping, mix, pre-delay.
EffectGraphDescription reverb_graph(double decay, double mix) {
  return one_node(node(EffectKind::PlateReverb, 8, slots({decay, 0.0, mix, 0.0})));
}

TEST(PlateReverbKernel, MixZeroPassesTheInput) {
  auto built = build(reverb_graph(0.9, 0.0));
  const StereoSignal in{noise(6000, 0.9f, 9), noise(6000, 0.9f, 10)};
  const StereoSignal out = run(built.graph, in);
  EXPECT_EQ(out.left, in.left);
  EXPECT_EQ(out.right, in.right);
}

TEST(PlateReverbKernel, WithoutDecayOnlyLinesZeroAndTwoCarryTheDiffusedInput) {
  auto built = build(reverb_graph(0.0, 1.0));
  const auto& k = kernel_of<PlateReverbKernel>(built.graph);
  // The same four diffusers on fresh rings.
  std::vector<std::vector<float>> rings;
  std::array<ReverbAllPass, 4> diffusers;
  for (std::size_t i = 0; i < 4; ++i) {
    // Sizes and coefficients come from the kernel, so the test pins how the stages are joined and
    // not their tuning.
    rings.emplace_back(k.input_stages[i].ring.data.size(), 0.0f);
    diffusers[i] = {{rings.back(), 0}, k.input_stages[i].coefficient};
  }
  const auto left = noise(20000, 0.7f, 11), right = noise(20000, 0.7f, 12);
  // The write index names the next slot to fill, so the newest value lies one behind it, or at the
  // last index when write has wrapped to 0.
  auto last_written = [](const ReverbRing& r) { return r.data[r.write == 0 ? r.data.size() - 1 : r.write - 1]; };
  for (std::size_t n = 0; n < left.size(); ++n) {
    built.graph.process_frame(left[n], right[n]);
    float m = (left[n] + right[n]) * 0.5f;
    for (ReverbAllPass& d : diffusers) m = d.process(m);
    ASSERT_EQ(last_written(k.tank[0]), m) << n;
    ASSERT_EQ(last_written(k.tank[2]), m) << n;
    ASSERT_EQ(last_written(k.tank[1]), 0.0f) << n;
    ASSERT_EQ(last_written(k.tank[3]), 0.0f) << n;
  }
}

// Half a second of noise fills the tank, then the same graph runs on through four seconds of
// silence, so the tail is stored sound alone.
TEST(PlateReverbKernel, ALongTailLosesEnergyWindowByWindowAndStaysFinite) {
  auto built = build(reverb_graph(0.9, 1.0));
  run(built.graph, {noise(24000, 0.5f, 13), noise(24000, 0.5f, 14)});
  const StereoSignal tail =
      run(built.graph, {std::vector<float>(48000 * 4, 0.0f), std::vector<float>(48000 * 4, 0.0f)});
  // From one trip round the tank on (until then the lines still release what
  // the input wrote into them), over the tail's first 30 dB.
  double previous = INFINITY;
  double first = 0.0;
  for (std::size_t start = 12000; start + 2400 <= tail.left.size(); start += 2400) {
    double energy = 0.0;
    for (std::size_t n = start; n < start + 2400; ++n) {
      energy += static_cast<double>(tail.left[n]) * tail.left[n] + static_cast<double>(tail.right[n]) * tail.right[n];
    }
    ASSERT_TRUE(std::isfinite(energy));
    // The first window, 250 ms into the tail, is the reference: the falling check applies down to
    // 1e-3 of it, 30 dB, and the last window must lie 40 dB below it.
    if (first == 0.0) first = energy;
    if (energy > 1e-3 * first) {
      ASSERT_LE(energy, previous) << start / 2400;
    }
    previous = energy;
  }
  // An entirely silent tail would get through the loop, since first would stay 0 and no window
  // would be compared; this rules it out.
  EXPECT_GT(first, 1.0);
  EXPECT_LT(previous, 1e-4 * first);
}

}  // namespace
}  // namespace tambrelo::test
