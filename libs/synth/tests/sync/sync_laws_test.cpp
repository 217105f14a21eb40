/*
 * Compares the waveform integrals of a sync interval with a 256-bit quadrature, then pins values
 * that can be worked out by hand. The random comparison and its assertions live in the oracle
 * helper, so the first test only picks the seed and rounds and prints the worst error. The others
 * build intervals directly and go on to breakpoints, phase wrapping and the paired sample.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "sync_oracle.hpp"
#include "tambrelo/synth/sync/sync_laws.hpp"

namespace tambrelo::sync {
namespace {

using test::one_segment;

TEST(SyncLaws, IntegralsMatchAQuadratureOfTheWaveform) {
  const double worst = test::expect_laws_hold_the_oracle(113, 60);
  std::printf("largest difference from the MPFR quadrature: %.3g\n", worst);
}

TEST(SyncLaws, SineMomentsAreContinuousAtTheSeriesThresholds) {
  const CubicKernels k = bspline_kernels();
  for (double theta : {0.125, 0.5}) {
    // θ = rate × 2π × H with the whole interval, H = 0.5.
    const double below = std::nextafter(theta, 0.0) / 3.141592653589793;
    // The two rates come from the doubles just below and just above θ, so a gap beyond 1e-14 would
    // be a jump between formulas, not the waveform's own slope.
    const double above = std::nextafter(theta, 1.0) / 3.141592653589793;
    const auto a = sync_wave_segment_value(0.5, 0.0, SyncShape::Sine, one_segment(0.1, below), k);
    const auto b = sync_wave_segment_value(0.5, 0.0, SyncShape::Sine, one_segment(0.1, above), k);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(a[i], b[i], 1e-14) << theta << " kernel " << i;
    const double c = sync_wave_interval_integral(0.5, 0.0, SyncShape::Sine, one_segment(0.1, below), 1.0, -1.0);
    const double d = sync_wave_interval_integral(0.5, 0.0, SyncShape::Sine, one_segment(0.1, above), 1.0, -1.0);
    EXPECT_NEAR(c, d, 1e-14) << theta;
  }
}

TEST(SyncLaws, EdgeCasesOfTheSegmentsAndWeights) {
  const CubicKernels k = bspline_kernels();
  SyncInterval none;
  none.state = 0;
  // Negative zero compares equal to 0.0, so the sign of an empty interval's integral needs a check
  // of its own.
  EXPECT_TRUE(std::signbit(sync_wave_interval_integral(0.5, 0.0, SyncShape::Saw, none, 1.0, -1.0)));
  EXPECT_EQ(sync_wave_interval_integral(0.5, 0.0, SyncShape::Saw, none, 1.0, -1.0), 0.0);
  for (double v : sync_wave_segment_value(0.5, 0.0, SyncShape::Saw, none, k)) EXPECT_EQ(v, 0.0);

  // A pulse that stays high: v = 1 weighted by 1 − t gives 1/2; the four kernels sum to 1.
  const SyncInterval high = one_segment(0.1, 0.2);
  EXPECT_DOUBLE_EQ(sync_wave_interval_integral(0.75, 0.0, SyncShape::Pulse, high, 1.0, -1.0), 0.5);
  const auto parts = sync_wave_segment_value(0.75, 0.0, SyncShape::Pulse, high, k);
  EXPECT_NEAR(parts[0] + parts[1] + parts[2] + parts[3], 1.0, 1e-15);

  // Breakpoints: one piece for a saw that does not wrap; a pulse of width 0.25 over a turn.
  EXPECT_EQ(sync_wave_breakpoints({0.0, 1.0, 0.1, 0.3}, 0.5, SyncShape::Saw, 0.1).count, 2u);
  // The phase runs from 0.5 to 1.49, crossing 1.0 after 0.5 / 0.99 and 1.25 after 0.75 / 0.99;
  // with both ends that makes four times.
  const Breakpoints pulse = sync_wave_breakpoints({0.0, 1.0, 0.5, 0.99}, 0.25, SyncShape::Pulse, 0.5);
  ASSERT_EQ(pulse.count, 4u);
  EXPECT_NEAR(pulse.times[1], 0.5 / 0.99, 1e-15);
  EXPECT_NEAR(pulse.times[2], 0.75 / 0.99, 1e-15);
  const Breakpoints tri = sync_wave_breakpoints({0.0, 1.0, 0.3, 0.4}, 0.5, SyncShape::Triangle, 0.3);
  ASSERT_EQ(tri.count, 3u);
  EXPECT_NEAR(tri.times[1], 0.5, 1e-15);
  EXPECT_EQ(sync_wave_breakpoints({0.0, 1.0, 0.3, std::nan("")}, 0.5, SyncShape::Triangle, 0.3).count, 2u);

  // Adding 1 to -1e-20 rounds to exactly 1.0, which has to fold to 0 to stay below a whole turn.
  EXPECT_EQ(sync_fract(-1e-20), 0.0);
  EXPECT_EQ(sync_fract(std::nan("")), 0.0);
  EXPECT_EQ(sync_fract(-0.25), 0.75);

  // The tent sample: no previous record reads half the waveform at the start;
  // a sum beyond 1 is clamped.
  SyncInterval full = one_segment(0.0, 0.0);
  EXPECT_EQ(paired_waveform_sample(nullptr, 0.75, 0.0, full, SyncShape::Pulse), 1.0);
  const SyncInterval prev = full;
  EXPECT_EQ(paired_waveform_sample(&prev, 0.75, 0.0, full, SyncShape::Pulse), 1.0);
  // At 0.8 the pulse of width 0.75 is low, so this interval gives -1/2 against +1/2 from prev, a
  // copy still at phase 0.
  full.segments[0].phase = 0.8;
  EXPECT_NEAR(paired_waveform_sample(&prev, 0.75, 0.0, full, SyncShape::Pulse), 0.0, 1e-15);
}

}  // namespace
}  // namespace tambrelo::sync
