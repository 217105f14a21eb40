// The wavefolder: its fold law and mean over an interval against numerical
// integration, the half-sample alignment, the reset edge, settings, and the
// aliasing it removes.

#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "node_fixture.hpp"
#include "tambrelo/synth/modular/nodes/node_lifecycle.hpp"
#include "tambrelo/synth/modular/nodes/wavefolder_node.hpp"

namespace tambrelo {
namespace {

const float kNan = std::numeric_limits<float>::quiet_NaN();

// The mean of T over [a, b] by the trapezoid rule on a fine grid (T is
// piecewise linear, so the error is at the corners only).
double numeric_mean(double a, double b) {
  constexpr int kSteps = 200000;
  const double lo = std::min(a, b);
  const double step = std::fabs(b - a) / kSteps;
  double sum = 0.5 * (fold(lo) + fold(lo + kSteps * step));
  for (int i = 1; i < kSteps; ++i) sum += fold(lo + i * step);
  return sum / kSteps;
}

TEST(Wavefolder, FoldIsATriangleOfPeriodFour) {
  const struct {
    double u, t;
  } cases[] = {{0.0, 0.0}, {0.5, 0.5},   {1.0, 1.0},   {1.5, 0.5},  {2.0, 0.0},  {3.0, -1.0}, {3.5, -0.5},
               {4.0, 0.0}, {-0.5, -0.5}, {-1.0, -1.0}, {-2.5, 0.5}, {-3.0, 1.0}, {-3.5, 0.5}, {9.25, 0.75}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(fold(c.u), c.t) << c.u;
  // F' = T, F even.
  for (double u = -9.0; u < 9.0; u += 0.37) {
    EXPECT_NEAR((fold_antiderivative(u + 1e-6) - fold_antiderivative(u - 1e-6)) / 2e-6, fold(u), 1e-6) << u;
    EXPECT_DOUBLE_EQ(fold_antiderivative(u), fold_antiderivative(-u)) << u;
  }
}

TEST(Wavefolder, MeanFoldIsTheMeanOverTheInterval) {
  const struct {
    const char* name;
    double h, u;
  } cases[] = {
      {"antiderivative, 2 wide", 0.0, 2.0},
      {"antiderivative, 5.3 wide", -1.7, 3.6},
      {"antiderivative, falling", 7.9, -2.2},
      {"1.5 across the corner at 1", 0.2, 1.7},
      {"1.5 across the corner at 1, falling", 1.7, 0.2},
      {"across the corner at -1", -0.4, -1.9},
      {"across the corner at 3", 2.1, 3.8},
      {"across the corner at -3", -3.9, -2.5},
      {"no corner", 1.2, 2.9},
      {"no corner, far out", 41.2, 42.1},
      {"negative far out", -40.5, -39.0},
  };
  for (const auto& c : cases) EXPECT_NEAR(mean_fold(c.h, c.u), numeric_mean(c.h, c.u), 1e-9) << c.name;
  EXPECT_EQ(mean_fold(1.5, 1.5), 0.5);
}

// A node with its catalogue defaults, ticked with inputs (signal, offsets
// of controls 0 to 3, reset trigger).
struct Folder {
  NodeStorage storage = test::storage_of(test::node_of(NodeKind::Wavefolder{}));
  Folder& set(std::size_t column, float value) {
    storage.controls.values32.at(column) = value;
    return *this;
  }
  std::vector<float> tick(float x, float reset = 0.0f, float drive_offset = 0.0f) {
    return test::tick32(storage, {x, drive_offset, 0.0f, 0.0f, 0.0f, reset}, 4);
  }
  WavefolderNode& node() { return storage.state.as<WavefolderNode>(); }
};

TEST(WavefolderNode, UnitDriveWithinTheThresholdDelaysByHalfASample) {
  Folder f;
  f.set(0, 1.0f);
  double previous = 0.0;
  for (int n = 0; n < 200; ++n) {
    const double x = static_cast<float>(0.9 * std::sin(0.13 * n));
    const std::vector<float> t = f.tick(static_cast<float>(x));
    const double half = (previous + x) / 2.0;
    ASSERT_NEAR(t[0], half, 1e-6) << n;
    ASSERT_NEAR(t[1], half, 1e-6) << n;
    ASSERT_EQ(t[2], static_cast<float>(half)) << n;
    ASSERT_EQ(t[3], 1.0f);
    previous = x;
  }
}

// Through the node: the step from the previous argument to this one.
TEST(WavefolderNode, FoldedIsTheMeanOverTheArgumentStep) {
  const struct { float from, to; } steps[] = {{0.0f, 2.5f}, {0.2f, 1.7f}, {-0.3f, -2.9f}, {3.5f, 2.25f}};
  for (const auto& s : steps) {
    Folder f;
    f.set(0, 1.0f).set(3, 1.0f);
    f.tick(s.from);
    const std::vector<float> t = f.tick(s.to);
    EXPECT_NEAR(t[1], numeric_mean(s.from, s.to), 1e-6) << s.from << " to " << s.to;
    const double r = std::fmod(static_cast<double>(s.to), 4.0);
    EXPECT_EQ(t[3], (r >= 1.0 && r < 3.0) || (r >= -3.0 && r < -1.0) ? -1.0f : 1.0f);
  }
}

TEST(WavefolderNode, AResetHeldHighClearsTheHistoryOnce) {
  Folder f;
  f.tick(0.8f);
  f.tick(0.6f, 0.7f);  // the rising edge: history cleared before this sample
  EXPECT_EQ(f.node().previous_input, static_cast<double>(0.6f));
  const std::vector<float> held = f.tick(0.4f, 0.9f);
  EXPECT_EQ(held[2], static_cast<float>((double{0.6f} + double{0.4f}) / 2.0))
      << "the history runs on while the trigger stays high";
  f.tick(0.2f, 0.1f);
  const std::vector<float> again = f.tick(0.5f, 0.5f);
  EXPECT_EQ(again[2], 0.25f) << "a new edge clears again";
  EXPECT_FALSE(f.tick(0.5f, kNan).empty());
  EXPECT_FALSE(f.node().trigger_high);
}

TEST(WavefolderNode, SettingsAreSanitisedAndTheOutputMixed) {
  const std::array<float, 6> none{};
  const float controls[] = {kNan, 100.0f, 0.0f, kNan, -9.0f, kNan};
  const WavefolderSettings s = WavefolderSettings::from_controls(controls, none).sanitized();
  EXPECT_EQ(s.drive, 2.0f);
  EXPECT_EQ(s.bias, 8.0f);
  EXPECT_EQ(s.threshold, 0.01f);
  EXPECT_EQ(s.mix, 1.0f);
  EXPECT_EQ(s.output_gain, -4.0f);
  EXPECT_EQ(s.output_offset, 0.0f);
  // Offset + gain x ((1 - mix) dry + mix folded).
  Folder f;
  f.set(3, 0.25f).set(4, 2.0f).set(5, 0.5f);
  f.tick(0.3f);
  const std::vector<float> t = f.tick(0.9f);
  EXPECT_NEAR(t[0], 0.5 + 2.0 * (0.75 * t[2] + 0.25 * t[1]), 1e-6);
  // The drive input offset adds to control 0.
  Folder driven;
  driven.tick(0.3f, 0.0f, 2.0f);
  EXPECT_EQ(driven.node().settings.drive, 4.0f);
}

TEST(WavefolderNode, NoteStartClearsOnlyWhenSwitchedOn) {
  for (const float on : {1.0f, 0.0f}) {
    ProgramNode node = test::node_of(NodeKind::Wavefolder{});
    node.values.values = std::vector<float>{2.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, on};
    NodeStorage storage = test::storage_of(node);
    test::tick32(storage, {0.7f, 0.0f, 0.0f, 0.0f, 0.0f, 0.9f}, 4);
    start_node(storage, node);
    const WavefolderNode& w = storage.state.as<WavefolderNode>();
    EXPECT_EQ(w.previous_input, on != 0.0f ? 0.0 : static_cast<double>(0.7f));
    EXPECT_EQ(w.trigger_high, on == 0.0f);
    reset_node(storage);
    EXPECT_EQ(w.previous_argument, 0.0);
  }
}

// Energy off the harmonics of a 1 kHz sine at 44.1 kHz (where aliases miss
// the harmonic bins), by DFT over 100 periods of 441 samples.
double off_harmonic_share(const std::vector<double>& y) {
  constexpr double kRate = 44100.0;
  double harmonic = 0.0;
  double total = 0.0;
  for (int bin = 1; bin <= 220; ++bin) {  // every 100 Hz up to 22 kHz
    std::complex<double> sum = 0.0;
    const double w = 2.0 * std::numbers::pi * 100.0 * bin / kRate;
    for (std::size_t n = 0; n < y.size(); ++n) sum += y[n] * std::polar(1.0, -w * static_cast<double>(n));
    const double energy = std::norm(sum);
    total += energy;
    if (bin % 10 == 0) harmonic += energy;
  }
  return (total - harmonic) / total;
}

TEST(WavefolderNode, AveragingCarriesLessAliasingThanTheNaiveFold) {
  Folder f;
  f.set(0, 8.0f);
  std::vector<double> averaged, naive;
  for (int n = 0; n < 441 * 101; ++n) {
    const double x = static_cast<float>(0.9 * std::sin(2.0 * std::numbers::pi * 1000.0 * n / 44100.0));
    const std::vector<float> t = f.tick(static_cast<float>(x));
    if (n < 441) continue;
    averaged.push_back(t[1]);
    naive.push_back(fold(8.0 * x));
  }
  const double a = 10.0 * std::log10(off_harmonic_share(averaged));
  const double b = 10.0 * std::log10(off_harmonic_share(naive));
  std::printf("off-harmonic energy at drive 8: averaged %.1f dB, naive %.1f dB\n", a, b);
  EXPECT_LT(a, b - 6.0);
}

}  // namespace
}  // namespace tambrelo
