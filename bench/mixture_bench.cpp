// The integration entry per output interval on the notes a moment source
// plays: a steady note (the carrier), the same note forced through the
// partition by a one-ulp amplitude ripple, a tremolo, a vibrato, a position
// sweep across the morph's frames and an exponential sweep through the saw's
// mip levels, each with its panels per sub-interval and hull share; and the
// whole road of one output sample for the moving notes, as a multiple of the
// 20.8 µs sample period at 48 kHz (`periods`; below 1 is faster than real time).
#include <benchmark/benchmark.h>

#include <cmath>
#include <variant>
#include <vector>

#include "support/mip_table_builder.hpp"
#include "support/sample_road.hpp"
#include "support/trajectory_generator.hpp"
#include "tambrelo/synth/phase_reconstruction/phase_mixture_integration.hpp"

namespace {

using namespace tambrelo::reconstruction;
using tambrelo::PhaseMixtureWork;
using tambrelo::test::NoteMotion;

constexpr double kRate = 48000.0;
constexpr std::size_t kSamples = 4096;  // of each note, cycled

IntegrationSettings settings() { return *IntegrationSettings::make({3.75e-7, 0.25, 4096, 4096, 64, 32}); }

WavetableGeometry bound(const std::vector<tambrelo::test::Harmonics>& frames) {
  static std::vector<tambrelo::test::BuiltWavetable> kept;  // the geometries share their tables
  kept.push_back(*tambrelo::test::build_mip_table(frames, kRate));
  return *WavetableGeometry::bind_rate(kept.back().geometry, std::nullopt);
}

const WavetableGeometry& saw() {
  static const WavetableGeometry g = bound({tambrelo::test::saw_harmonics(64)});
  return g;
}

const WavetableGeometry& morph() {
  static const WavetableGeometry g = bound(tambrelo::test::morph_frames());
  return g;
}

enum Note : std::int64_t { kSteady, kRipple, kTremolo, kVibrato, kPositionSweep, kFrequencySweep };

const char* name_of(std::int64_t note) {
  static const char* const names[] = {
      "steady",         "steady, one-ulp ripple",  "tremolo 50 % at 5 Hz", "vibrato 1 % at 6 Hz",
      "position sweep", "sweep 110 Hz to 3.52 kHz"};
  return names[note];
}

NoteMotion motion_of(std::int64_t note) {
  NoteMotion m;
  m.hz = 440.0;
  m.amplitude = 0.5;
  if (note == kTremolo) {
    m.tremolo_depth = 0.5;
    m.tremolo_hz = 5.0;
  } else if (note == kVibrato) {
    m.vibrato_depth = 0.01;
    m.vibrato_hz = 6.0;
  } else if (note == kPositionSweep) {
    m.position_to = 1.0;
    m.duration = kSamples;
  } else if (note == kFrequencySweep) {
    m.hz = 110.0;
    m.octaves = 5.0;
    m.duration = kRate;
  }
  return m;
}

const WavetableGeometry& geometry_of(std::int64_t note) { return note == kPositionSweep ? morph() : saw(); }

// The note's trajectories: samples spread over its first second (a sweep's
// whole range), or the first kSamples of a steady note.
std::vector<PhaseTrajectory> trajectories(std::int64_t note) {
  std::vector<PhaseTrajectory> out;
  for (std::size_t i = 0; i < kSamples; ++i) {
    const double n =
        note == kFrequencySweep ? std::floor(static_cast<double>(i) * kRate / kSamples) : static_cast<double>(i);
    if (note == kSteady || note == kRipple) {
      out.push_back(
          tambrelo::test::steady_sample_trajectory(tambrelo::test::grid_advance(440.0, kRate), 0.5, 0.0, 440.0, n));
      if (note == kRipple) out.back().nodes[13].amplitude = std::nextafter(0.5, 1.0);
    } else {
      PhaseTrajectory t = tambrelo::test::note_trajectory(motion_of(note), n);
      const double turns = std::floor(t.nodes[kIntervalStartNode].phase);
      for (TrajectoryNode& node : t.nodes) node.phase -= turns;
      out.push_back(t);
    }
  }
  return out;
}

void BM_IntegratePhaseMixture(benchmark::State& state) {
  const std::int64_t note = state.range(0);
  const std::vector<PhaseTrajectory> notes = trajectories(note);
  const WavetableGeometry& g = geometry_of(note);
  const IntegrationSettings s = settings();
  std::size_t i = 0;
  double panels = 0.0;
  double hulls = 0.0;
  double carried = 0.0;
  bool ok = true;
  for (auto _ : state) {
    PhaseMixtureWork work;
    const auto out = integrate_phase_mixture(s, notes[i], g, work);
    ok = ok && out.has_value();
    panels += work.candidate_panels;
    hulls += work.boundary_admitted_panels;
    carried += work.affine_admitted_intervals == 32 ? 1.0 : 0.0;
    benchmark::DoNotOptimize(out);
    i = (i + 1) % notes.size();
  }
  if (!ok) state.SkipWithError("an interval failed");
  const auto n = static_cast<double>(state.iterations());
  state.SetLabel(name_of(note));
  state.counters["panels_per_sub"] = panels / n / 32.0;
  state.counters["hull_share"] = panels > 0.0 ? hulls / panels : 0.0;
  state.counters["carrier_share"] = carried / n;
  state.counters["periods"] =
      benchmark::Counter(1.0 / kRate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IntegratePhaseMixture)->DenseRange(kSteady, kFrequencySweep)->Unit(benchmark::kMicrosecond);

// The whole road: integration, prefilter, alignment and both decimations.
void BM_MovingSample(benchmark::State& state) {
  const std::int64_t note = state.range(0);
  const std::vector<PhaseTrajectory> notes = trajectories(note);
  tambrelo::test::SampleRoad road(geometry_of(note), settings());
  std::size_t i = 0;
  bool ok = true;
  for (auto _ : state) {
    const auto outcome = road.render(notes[i]);
    ok = ok && std::holds_alternative<tambrelo::test::RoadSample>(outcome);
    i = (i + 1) % notes.size();
  }
  if (!ok) state.SkipWithError("a sample failed");
  state.SetLabel(name_of(note));
  state.counters["periods"] =
      benchmark::Counter(1.0 / kRate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MovingSample)->DenseRange(kSteady, kFrequencySweep)->Unit(benchmark::kMicrosecond);

}  // namespace
