// Steady notes in closed form: trajectory preparation with its anchors
// (steady against modulated), the channel view's Taylor coefficients packed
// against per order, the affine carrier per output interval at 1, 16 and 64
// harmonics on the reader and the harmonic path with its work counters, and
// the whole steady sample of the test support's road. Against the 20.8 µs
// sample period at 48 kHz.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "support/mip_table_builder.hpp"
#include "support/sample_road.hpp"
#include "support/trajectory_generator.hpp"
#include "tambrelo/synth/phase_reconstruction/affine_carrier.hpp"
#include "tambrelo/synth/phase_reconstruction/integration_context.hpp"

namespace {

using namespace tambrelo::reconstruction;
using tambrelo::test::BuiltWavetable;

constexpr double kPeriodNs = 1e9 / 48000.0;

IntegrationSettings moment_source_settings() { return *IntegrationSettings::make({3.75e-7, 0.25, 4096, 4096, 64, 32}); }

// Range 0: 0 steady, 1 vibrato.
void BM_PrepareTrajectoryWithAnchors(benchmark::State& state) {
  using tambrelo::test::TrajectoryShape;
  const PhaseTrajectory t =
      tambrelo::test::seeded_trajectory(state.range(0) == 0 ? TrajectoryShape::Steady : TrajectoryShape::Vibrato, 3);
  state.SetLabel(state.range(0) == 0 ? "steady" : "modulated");
  for (auto _ : state) {
    const auto prepared = prepare_trajectory(t);
    benchmark::DoNotOptimize(build_trajectory_anchors(*prepared));
  }
}
BENCHMARK(BM_PrepareTrajectoryWithAnchors)->Arg(0)->Arg(1);

// Range 0: packed (1) or per order (0); a degree-19 channel, fresh cells each time.
void BM_TaylorCoefficients(benchmark::State& state) {
  const bool packed = state.range(0) == 1;
  if (packed && !moment_source_settings().packed()) state.SkipWithError("the processor lacks AVX2");
  state.SetLabel(packed ? "packed" : "per order");
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  ChannelCoefficients c{};
  for (Enclosure& e : c) {
    const double v = d(rng);
    e = {v, v + 1e-15};
  }
  const Enclosure u{0.1, 0.1 + 1e-9};
  for (auto _ : state) {
    FullProducts table;
    benchmark::DoNotOptimize(ChannelView::taylor_coefficients(ChannelView(c, table, 19), u, packed));
  }
}
BENCHMARK(BM_TaylorCoefficients)->Arg(0)->Arg(1);

const BuiltWavetable& table_of(std::int64_t harmonics) {
  static const BuiltWavetable one = *tambrelo::test::build_mip_table({tambrelo::test::saw_harmonics(1)});
  static const BuiltWavetable sixteen = *tambrelo::test::build_mip_table({tambrelo::test::saw_harmonics(16)});
  static const BuiltWavetable sixty_four = *tambrelo::test::build_mip_table({tambrelo::test::saw_harmonics(64)});
  return harmonics == 1 ? one : harmonics == 16 ? sixteen : sixty_four;
}

// The same table without its cells: the reader declines, the harmonics run.
WavetableGeometry bind(const BuiltWavetable& built, bool cells) {
  if (cells) return *WavetableGeometry::bind_rate(built.geometry, std::nullopt);
  MipTable copy = *built.geometry.table;
  copy.source = nullptr;
  UnboundWavetableGeometry unbound = built.geometry;
  unbound.table = tambrelo::SharedBlock<MipTable>(std::make_shared<const MipTable>(std::move(copy)));
  return *WavetableGeometry::bind_rate(unbound, std::nullopt);
}

// Range 0: harmonics (1, 16, 64); range 1: 1 reader path, 0 harmonic path. A
// 55 Hz note, so every harmonic of the table sounds.
void BM_AffineCarrier(benchmark::State& state) {
  const bool reader = state.range(1) == 1;
  const WavetableGeometry geometry = bind(table_of(state.range(0)), reader);
  state.SetLabel(reader ? "reader" : "harmonic");
  tambrelo::test::TrajectoryControls controls;
  controls.frequency = 55.0;
  const PhaseTrajectory t = tambrelo::test::steady_trajectory(controls);
  const PreparedTrajectory prepared = *prepare_trajectory(t);
  const TrajectoryAnchors anchors = *build_trajectory_anchors(prepared);
  tambrelo::PhaseMixtureWork work;
  bool integrated = true;
  for (auto _ : state) {
    ValueProducts slots;
    work = {};
    const IntegrationContext context{geometry, moment_source_settings(), &anchors, &slots};
    const MixtureOutcome outcome = integrate_affine_carrier(context, t, 0, 32, work);
    integrated = integrated && std::holds_alternative<MixtureIntegral>(outcome);
    benchmark::DoNotOptimize(outcome);
  }
  if (!integrated) state.SkipWithError("the carrier did not integrate");
  state.counters["harmonics"] = work.affine_harmonics;
  state.counters["series_terms"] = work.affine_series_terms;
  state.counters["cell_pieces"] = work.reader_cell_pieces;
  state.counters["moment_blocks"] = work.reader_moment_blocks;
}
BENCHMARK(BM_AffineCarrier)->ArgsProduct({{1, 16, 64}, {1, 0}})->Unit(benchmark::kMicrosecond);

// The whole steady sample of a one-component saw at 440 Hz; `voices` is how
// many such notes one core renders in real time.
void BM_SteadySample(benchmark::State& state) {
  static const WavetableGeometry geometry = bind(table_of(64), true);
  tambrelo::test::SampleRoad road(geometry, moment_source_settings());
  const double advance = tambrelo::test::grid_advance(440.0, 48000.0);
  double n = 0.0;
  bool ok = true;
  for (auto _ : state) {
    const auto outcome = road.render(tambrelo::test::steady_sample_trajectory(advance, 0.5, 0.0, 440.0, n));
    ok = ok && std::holds_alternative<tambrelo::test::RoadSample>(outcome);
    n += 1.0;
  }
  if (!ok) state.SkipWithError("a sample failed");
  state.counters["voices"] =
      benchmark::Counter(kPeriodNs * 1e-9 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SteadySample)->Unit(benchmark::kMicrosecond);

}  // namespace
