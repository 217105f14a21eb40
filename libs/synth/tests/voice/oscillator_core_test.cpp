/*
 * Checks the oscillator from its settings to its samples. retune turns a frequency and pulse width
 * into a phase increment, a clamped width and a leak, and each tick then gives one sample and
 * advances the phase. The tests use 48 kHz throughout and check exact values where a quarter-cycle
 * step allows it, and ranges, wrap counts and duty over a second of samples elsewhere.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tambrelo/synth/voice/oscillator_core.hpp"

namespace tambrelo {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(OscillatorCore, RetuneSanitisesFrequencyAndWidth) {
  // A NaN or infinite frequency falls back to 440 Hz and such a width to 0.5, while finite values
  // are clamped: -5 Hz becomes 0 and widths stay within 0.05..0.95.
  struct Case {
    float frequency, width;
    float increment, pulse_width;
  } cases[] = {
      {440.0f, 0.5f, 440.0f / 48000.0f, 0.5f},
      {kNan, kNan, 440.0f / 48000.0f, 0.5f},
      {kInf, 0.3f, 440.0f / 48000.0f, 0.3f},
      {-kInf, -kInf, 440.0f / 48000.0f, 0.5f},
      {-5.0f, 0.0f, 0.0f, 0.05f},
      {1e9f, 2.0f, 0.45f * 48000.0f / 48000.0f, 0.95f},  // at most 0.45 x rate
      {21600.0f, 0.95f, 21600.0f / 48000.0f, 0.95f},
  };
  for (const Case& c : cases) {
    OscillatorCore osc(48000.0f);
    osc.phase = 0.375f;
    osc.retune(c.frequency, c.width);
    EXPECT_EQ(osc.increment, c.increment) << c.frequency;
    EXPECT_EQ(osc.pulse_width, c.pulse_width) << c.width;
    EXPECT_EQ(osc.phase, 0.375f) << "a retune keeps the phase";
  }
}

TEST(OscillatorCore, LeakFollowsTheFasterOfStepAndFloor) {
  OscillatorCore osc(48000.0f);
  osc.retune(4400.0f, 0.5f);
  // At 4400 Hz a quarter of the step is about 0.023, far above the floor of 1 / 7200. At 0 Hz the
  // step is 0, so the floor takes over and the leak stays below 1.
  EXPECT_EQ(osc.leak, 1.0f - osc.increment / 4.0f);
  osc.retune(0.0f, 0.5f);
  EXPECT_EQ(osc.leak, 1.0f - 1.0f / (0.15f * 48000.0f));
}

TEST(OscillatorCore, SawAtAQuarterCycleWrapsEveryFourSamples) {
  OscillatorCore osc(48000.0f, Waveform::Saw);
  osc.retune(12000.0f, 0.5f);
  ASSERT_EQ(osc.increment, 0.25f);
  // Each edge sample is corrected halfway, so the saw reads 0, -0.5, 0, 0.5.
  const float expected[] = {0.0f, -0.5f, 0.0f, 0.5f};
  for (int cycle = 0; cycle < 3; ++cycle) {
    for (int i = 0; i < 4; ++i) {
      // The phase is read before the tick because tick outputs the sample for the present phase
      // and then advances. Steps of 0.25 are exact in float, so three cycles add no error.
      EXPECT_EQ(osc.phase, 0.25f * static_cast<float>(i)) << cycle << " " << i;
      EXPECT_EQ(osc.tick(), expected[i]) << cycle << " " << i;
    }
  }
  EXPECT_EQ(osc.phase, 0.0f);
}

TEST(OscillatorCore, SineAtAQuarterCycle) {
  OscillatorCore osc(48000.0f, Waveform::Sine);
  osc.retune(12000.0f, 0.5f);
  EXPECT_EQ(osc.tick(), 0.0f);
  EXPECT_FLOAT_EQ(osc.tick(), 1.0f);
  // Half a cycle is not exact in float, so the sine comes out near 0 and not equal to it.
  EXPECT_NEAR(osc.tick(), 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(osc.tick(), -1.0f);
}

// Every waveform stays in range at every pitch up to the ceiling, the phase
// stays in [0, 1) and wraps once per cycle.
TEST(OscillatorCore, WaveformsStayInRangeAndWrapOncePerCycle) {
  const Waveform shapes[] = {Waveform::Sine, Waveform::Saw, Waveform::Pulse, Waveform::Triangle};
  struct Case {
    float frequency, width;
  } cases[] = {{27.5f, 0.5f}, {440.0f, 0.05f}, {1000.0f, 0.95f}, {7040.0f, 0.3f}, {1e6f, 0.5f}};
  for (Waveform shape : shapes) {
    for (const Case& c : cases) {
      OscillatorCore osc(48000.0f, shape);
      osc.retune(c.frequency, c.width);
      int wraps = 0;
      for (int i = 0; i < 48000; ++i) {
        const float before = osc.phase;
        const float out = osc.tick();
        ASSERT_TRUE(out >= -1.0f && out <= 1.0f) << static_cast<int>(shape) << " " << c.frequency << " " << i;
        ASSERT_TRUE(osc.phase >= 0.0f && osc.phase < 1.0f);
        // The integrator's state may go beyond the output range, so it has a wider bound of its
        // own.
        ASSERT_TRUE(osc.triangle >= -2.0f && osc.triangle <= 2.0f);
        // The increment is at most 0.45, so a phase lower than the one before means exactly one
        // wrap.
        wraps += osc.phase < before ? 1 : 0;
      }
      const float cycles = osc.increment * 48000.0f;
      // A second need not hold whole cycles: 27.5 Hz gives 27.5 of them but a whole number of
      // wraps.
      EXPECT_NEAR(static_cast<float>(wraps), cycles, 1.0f) << static_cast<int>(shape) << " " << c.frequency;
    }
  }
}

TEST(OscillatorCore, PulseDutyFollowsTheWidth) {
  const float widths[] = {0.05f, 0.25f, 0.5f, 0.95f};
  for (float w : widths) {
    OscillatorCore osc(48000.0f, Waveform::Pulse);
    // A cycle at 100 Hz is 480 samples, so a width of 0.05 means about 24 high samples per cycle.
    osc.retune(100.0f, w);
    int high = 0;
    for (int i = 0; i < 48000; ++i) high += osc.tick() > 0.0f ? 1 : 0;
    EXPECT_NEAR(high / 48000.0f, w, 0.002f) << w;
  }
}

TEST(OscillatorCore, TriangleSwingsFullRange) {
  OscillatorCore osc(48000.0f, Waveform::Triangle);
  osc.triangle = -1.0f;
  osc.retune(440.0f, 0.5f);
  for (int i = 0; i < 48000; ++i) osc.tick();  // settle the integrator
  float lo = 1.0f, hi = -1.0f;
  // 480 samples hold 4.4 cycles at 440 Hz, enough to meet both peaks.
  for (int i = 0; i < 480; ++i) {
    const float out = osc.tick();
    lo = std::min(lo, out);
    hi = std::max(hi, out);
  }
  EXPECT_GT(hi, 0.9f);
  EXPECT_LT(lo, -0.9f);
}

}  // namespace
}  // namespace tambrelo
