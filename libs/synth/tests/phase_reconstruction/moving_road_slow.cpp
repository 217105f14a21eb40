// Moving notes through the whole road of one output sample: a saw with a
// 50 % tremolo whose spectrum holds only the harmonics and their sidebands, a
// 6 Hz vibrato saw, a position sweep through the morph and an exponential
// sweep through the saw's mip levels, every point sample inside its enclosure
// and every counter within its budget; written as WAV files for listening.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "../wavetable/wavetable_fixtures.hpp"
#include "support/sample_road.hpp"
#include "support/signal_figures.hpp"
#include "support/trajectory_generator.hpp"
#include "support/wav_file.hpp"
#include "tambrelo/synth/wavetable/wavetable_bank.hpp"

namespace tambrelo::reconstruction {
namespace {

constexpr double kRate = 48000.0;
constexpr IntegrationLimits kLimits{3.75e-7, 0.25, 4096, 4096, 64, 32};

struct Rendered {
  std::vector<double> samples;
  std::size_t failures = 0;
  std::size_t over_budget = 0;
  double widest = 0.0;  // the widest enclosure's radius
  double panels = 0.0;  // per sub-interval, on average
};

// Samples [0, count) of the note through the road; each must hold its
// point value inside its enclosure (the road checks it) within the budgets.
Rendered render(const WavetableGeometry& g, const test::NoteMotion& motion, std::size_t count) {
  test::SampleRoad road(g, *IntegrationSettings::make(kLimits));
  Rendered r;
  r.samples.reserve(count);
  double panels = 0.0;
  for (std::size_t n = 0; n < count; ++n) {
    const test::RoadOutcome outcome = road.render(test::note_trajectory(motion, static_cast<double>(n)));
    const auto* sample = std::get_if<test::RoadSample>(&outcome);
    if (sample == nullptr) {
      if (r.failures++ == 0) {
        ADD_FAILURE() << "sample " << n << ": " << debug(std::get<PhaseReconstructionError>(outcome));
      }
      r.samples.push_back(0.0);
      continue;
    }
    const PhaseMixtureWork& w = sample->work;
    if (w.candidate_panels > kLimits.panel_budget ||
        std::uint64_t{w.component_attempts} + w.reader_hull_calls > kLimits.component_budget) {
      ++r.over_budget;
    }
    panels += w.candidate_panels / 32.0;
    r.widest = std::max(r.widest, 0.5 * (sample->bounds.upper - sample->bounds.lower));
    r.samples.push_back(sample->value);
  }
  r.panels = panels / static_cast<double>(count);
  return r;
}

void expect_clean(const Rendered& r, const char* what) {
  EXPECT_EQ(r.failures, 0u) << what;
  EXPECT_EQ(r.over_budget, 0u) << what;
  std::printf("%-28s %zu samples, widest enclosure ±%.3g, %.2f panels per sub-interval\n", what, r.samples.size(),
              r.widest, r.panels);
}

// dB between the fundamental and the strongest bin that is neither a harmonic
// h·f nor one of its sidebands h·f ± t (DC excluded).
double sideband_figure(const std::vector<double>& signal, std::size_t f, std::size_t t) {
  const std::vector<double> m = test::magnitude_spectrum(signal);
  double other = 0.0;
  for (std::size_t bin = 1; bin < m.size(); ++bin) {
    const std::size_t near = (bin + f / 2) / f * f;  // the nearest harmonic bin
    const std::size_t off = bin > near ? bin - near : near - bin;
    if (near > 0 && (off == 0 || off == t)) continue;
    other = std::max(other, m[bin]);
  }
  return 20.0 * std::log10(m[f] / other);
}

TEST(MovingRoadSlow, ATremoloSawHoldsOnlyItsHarmonicsAndSidebands) {
  constexpr std::size_t kLength = 8192;
  constexpr std::size_t kSettle = 512;
  const test_tables::BuiltWavetable saw = test_tables::build(test_tables::saw());
  const WavetableGeometry g = test_tables::bound(saw);
  // Coherent: the note on bin 75, the tremolo on bin 4, both whole in the window.
  test::NoteMotion motion;
  motion.hz = 75.0 * kRate / kLength;
  motion.amplitude = 0.8;
  motion.tremolo_depth = 0.5;
  motion.tremolo_hz = 4.0 * kRate / kLength;
  const Rendered r = render(g, motion, kSettle + kLength);
  expect_clean(r, "tremolo saw");
  const std::vector<double> settled(r.samples.begin() + kSettle, r.samples.end());
  const double figure = sideband_figure(settled, 75, 4);
  std::printf("tremolo saw: every other line %.1f dB below the fundamental\n", figure);
  EXPECT_GE(figure, 100.0);
  EXPECT_TRUE(test::write_float_wav("moment_saw_tremolo.wav", r.samples, 48000));
}

TEST(MovingRoadSlow, AVibratoSawAndAPositionSweepStayInsideTheirEnclosures) {
  const test_tables::BuiltWavetable saw = test_tables::build(test_tables::saw());
  const test_tables::BuiltWavetable morph = test_tables::build(test_tables::morph());
  const WavetableGeometry saw_geometry = test_tables::bound(saw);
  const WavetableGeometry morph_geometry = test_tables::bound(morph);
  test::NoteMotion vibrato;
  vibrato.hz = 440.0;
  vibrato.amplitude = 0.8;
  vibrato.vibrato_depth = 0.01;
  vibrato.vibrato_hz = 6.0;
  const Rendered v = render(saw_geometry, vibrato, 24000);
  expect_clean(v, "6 Hz vibrato saw");
  EXPECT_TRUE(test::write_float_wav("moment_saw_vibrato.wav", v.samples, 48000));
  test::NoteMotion sweep;
  sweep.hz = 220.0;
  sweep.amplitude = 0.8;
  sweep.position = 0.0;
  sweep.position_to = 1.0;
  sweep.duration = 24000.0;
  const Rendered p = render(morph_geometry, sweep, 24000);
  expect_clean(p, "morph position sweep");
  EXPECT_TRUE(test::write_float_wav("moment_morph_sweep.wav", p.samples, 48000));
  std::printf("wrote moment_saw_vibrato.wav, moment_morph_sweep.wav\n");
}

// 110 Hz to 3.52 kHz exponentially in 1 s across every mip level and
// crossfade, beside the point read of the same table, PolyBLEP and naive.
TEST(MovingRoadSlow, TheSweepThroughTheWholeRoad) {
  constexpr std::size_t kLength = 48000;
  const test_tables::BuiltWavetable saw = test_tables::build(test_tables::saw());
  const WavetableGeometry g = test_tables::bound(saw);
  test::NoteMotion motion;
  motion.hz = 110.0;
  motion.amplitude = 0.5;
  motion.octaves = 5.0;
  motion.duration = static_cast<double>(kLength);
  const Rendered r = render(g, motion, kLength);
  expect_clean(r, "sweep by moments");
  std::vector<double> hz(kLength);
  std::vector<double> point(kLength);
  for (std::size_t n = 0; n < kLength; ++n) {
    const PhaseTrajectory t = test::note_trajectory(motion, static_cast<double>(n));
    const TrajectoryNode& node = t.nodes[kIntervalStartNode];
    hz[n] = node.frequency;
    point[n] = 0.5 * WavetableBank::read_band_limited(*saw.bank, node.phase - std::floor(node.phase), 0.0f,
                                                      static_cast<float>(node.frequency), static_cast<float>(kRate));
  }
  std::vector<double> blep = test::polyblep_saw(hz, kRate);
  std::vector<double> naive = test::naive_saw(hz, kRate);
  for (auto* s : {&blep, &naive}) {
    for (double& v : *s) v *= 0.5;
  }
  const double f_moments = test::sweep_figure(r.samples, hz, kRate);
  const double f_point = test::sweep_figure(point, hz, kRate);
  const double f_blep = test::sweep_figure(blep, hz, kRate);
  const double f_naive = test::sweep_figure(naive, hz, kRate);
  std::printf("sweep figures: moments %.1f dB, point read %.1f dB, PolyBLEP %.1f dB, naive %.1f dB\n", f_moments,
              f_point, f_blep, f_naive);
  EXPECT_GE(f_moments, 100.0);
  EXPECT_GT(f_moments, f_blep);
  using Named = std::pair<const char*, const std::vector<double>*>;
  for (const auto& [name, signal] :
       {Named{"sweep_moment_saw.wav", &r.samples}, Named{"sweep_point_saw.wav", &point},
        Named{"sweep_moment_polyblep_saw.wav", &blep}, Named{"sweep_moment_naive_saw.wav", &naive}}) {
    ASSERT_TRUE(test::write_float_wav(name, *signal, 48000)) << name;
    std::printf("wrote %s\n", name);
  }
}

}  // namespace
}  // namespace tambrelo::reconstruction
