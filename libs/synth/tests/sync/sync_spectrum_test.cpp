/*
 * Renders band-limited waveforms through the B-spline path and checks their spectra. The first
 * test compares each measurable harmonic, aliases included, with the ideal Fourier amplitude times
 * sinc to the fourth power. The second prints and compares one tone figure for the sync-law saw
 * and a PolyBLEP saw. Both choose frequencies that are whole FFT bins, so a harmonic falls on one
 * bin and no window is needed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "bspline_assembly.hpp"
#include "support/signal_figures.hpp"
#include "tambrelo/synth/sync/sync_laws.hpp"

namespace tambrelo::sync {
namespace {

constexpr std::size_t kLength = 8192;
constexpr double kPi = 3.141592653589793;

std::vector<double> bspline_wave(SyncShape shape, double f, double width) {
  return sync::test::bspline_render(shape, std::vector<double>(kLength + 3, f), width);
}

// Fourier amplitude of harmonic h of each shape (one-sided).
double harmonic_amplitude(SyncShape shape, int h) {
  switch (shape) {
    case SyncShape::Saw: return 2.0 / (kPi * h);
    case SyncShape::Pulse: return h % 2 ? 4.0 / (kPi * h) : 0.0;
    case SyncShape::Triangle: return h % 2 ? 8.0 / (kPi * kPi * h * h) : 0.0;
    case SyncShape::Sine: return h == 1 ? 1.0 : 0.0;
  }
  return 0.0;
}

TEST(SyncSpectrum, EveryLineIsItsHarmonicTimesTheFourthPowerOfSinc) {
  for (SyncShape shape : {SyncShape::Saw, SyncShape::Pulse, SyncShape::Triangle}) {
    for (std::size_t bin : {75u, 171u, 427u, 853u, 1707u}) {  // about 440 Hz to 10 kHz at 48 kHz
      const double f = static_cast<double>(bin) / kLength;
      std::vector<std::complex<double>> spectrum;
      for (double v : bspline_wave(shape, f, 0.5)) spectrum.emplace_back(v, 0.0);
      tambrelo::test::fft(spectrum);
      int checked = 0;
      for (int h = 1; h < 400; ++h) {
        // The droop follows the unfolded frequency in cycles per sample, even for a harmonic that
        // aliases. For bin 1707 and h = 1, x is about 0.208 and sinc^4 about 0.75, or -2.5 dB.
        const double x = h * f;
        const double sinc = std::sin(kPi * x) / (kPi * x);
        const double expected = harmonic_amplitude(shape, h) * std::pow(std::abs(sinc), 4.0);
        // Also drops the absent even harmonics, whose zero would reach log10 below.
        if (expected < 1e-7) continue;
        // The folded bin; skip lines that share a bin with another harmonic.
        std::size_t folded = (static_cast<std::size_t>(h) * bin) % kLength;
        if (folded > kLength / 2) folded = kLength - folded;
        if (folded == 0 || folded == kLength / 2) continue;
        bool shared = false;
        // Matters when bin shares a factor with kLength: at bin 2048, harmonics 1 and 3 would both
        // fold onto 2048.
        for (int g = 1; g < 400 && !shared; ++g) {
          std::size_t other = (static_cast<std::size_t>(g) * bin) % kLength;
          if (other > kLength / 2) other = kLength - other;
          shared = g != h && other == folded && harmonic_amplitude(shape, g) > 0.0;
        }
        if (shared) continue;
        const double measured = 2.0 * std::abs(spectrum[folded]) / kLength;
        ASSERT_NEAR(20.0 * std::log10(measured), 20.0 * std::log10(expected), 0.5)
            << "shape " << int(shape) << " bin " << bin << " harmonic " << h;
        ++checked;
      }
      // Without this, a run that skipped all its harmonics would pass.
      EXPECT_GT(checked, 0);
    }
  }
}

TEST(SyncSpectrum, TheSawsToneFigureStandsBesidePolyBlep) {
  std::printf("note Hz   sync-law saw  PolyBLEP (dB, tone figure)\n");
  for (std::size_t bin : {75u, 171u, 427u, 853u, 1707u}) {
    const double f = static_cast<double>(bin) / kLength;
    const double law = tambrelo::test::tone_figure(bspline_wave(SyncShape::Saw, f, 0.5), bin);
    const double blep = tambrelo::test::tone_figure(
        tambrelo::test::polyblep_saw(std::vector<double>(kLength, f * 48000.0), 48000.0), bin);
    std::printf("%7.1f   %12.1f  %8.1f\n", f * 48000.0, law, blep);
    EXPECT_GT(law, blep);
  }
}

}  // namespace
}  // namespace tambrelo::sync
