#include "tambrelo/synth/modular/nodes/wide_oscillator_core.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/signal_figures.hpp"
#include "tambrelo/synth/modular/nodes/node_state.hpp"

namespace tambrelo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

WideOscillatorCore core_at(Waveform waveform, double hz, double rate = 48000.0) {
  OscillatorNodeState s = OscillatorNodeState::make_wide(static_cast<float>(rate), waveform, 0.0);
  s.wide.set_frequency(hz);
  return s.wide;
}

TEST(WideOscillatorCore, ARateThatDividesTheSampleRateComesBackExactly) {
  // 480 Hz at 48 kHz: phase 0 exactly every 100 samples, where the sine's
  // reduced argument gives exactly 0.
  WideOscillatorCore core = core_at(Waveform::Sine, 480.0);
  for (int n = 1; n <= 1'000'000; ++n) {
    const double y = core.tick();
    if (n % 100 == 1) {
      ASSERT_EQ(y, 0.0) << n;
    }
    if (n % 100 == 0) {
      ASSERT_EQ(core.phase.hi, 0.0) << n;
      ASSERT_EQ(core.phase.lo, 0.0) << n;
    }
  }
}

TEST(WideOscillatorCore, ADyadicFrequencySitsExactlyOnItsMultiples) {
  // 261.625 Hz = 2093 / 8: N x f mod 48000 is exact in binary64.
  constexpr double f = 261.625;
  WideOscillatorCore core = core_at(Waveform::Saw, f);
  for (long n = 1; n <= 10'000'000; ++n) {
    core.tick();
    const double expected = std::fmod(static_cast<double>(n) * f, 48000.0);
    if (core.phase.hi != expected || core.phase.lo != 0.0) {
      FAIL() << "after " << n << " samples (" << core.phase.hi << ", " << core.phase.lo << ") for " << expected;
    }
  }
}

