#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "tambrelo/synth/sync/sync_laws.hpp"

namespace tambrelo::sync {
namespace {

using LD = long double;

// The waveform straight from the phase, in extended precision.
LD wave(SyncShape shape, LD phase, LD width) {
  LD w = phase - std::floor(phase);
  switch (shape) {
    case SyncShape::Sine: return std::sin(2.0L * 3.14159265358979323846264338327950288L * w);
    case SyncShape::Saw: return 2.0L * w - 1.0L;
    case SyncShape::Pulse: return w < width ? 1.0L : -1.0L;
    case SyncShape::Triangle: return 1.0L - 4.0L * std::fabs(w - 0.5L);
  }
  return 0.0L;
}

// ∫ wave · weight over a segment by 10-point Gauss–Legendre on 64 panels
// between the exact phase crossings.
template <class Weight>
LD reference(SyncShape shape, const SyncSegment& s, LD width, LD offset, Weight weight) {
  if (!(s.start < s.end)) return 0.0L;
  const LD p0 = static_cast<LD>(s.phase) + offset;
  const LD rate = s.rate;
  std::vector<LD> cuts{s.start, s.end};
  if (rate != 0.0L) {
    const LD a = p0, b = p0 + rate * (static_cast<LD>(s.end) - s.start);
    for (LD k = std::floor(std::min(a, b)) - 1; k <= std::ceil(std::max(a, b)) + 1; k += 1.0L)
      for (LD h : {k, k + 0.5L, k + width}) {
        const LD t = (h - p0) / rate + s.start;
        if (t > s.start && t < s.end) cuts.push_back(t);
      }
  }
  std::sort(cuts.begin(), cuts.end());
  static const LD x[5] = {0.1488743389816312108848260L, 0.4333953941292471907992659L, 0.6794095682990244062343274L,
                          0.8650633666889845107320967L, 0.9739065285171717200779640L};
  static const LD w[5] = {0.2955242247147528701738930L, 0.2692667193099963550912269L, 0.2190863625159820439955349L,
                          0.1494513491505805931457763L, 0.0666713443086881375935688L};
  LD sum = 0.0L;
  for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
    const LD step = (cuts[c + 1] - cuts[c]) / 64.0L;
    for (int p = 0; p < 64; ++p) {
      const LD mid = cuts[c] + step * (p + 0.5L), half = step * 0.5L;
      for (int i = 0; i < 5; ++i)
        for (LD sign : {-1.0L, 1.0L}) {
          const LD t = mid + sign * half * x[i];
          sum += w[i] * half * wave(shape, p0 + rate * (t - s.start), width) * weight(t);
        }
    }
  }
  return sum;
}

SyncInterval one_segment(double phase, double rate) {
  SyncInterval iv;
  iv.state = 0;
  iv.start_phase = phase;
  iv.segment_count = 1;
  iv.segments[0] = {0.0, 1.0, phase, rate};
  return iv;
}

SyncInterval synced(double phase, double rate, double at, double reset) {
  SyncInterval iv = one_segment(phase, rate);
  iv.segment_count = 2;
  iv.segments[0].end = at;
  iv.segments[1] = {at, 1.0, reset, rate};
  return iv;
}

TEST(SyncLaws, IntegralsMatchAQuadratureOfTheWaveform) {
  const CubicKernels k = bspline_kernels();
  std::mt19937_64 rng(113);
  std::uniform_real_distribution<double> rate_d(-0.45, 0.45), phase_d(-3.0, 3.0), unit(0.05, 0.95);
  double worst = 0.0;
  for (SyncShape shape : {SyncShape::Sine, SyncShape::Saw, SyncShape::Pulse, SyncShape::Triangle}) {
    for (int round = 0; round < 60; ++round) {
      const double width = unit(rng), offset = 0.3 * phase_d(rng);
      const SyncInterval iv =
          round % 2 ? synced(phase_d(rng), rate_d(rng), unit(rng), 0.0) : one_segment(phase_d(rng), rate_d(rng));
      const auto values = sync_wave_segment_value(width, offset, shape, iv, k);
      for (std::size_t i = 0; i < 4; ++i) {
        LD ref = 0.0L;
        for (std::size_t s = 0; s < iv.segment_count; ++s)
          ref += reference(shape, iv.segments[s], width, offset, [&](LD t) {
            const Cubic& c = k.kernels[i];
            return ((c[3] * t + c[2]) * t + c[1]) * t + c[0];
          });
        worst = std::max(worst, static_cast<double>(std::fabs(values[i] - ref)));
        ASSERT_NEAR(values[i], static_cast<double>(ref), 1e-13) << int(shape) << " kernel " << i << " round " << round;
      }
      for (auto [c, d] : {std::pair{1.0, -1.0}, std::pair{0.0, 1.0}}) {
        LD ref = 0.0L;
        for (std::size_t s = 0; s < iv.segment_count; ++s)
          ref += reference(shape, iv.segments[s], width, offset, [&](LD t) { return c + d * t; });
        ASSERT_NEAR(sync_wave_interval_integral(width, offset, shape, iv, c, d), static_cast<double>(ref), 1e-13)
            << int(shape) << " round " << round;
      }
    }
  }
  std::printf("largest difference from the quadrature: %.3g\n", worst);
}

TEST(SyncLaws, SineMomentsAreContinuousAtTheSeriesThresholds) {
  const CubicKernels k = bspline_kernels();
  for (double theta : {0.125, 0.5}) {
    // θ = rate × 2π × H with the whole interval, H = 0.5.
    const double below = std::nextafter(theta, 0.0) / 3.141592653589793;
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
  const Breakpoints pulse = sync_wave_breakpoints({0.0, 1.0, 0.5, 0.99}, 0.25, SyncShape::Pulse, 0.5);
  ASSERT_EQ(pulse.count, 4u);
  EXPECT_NEAR(pulse.times[1], 0.5 / 0.99, 1e-15);
  EXPECT_NEAR(pulse.times[2], 0.75 / 0.99, 1e-15);
  const Breakpoints tri = sync_wave_breakpoints({0.0, 1.0, 0.3, 0.4}, 0.5, SyncShape::Triangle, 0.3);
  ASSERT_EQ(tri.count, 3u);
  EXPECT_NEAR(tri.times[1], 0.5, 1e-15);
  EXPECT_EQ(sync_wave_breakpoints({0.0, 1.0, 0.3, std::nan("")}, 0.5, SyncShape::Triangle, 0.3).count, 2u);

  EXPECT_EQ(sync_fract(-1e-20), 0.0);
  EXPECT_EQ(sync_fract(std::nan("")), 0.0);
  EXPECT_EQ(sync_fract(-0.25), 0.75);

  // The tent sample: no previous record reads half the waveform at the start;
  // a sum beyond 1 is clamped.
  SyncInterval full = one_segment(0.0, 0.0);
  EXPECT_EQ(paired_waveform_sample(nullptr, 0.75, 0.0, full, SyncShape::Pulse), 1.0);
  const SyncInterval prev = full;
  EXPECT_EQ(paired_waveform_sample(&prev, 0.75, 0.0, full, SyncShape::Pulse), 1.0);
  full.segments[0].phase = 0.8;
  EXPECT_NEAR(paired_waveform_sample(&prev, 0.75, 0.0, full, SyncShape::Pulse), 0.0, 1e-15);
}

}  // namespace
}  // namespace tambrelo::sync
