// The oscillator node in its four precisions: which core and tuning law each
// runs, the two dispatches, note start, reset and the twin copy.

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "node_fixture.hpp"
#include "tambrelo/synth/modular/nodes/node_lifecycle.hpp"

namespace tambrelo {
namespace {

using test::node_of;
using test::storage_of;
using test::tick32;
using test::tick64;
using K = NodeKind;
constexpr ControlPrecision kB32 = ControlPrecision::Binary32;
constexpr ControlPrecision kB64 = ControlPrecision::Binary64;
constexpr Waveform kWaveforms[] = {Waveform::Sine, Waveform::Saw, Waveform::Pulse, Waveform::Triangle};

ProgramNode oscillator(Waveform waveform, std::uint8_t precision, ControlPrecision controls = kB32) {
  NodeLaws laws;
  laws.oscillator_precision = precision;
  return node_of(K::Oscillator{waveform}, controls, laws);
}

// A pitch that moves every 64 samples, a pulse-width input that wanders.
std::vector<float> inputs_at(int n) {
  return {220.0f + 37.0f * static_cast<float>((n / 64) % 9), 0.3f, 0.0f, 0.2f * std::sin(0.001f * n)};
}

TEST(OscillatorNode, EachPrecisionBuildsItsCore) {
  const struct {
    std::uint8_t precision;
    bool wide;
  } cases[] = {{0, false}, {1, true}, {2, true}, {3, true}};
  for (const auto& c : cases) {
    NodeStorage storage = storage_of(oscillator(Waveform::Triangle, c.precision), kB32, 4000.0);
    const OscillatorNodeState& s = storage.state.oscillator();
    EXPECT_EQ(s.mode, c.precision);
    EXPECT_EQ(s.wide_core(), c.wide);
    if (c.wide) {
      // A rate below 8000 is raised to it; the core starts at 440 Hz with the
      // triangle seeded at phase 0.
      EXPECT_EQ(s.wide.sample_rate, 8000.0);
      EXPECT_EQ(s.wide.phase.period, 8000.0);
      EXPECT_EQ(s.wide.frequency, 440.0);
      EXPECT_EQ(s.wide.increment, 440.0 / 8000.0);
      EXPECT_EQ(s.wide.leak, std::max(1.0 / 1200.0, 0.055 / 4.0));
      EXPECT_EQ(s.wide.triangle, -1.0);
    } else {
      EXPECT_EQ(s.core.sample_rate, 8000.0f);
      EXPECT_EQ(s.core.increment, 440.0f / 8000.0f);
    }
  }
}

TEST(OscillatorNode, PrecisionsAgreeWhereTheirLawsDo) {
  for (const Waveform waveform : kWaveforms) {
    NodeStorage p1 = storage_of(oscillator(waveform, 1));
    NodeStorage p2 = storage_of(oscillator(waveform, 2));
    NodeStorage p3 = storage_of(oscillator(waveform, 3));
    NodeStorage p2_wide = storage_of(oscillator(waveform, 2));
    NodeStorage p3_wide = storage_of(oscillator(waveform, 3));
    NodeStorage p0 = storage_of(oscillator(waveform, 0));
    double worst_narrow = 0.0;
    for (int n = 0; n < 4000; ++n) {
      const std::vector<float> in = inputs_at(n);
      const float a = tick32(p2, in, 1)[0];
      // Precisions 2 and 3 are one law in the binary32 dispatch.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(tick32(p3, in, 1)[0])) << n;
      // In the binary64 one, 2 is 3's sample rounded to binary32 (level 1).
      const double wide2 = tick64(p2_wide, in, 1)[0];
      const double wide3 = tick64(p3_wide, in, 1)[0];
      ASSERT_EQ(wide2, static_cast<double>(static_cast<float>(wide3))) << n;
      // The binary32 law differs from the binary64 one only in its rounding.
      EXPECT_NEAR(tick32(p1, in, 1)[0], a, 2e-3) << n;
      worst_narrow = std::max(worst_narrow, std::abs(static_cast<double>(tick32(p0, in, 1)[0]) - a));
    }
    // The binary32 core follows the same waveform.
    EXPECT_LT(worst_narrow, 0.05) << static_cast<int>(waveform);
  }
}

TEST(OscillatorNode, WidePulseWidthIsBoundedByTheBinary32Bounds) {
  const struct {
    float control;
    float modulation;
    double width;
  } cases[] = {{0.9f, 0.5f, static_cast<double>(0.95f)},
               {0.5f, std::numeric_limits<float>::quiet_NaN(), 0.5},
               {0.1f, -0.5f, static_cast<double>(0.05f)},
               {0.5f, 0.1f, static_cast<double>(0.5f) + static_cast<double>(0.1f)}};
  for (const auto& c : cases) {
    for (const ControlPrecision controls : {kB32, kB64}) {
      NodeStorage storage = storage_of(oscillator(Waveform::Pulse, 3, controls), controls);
      if (storage.controls.values64) (*storage.controls.values64)[4] = c.control;
      if (!storage.controls.values32.empty()) storage.controls.values32[4] = c.control;
      tick64(storage, {440.0f, 0.0f, 0.0f, c.modulation}, 1);
      EXPECT_EQ(storage.state.oscillator().wide.pulse_width, c.width) << c.control << " " << c.modulation;
    }
  }
}

TEST(OscillatorNode, WideOutputOscillatorRunsOnItsBinary64Values) {
  // Precision 3 with binary64 controls keeps no binary32 values; both
  // dispatches read the binary64 ones.
  NodeStorage wide = storage_of(oscillator(Waveform::Saw, 3, kB64), kB64);
  ASSERT_TRUE(wide.controls.values32.empty());
  (*wide.controls.values64)[3] = 0.5;   // level
  (*wide.controls.values64)[1] = 12.0;  // an octave up
  NodeStorage narrow = storage_of(oscillator(Waveform::Saw, 3, kB64), kB64);
  *narrow.controls.values64 = *wide.controls.values64;
  for (int n = 0; n < 200; ++n) {
    const double y = tick64(wide, {240.0f, 0.0f, 0.0f, 0.0f}, 1)[0];
    EXPECT_EQ(static_cast<float>(y), tick32(narrow, {240.0f, 0.0f, 0.0f, 0.0f}, 1)[0]) << n;
    EXPECT_LE(std::abs(y), 0.5);
  }
  EXPECT_EQ(wide.state.oscillator().wide.frequency, 480.0);
  // 200 samples at 480 Hz: exactly two cycles.
  EXPECT_EQ(wide.state.oscillator().wide.phase.hi, 0.0);
}

TEST(OscillatorNode, NoteStartResetAndCopyOfTheWideCore) {
  ProgramNode node = oscillator(Waveform::Triangle, 2);
  std::get<std::vector<float>>(node.values.values)[5] = -0.25f;  // note start phase
  NodeStorage storage = storage_of(node);
  for (int n = 0; n < 300; ++n) tick32(storage, inputs_at(n), 1);
  // "Restart phase on note" below 0.5 keeps the phase.
  const double before = storage.state.oscillator().wide.phase.hi;
  start_node(storage, node);
  EXPECT_EQ(storage.state.oscillator().wide.phase.hi, before);
  std::get<std::vector<Smoother32>>(storage.controls.smoothers)[6].target = 0.5f;
  start_node(storage, node);
  const WideOscillatorCore& core = storage.state.oscillator().wide;
  EXPECT_EQ(core.phase.hi + core.phase.lo, 0.75 * 48000.0);
  EXPECT_EQ(core.triangle, 0.0);  // the triangle's value at 0.75
  EXPECT_EQ(core.compensation, 0.0);

  // A twin takes the running state and continues alike.
  NodeStorage twin = storage_of(node);
  copy_node(twin, storage);
  for (int n = 0; n < 500; ++n) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(tick32(twin, inputs_at(n), 1)[0]),
              std::bit_cast<std::uint32_t>(tick32(storage, inputs_at(n), 1)[0]))
        << n;
  }
  // A reset returns to the built state at the note start phase.
  reset_node(storage);
  const OscillatorNodeState& s = storage.state.oscillator();
  EXPECT_EQ(s.mode, 2u);
  EXPECT_EQ(s.wide.frequency, 440.0);
  EXPECT_EQ(s.wide.phase.hi + s.wide.phase.lo, 0.75 * 48000.0);
  EXPECT_EQ(s.wide_tuning.key, ~std::uint64_t{0});
}

TEST(OscillatorNodeDeathTest, ACopyAcrossPrecisionsStops) {
  NodeStorage into = storage_of(oscillator(Waveform::Saw, 1));
  const NodeStorage from = storage_of(oscillator(Waveform::Saw, 2));
  EXPECT_DEATH(copy_node(into, from), "checkpoint oscillator numerics");
}

}  // namespace
}  // namespace tambrelo