TEST(WideOscillatorCore, WaveformsAtKnownPhases) {
  const struct {
    const char* name;
    Waveform waveform;
    double hz;
    double phase;
    double value;
    double tolerance;
  } cases[] = {
      // Saw with increment 0.01: t = 0 at the wrap; p = -0.005, t = -0.5
      // gives -0.25 - 0.01 + 1; the naive saw away from it.
      {"saw at 0", Waveform::Saw, 480.0, 0.0, 0.0, 0.0},
      {"saw at 0.995", Waveform::Saw, 480.0, 0.995, 0.74, 1e-12},
      {"saw at 0.25", Waveform::Saw, 480.0, 0.25, -0.5, 0.0},
      // The reduced sine argument lands exactly on the zeros and the peak.
      {"sine at 0.5", Waveform::Sine, 480.0, 0.5, 0.0, 0.0},
      {"sine at 0.25", Waveform::Sine, 480.0, 0.25, 1.0, 0.0},
      {"sine at 0.75", Waveform::Sine, 480.0, 0.75, -1.0, 0.0},
      {"sine at 0.1", Waveform::Sine, 480.0, 0.1, std::sin(0.2 * M_PI), 1e-15},
      {"sine at 0.9", Waveform::Sine, 480.0, 0.9, std::sin(1.8 * M_PI), 1e-15},
      // Pulse of width 0.5 inside its halves, and half-way up its edge at 0.
      {"pulse high", Waveform::Pulse, 480.0, 0.25, 1.0, 0.0},
      {"pulse low", Waveform::Pulse, 480.0, 0.75, -1.0, 0.0},
      {"pulse at the rising edge", Waveform::Pulse, 480.0, 0.0, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    WideOscillatorCore core = core_at(c.waveform, c.hz);
    core.set_start_phase(c.phase);
    EXPECT_NEAR(core.tick(), c.value, c.tolerance) << c.name;
  }
}

TEST(WideOscillatorCore, SetFrequencySanitisesAndLimits) {
  const struct {
    double hz;
    double played;
  } cases[] = {{kNaN, 440.0}, {INFINITY, 440.0}, {-INFINITY, 440.0}, {30000.0, 21600.0}, {-5.0, 0.0}, {1000.0, 1000.0}};
  for (const auto& c : cases) {
    WideOscillatorCore core = core_at(Waveform::Saw, c.hz);
    EXPECT_EQ(core.frequency, c.played) << c.hz;
    EXPECT_EQ(core.increment, c.played / 48000.0) << c.hz;
    EXPECT_EQ(core.leak, std::max(1.0 / (0.15 * 48000.0), core.increment / 4.0)) << c.hz;
  }
  // The f32 entry widens first; the limit is formed in f32 even at a rate
  // whose 0.45 share is not a binary32 value.
  WideOscillatorCore odd = core_at(Waveform::Saw, 1e9, 44100.7);
  EXPECT_EQ(odd.frequency, static_cast<double>(static_cast<float>(44100.7) * 0.45f));
  odd.set_frequency_f32(1234.5f);
  EXPECT_EQ(odd.frequency, 1234.5);
}

TEST(WideOscillatorCoreDeathTest, ANanRateStopsTheLimit) {
  WideOscillatorCore core;
  core.sample_rate = kNaN;
  EXPECT_DEATH(core.set_frequency(100.0), "oscillator frequency limit");
}

TEST(WideOscillatorCore, TriangleStartsAtMinusOneAndStaysBounded) {
  WideOscillatorCore core = core_at(Waveform::Triangle, 50.0);
  EXPECT_EQ(core.seed_triangle(), -1.0);
  // Half-way up the band-limited edge at 0 the square is 0, so only the leak
  // moves the first sample; then it rises by 4 x increment, less the leak.
  const double first = core.tick();
  EXPECT_DOUBLE_EQ(first, -1.0 + core.leak);
  EXPECT_NEAR(core.tick() - first, 4.0 * core.increment - core.leak * first, 1e-15);
  double low = first;
  double high = first;
  for (int n = 0; n < 4 * 48000; ++n) {
    const double y = core.tick();
    low = std::min(low, y);
    high = std::max(high, y);
    ASSERT_LE(std::abs(core.triangle), 2.0);
  }
  // A full swing, centred.
  EXPECT_NEAR(low, -1.0, 0.02);
  EXPECT_NEAR(high, 1.0, 0.02);
}

TEST(WideOscillatorCore, SeedTriangleIsTheTriangleAtThePhase) {
  for (const double p : {0.0, 0.125, 0.25, 0.5, 0.6, 0.75, 0.999}) {
    WideOscillatorCore core = core_at(Waveform::Triangle, 50.0);
    core.set_start_phase(p);
    EXPECT_NEAR(core.seed_triangle(), 1.0 - 4.0 * std::abs(p - 0.5), 1e-12) << p;
    EXPECT_EQ(core.compensation, 0.0);
  }
}

TEST(WideOscillatorCore, StartPhasesWrapIntoTheCycle) {
  const struct {
    double start;
    double hi;
  } cases[] = {{-0.25, 36000.0}, {1.0, 0.0}, {1.5, 24000.0}, {kNaN, 0.0}, {-1.0, 0.0}};
  for (const auto& c : cases) {
    WideOscillatorCore core = core_at(Waveform::Saw, 100.0);
    core.set_start_phase(c.start);
    EXPECT_EQ(core.phase.hi + core.phase.lo, c.hi) << c.start;
    EXPECT_FALSE(std::signbit(core.phase.hi)) << c.start;
  }
}

// Off-grid energy of a coherent tone: the polyBLEP waveforms against the
// naive ones at about 3.1 kHz.
TEST(WideOscillatorCore, PolyBlepCarriesLessEnergyOffTheHarmonics) {
  constexpr std::size_t kLength = 8192;
  constexpr std::size_t kBin = 529;  // 3099.6 Hz at 48 kHz
  const double hz = 48000.0 * kBin / kLength;
  for (const Waveform waveform : {Waveform::Saw, Waveform::Pulse}) {
    WideOscillatorCore core = core_at(waveform, hz);
    core.pulse_width = 0.3;
    std::vector<double> band_limited(kLength);
    std::vector<double> naive(kLength);
    for (std::size_t n = 0; n < kLength; ++n) {
      const double phi = core.phase_minus(0.0);
      naive[n] = waveform == Waveform::Saw ? 2.0 * phi - 1.0 : (phi < 0.3 ? 1.0 : -1.0);
      band_limited[n] = core.tick();
    }
    const double blep = test::tone_figure(band_limited, kBin);
    const double plain = test::tone_figure(naive, kBin);
    std::printf("%s at %.1f Hz: polyBLEP %.1f dB, naive %.1f dB below the fundamental\n",
                waveform == Waveform::Saw ? "saw" : "pulse", hz, blep, plain);
    EXPECT_GT(blep, plain + 6.0);
  }
}

TEST(Binary64Tuning, OneFusedLawInEachWidth) {
  const struct {
    const char* name;
    double hz, pitch, offset, ratio, transpose, fine;
    double expected;
  } cases[] = {
      {"an octave up", 220.0, 0.0, 0.0, 1.0, 12.0, 0.0, 440.0},
      {"clamped at 192 semitones", 220.0, 288.0, 0.0, 1.0, 12.0, 0.0, 220.0 * 65536.0},
      {"clamped at -192 semitones", 220.0, -300.0, 0.0, 1.0, 0.0, 0.0, 220.0 / 65536.0},
      {"fine tune in cents and an offset", 100.0, 0.0, 5.0, 2.0, 0.0, 1200.0, 405.0},
  };
  for (const auto& c : cases) {
    const std::vector<double> in64 = {c.hz, c.pitch, c.offset};
    const std::vector<double> ctl64 = {c.ratio, c.transpose, c.fine};
    const std::vector<float> in32(in64.begin(), in64.end());
    const std::vector<float> ctl32(ctl64.begin(), ctl64.end());
    Binary64TuningCache a, b, d;
    EXPECT_EQ(Binary64Tuning::frequency_hz(a, std::span<const float>(in32), std::span<const float>(ctl32)), c.expected)
        << c.name;
    EXPECT_EQ(Binary64Tuning::frequency_hz(b, std::span<const double>(in64), std::span<const float>(ctl32)), c.expected)
        << c.name;
    EXPECT_EQ(Binary64Tuning::frequency_hz(d, std::span<const double>(in64), std::span<const double>(ctl64)),
              c.expected)
        << c.name;
  }
}

TEST(Binary64Tuning, TheCacheIsKeyedOnTheOctaveValue) {
  Binary64TuningCache cache;
  const std::vector<double> controls = {1.0, 12.0, 0.0};
  EXPECT_EQ(Binary64Tuning::frequency_hz(cache, std::span<const double>(std::vector<double>{220.0, 0.0, 0.0}),
                                         std::span<const double>(controls)),
            440.0);
  EXPECT_EQ(cache.key, std::bit_cast<std::uint64_t>(1.0));
  // A stale factor under the same key is used as it stands.
  cache.factor = 3.0;
  EXPECT_EQ(Binary64Tuning::frequency_hz(cache, std::span<const double>(std::vector<double>{100.0, 0.0, 0.0}),
                                         std::span<const double>(controls)),
            300.0);
}

}  // namespace
}  // namespace tambrelo
