// The first waveform by moments: a second of the 64-harmonic saw and of the
// morph at three positions, every sample inside its proven enclosure, and the
// tone figure of coherent notes beside the PolyBLEP and naive saws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "../wavetable/wavetable_fixtures.hpp"
#include "moment_waveform_check.hpp"
#include "support/signal_figures.hpp"
#include "support/wav_file.hpp"
#include "tambrelo/synth/wavetable/wavetable_bank.hpp"
#include "tambrelo/synth/wavetable/wavetable_mixture.hpp"

namespace tambrelo::reconstruction {
namespace {

constexpr double kRate = 48000.0;

// The band-limited point read of the same table at the same steady note.
std::vector<double> point_read(const WavetableBank& bank, double hz, std::size_t count) {
  const double advance = test_waveform::on_grid(hz, kRate);
  std::vector<double> out;
  out.reserve(count);
  for (std::size_t n = 0; n < count; ++n) {
    // The advance is a multiple of 2^-28 turns and n stays below 2^16, so the product fits in 53
    // bits and the fraction taken below is exact.
    const double phase = static_cast<double>(n) * advance;
    out.push_back(WavetableBank::read_band_limited(bank, phase - std::floor(phase), 0.0f, static_cast<float>(hz),
                                                   static_cast<float>(kRate)));
  }
  return out;
}

TEST(MomentWaveformSlow, ASecondOfSawAndMorphStaysInsideItsEnclosures) {
  const test_tables::BuiltWavetable saw = test_tables::build(test_tables::saw());
  const test_tables::BuiltWavetable morph = test_tables::build(test_tables::morph());
  const WavetableGeometry saw_geometry = test_tables::bound(saw);
  const WavetableGeometry morph_geometry = test_tables::bound(morph);
  struct Note {
    const char* what;
    const WavetableGeometry* geometry;
    double position;
  };
  // The entries point at the geometries above, which must outlive the loop. Position 0.5 lies on a
  // frame point of the morph, 0.1 and 0.9 between frame points.
  const Note notes[] = {{"saw", &saw_geometry, 0.0},
                        {"morph at 0.1", &morph_geometry, 0.1},
                        {"morph at 0.5", &morph_geometry, 0.5},
                        {"morph at 0.9", &morph_geometry, 0.9}};
  for (const Note& note : notes) {
    const test_waveform::Render r = test_waveform::render_note(*note.geometry, 440.0, 0.8, note.position, 48000);
    // render_note counts a sample the road refuses as a failure and stores 0.0 for it, so the
    // sample count stays 48000 either way.
    EXPECT_EQ(r.failures, 0u) << note.what;
    std::printf("%-13s 48000 samples, widest enclosure ±%.3g at sample %zu\n", note.what, r.widest_radius, r.widest);
    if (note.geometry == &saw_geometry) {
      // The listening files: the same second by moments, point read, PolyBLEP and naive.
      const std::vector<double> frequency(48000, 440.0);
      std::vector<double> scaled = point_read(*saw.bank, 440.0, 48000);
      // point_read takes no amplitude; this brings it to the 0.8 that render_note was given.
      for (double& v : scaled) v *= 0.8;
      EXPECT_TRUE(test::write_float_wav("moment_saw_440.wav", r.samples, 48000));
      EXPECT_TRUE(test::write_float_wav("point_saw_440.wav", scaled, 48000));
      EXPECT_TRUE(test::write_float_wav("polyblep_saw_440.wav", test::polyblep_saw(frequency, kRate), 48000));
      EXPECT_TRUE(test::write_float_wav("naive_saw_440.wav", test::naive_saw(frequency, kRate), 48000));
      std::printf("wrote moment_saw_440.wav, point_saw_440.wav, polyblep_saw_440.wav, naive_saw_440.wav\n");
    }
  }
}

TEST(MomentWaveformSlow, CoherentNotesKeepTheirToneFigure) {
  constexpr std::size_t kLength = 8192;
  // The road's output path carries state between samples, so its start from rest is cut off before
  // measuring. The cut only shifts the phase: the window still holds whole periods.
  constexpr std::size_t kSettle = 512;
  const test_tables::BuiltWavetable saw = test_tables::build(test_tables::saw());
  const WavetableGeometry g = test_tables::bound(saw);
  std::printf("note Hz   moments  point  PolyBLEP  naive (dB, tone figure)\n");
  // Each note makes a whole number of turns in kLength samples, so its harmonics fall on exact
  // bins. With odd bins the aliases stay apart from them: for 683, harmonic 7 at bin 4781 folds to
  // 8192 − 4781 = 3411, while harmonic 5 is at 3415.
  for (const std::size_t bin : {19u, 75u, 171u, 341u, 683u}) {
    const double hz = static_cast<double>(bin) * kRate / static_cast<double>(kLength);
    const test_waveform::Render r = test_waveform::render_note(g, hz, 0.8, 0.0, kSettle + kLength, kRate);
    ASSERT_EQ(r.failures, 0u) << hz;
    const std::vector<double> settled(r.samples.begin() + kSettle, r.samples.end());
    const std::vector<double> frequency(kLength, hz);
    const double moments = test::tone_figure(settled, bin);
    const std::vector<double> point = point_read(*saw.bank, hz, kSettle + kLength);
    // The point read keeps no state, but the same samples are dropped so that both figures cover
    // the same stretch of the note.
    const double read = test::tone_figure(std::vector<double>(point.begin() + kSettle, point.end()), bin);
    const double blep = test::tone_figure(test::polyblep_saw(frequency, kRate), bin);
    const double naive = test::tone_figure(test::naive_saw(frequency, kRate), bin);
    std::printf("%7.1f   %6.1f  %6.1f   %6.1f  %6.1f\n", hz, moments, read, blep, naive);
    // Only the moments figure has a floor; the other three are printed for comparison.
    EXPECT_GE(moments, 100.0) << hz;
    // Harmonics below 0.4 × the rate keep the level of the series read (the
    // mixture of mip levels at this note) within 0.15 dB: the droop of the
    // prefilter and the decimator.
    const std::vector<double> spectrum = test::magnitude_spectrum(settled);
    const WavetableMixture mixture = select_wavetable_mixture(g, 0.0, 0.0, hz, hz, hz, hz, 1, 0.0, 1, hz);
    double worst = 0.0;
    // z counts from 0, so it stands for harmonic z + 1. At 4002 Hz the limit of 19200 Hz leaves
    // four harmonics, as the fifth lies at 20010 Hz.
    for (std::size_t z = 0; static_cast<double>(z + 1) * hz < 0.4 * kRate; ++z) {
      std::complex<double> c = 0.0;
      for (std::size_t i = 0; i < mixture.count; ++i) {
        const MixtureTerm& term = mixture.terms[i];
        const WavetableFrame& frame = g.table->levels[term.level].frames[term.frame];
        // Mip levels differ in how many harmonics they keep, so one term may lack a harmonic that
        // another still has.
        if (z >= frame.harmonic_count()) continue;
        const double w = term.frame_weight.intercept.lower * term.level_weight.intercept.lower;
        // Terms are added as complex numbers before the magnitude is taken, so phase differences
        // between frames or levels count.
        c += w * std::complex<double>(frame.coefficients[z].re, frame.coefficients[z].im);
      }
      // No term holds this harmonic, and a wanted level of 0 would make the ratio below
      // meaningless.
      if (std::abs(c) == 0.0) continue;
      // A coefficient and its conjugate make a sinusoid of amplitude 2|c|, whose bin in a plain
      // transform of N samples has magnitude amplitude × N / 2. With |c| = 0.1 that is 0.8 × 0.2 ×
      // 4096 = 655.36.
      const double want = 0.8 * 2.0 * std::abs(c) * static_cast<double>(kLength) / 2.0;
      // The index stays below 0.4 × 8192, inside the half of the spectrum under Nyquist.
      worst = std::max(worst, std::fabs(20.0 * std::log10(spectrum[(z + 1) * bin] / want)));
    }
    EXPECT_LE(worst, 0.15) << hz;
    std::printf("          harmonics below 0.4 × the rate within %.4f dB of the series\n", worst);
  }
}

}  // namespace
}  // namespace tambrelo::reconstruction
