// The wavetable paths: the band-limited point read beside a plain binary32
// linear table read, mixture selection and its drift bound, the periodic
// Taylor preparation for batches of one and four frames, the affine reader
// per output interval of a saw (and its moment-tree blocks beside reading
// the same runs cell by cell), and the mip-table builder's time and bytes.
// Against the 20.8 µs sample period at 48 kHz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

#include "support/mip_table_builder.hpp"
#include "tambrelo/synth/phase_reconstruction/affine_reader.hpp"
#include "tambrelo/synth/phase_reconstruction/periodic_taylor.hpp"
#include "tambrelo/synth/phase_reconstruction/simd_tier.hpp"
#include "tambrelo/synth/wavetable/wavetable_bank.hpp"
#include "tambrelo/synth/wavetable/wavetable_mixture.hpp"

namespace {

using namespace tambrelo::reconstruction;
using tambrelo::test::BuiltWavetable;

const BuiltWavetable& saw64() {
  static const BuiltWavetable built = *tambrelo::test::build_mip_table({tambrelo::test::saw_harmonics(64)});
  return built;
}

const WavetableGeometry& saw_geometry() {
  static const WavetableGeometry g = *WavetableGeometry::bind_rate(saw64().geometry, std::nullopt);
  return g;
}

// Five frames of 16 harmonics turning in phase.
const BuiltWavetable& morph() {
  static const BuiltWavetable built = [] {
    std::vector<tambrelo::test::Harmonics> frames;
    for (int i = 0; i < 5; ++i) {
      tambrelo::test::Harmonics c = tambrelo::test::saw_harmonics(16);
      for (std::size_t z = 0; z < c.size(); ++z) c[z] *= std::polar(1.0, 0.3 * i * static_cast<double>(z));
      frames.push_back(c);
    }
    return *tambrelo::test::build_mip_table(frames);
  }();
  return built;
}

// Range 0: the note in Hz; one output sample per iteration.
void BM_ReadBandLimited(benchmark::State& state) {
  const WavetableBank& bank = *saw64().bank;
  const auto hz = static_cast<float>(state.range(0));
  const double step = static_cast<double>(hz) / 48000.0;
  double phase = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(WavetableBank::read_band_limited(bank, phase, 0.0f, hz, 48000.0f));
    phase += step;
    phase -= std::floor(phase);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadBandLimited)->Arg(110)->Arg(440)->Arg(1760)->Arg(7040);

// The plain read it is measured against: one binary32 frame of 1024
// samples, linear between two of them.
void BM_LinearTableRead(benchmark::State& state) {
  const std::span<const float> frame = saw64().bank->levels[0].frames[0];
  const double step = 440.0 / 48000.0;
  double phase = 0.0;
  for (auto _ : state) {
    const double x = phase * static_cast<double>(frame.size());
    const auto i = static_cast<std::size_t>(x);
    const auto c = static_cast<float>(x - static_cast<double>(i));
    const float a = frame[i & 1023];
    const float b = frame[(i + 1) & 1023];
    benchmark::DoNotOptimize(a + (b - a) * c);
    phase += step;
    phase -= std::floor(phase);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinearTableRead);

// Range 0: 1 points (four terms), 0 ranges (four terms).
void BM_SelectWavetableMixture(benchmark::State& state) {
  static const WavetableGeometry g = *WavetableGeometry::bind_rate(morph().geometry, std::nullopt);
  const bool point = state.range(0) == 1;
  double hz = 900.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(hz);
    const WavetableMixture m = point ? select_wavetable_mixture(g, 0.6, 0.6, hz, hz, hz, hz, 1, 0.6, 1, hz)
                                     : select_wavetable_mixture(g, 0.55, 0.7, hz, hz + 20.0, hz, hz + 25.0, 0, 0, 0, 0);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_SelectWavetableMixture)->Arg(1)->Arg(0);

void BM_VariationBound(benchmark::State& state) {
  static const WavetableGeometry g = *WavetableGeometry::bind_rate(morph().geometry, std::nullopt);
  const WavetableMixture m = select_wavetable_mixture(g, 0.55, 0.7, 900, 920, 900, 925, 0, 0, 0, 0);
  double drift = 1e-5;
  for (auto _ : state) {
    benchmark::DoNotOptimize(drift);
    benchmark::DoNotOptimize(WavetableMixture::variation_bound(g, m, drift, 0.15, 25.0));
  }
}
BENCHMARK(BM_VariationBound);

// Range 0: harmonics; range 1: frames in the batch; range 2: 1 for the AVX2 lanes.
void BM_PreparePeriodicTaylorBatch(benchmark::State& state) {
  const auto h = static_cast<std::size_t>(state.range(0));
  std::mt19937_64 rng(h);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<tambrelo::test::Harmonics> frames(4);
  for (auto& f : frames) {
    f.resize(h);
    for (std::size_t z = 0; z < h; ++z)
      f[z] = {d(rng) / static_cast<double>(z + 1), d(rng) / static_cast<double>(z + 1)};
  }
  const BuiltWavetable built = *tambrelo::test::build_mip_table(frames);
  const auto& level = built.geometry.table->levels[0].frames;
  const std::array<const WavetableFrame*, 4> components{&level[0], &level[1], &level[2], &level[3]};
  const auto count = static_cast<std::size_t>(state.range(1));
  const bool packed = state.range(2) == 1 && table_features().avx2;
  if (state.range(2) == 1 && !packed) state.SkipWithError("the processor lacks AVX2");
  double lo = 0.123;
  for (auto _ : state) {
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(prepare_periodic_taylor_batch(components, count, lo, lo + 1e-4, packed));
  }
}
BENCHMARK(BM_PreparePeriodicTaylorBatch)->ArgsProduct({{16, 64, 256}, {1, 4}, {0, 1}});

tambrelo::PhaseMixtureWork read_interval(const IntegrationContext& context, const AffineCarrier& carrier,
                                         const WavetableMixture& mixture, benchmark::State& state) {
  tambrelo::PhaseMixtureWork work;
  for (auto _ : state) {
    work = {};
    const MixtureOutcome out = integrate_affine_reader(context, carrier, mixture, 0, 32, 0.0, work);
    if (!std::holds_alternative<MixtureIntegral>(out)) state.SkipWithError("the reader did not integrate");
    benchmark::DoNotOptimize(out);
  }
  return work;
}

// Range 0: the note in Hz; one output interval of 32 sub-intervals per iteration.
void BM_IntegrateAffineReader(benchmark::State& state) {
  const WavetableGeometry& g = saw_geometry();
  const IntegrationContext context{g, *IntegrationSettings::make({3.75e-7, 0.25, 4096, 4096, 64, 32})};
  const double hz = static_cast<double>(state.range(0));
  const AffineCarrier carrier{{1234.37, 1234.37}, hz / 48000.0, 0.8, 0.0, hz};
  const WavetableMixture m = select_wavetable_mixture(g, 0, 0, hz, hz, hz, hz, 1, 0, 1, hz);
  const tambrelo::PhaseMixtureWork work = read_interval(context, carrier, m, state);
  state.counters["terms"] = static_cast<double>(m.count);
  state.counters["cell_pieces"] = work.reader_cell_pieces;
}
BENCHMARK(BM_IntegrateAffineReader)->Arg(110)->Arg(440)->Arg(1760);

// 32 cells per sub-interval of the saw's level 0: range 0 is 1 with its
// moment trees, 0 with the trees taken away (every cell read alone).
void BM_AffineReaderRunsOf32Cells(benchmark::State& state) {
  static const WavetableGeometry cells_only = [] {
    auto copy = std::make_shared<MipTable>(*saw64().geometry.table);
    copy->frame_moments.clear();
    UnboundWavetableGeometry u = saw64().geometry;
    u.table = tambrelo::SharedBlock<MipTable>(copy);
    return *WavetableGeometry::bind_rate(u, std::nullopt);
  }();
  const WavetableGeometry& g = state.range(0) == 1 ? saw_geometry() : cells_only;
  const IntegrationContext context{g, *IntegrationSettings::make({3.75e-7, 0.25, 4096, 4096, 64, 32})};
  const AffineCarrier carrier{{0.0, 0.0}, 1.0, 0.8, 0.0, 100.0};
  const WavetableMixture m = select_wavetable_mixture(g, 0, 0, 100, 100, 100, 100, 1, 0, 1, 100);
  const tambrelo::PhaseMixtureWork work = read_interval(context, carrier, m, state);
  state.counters["blocks"] = work.reader_moment_blocks;
  state.counters["cell_pieces"] = work.reader_cell_pieces;
}
BENCHMARK(BM_AffineReaderRunsOf32Cells)->Arg(1)->Arg(0);

// Range 0: harmonics; range 1: frames.
void BM_BuildMipTable(benchmark::State& state) {
  const auto h = static_cast<std::size_t>(state.range(0));
  const std::vector<tambrelo::test::Harmonics> frames(static_cast<std::size_t>(state.range(1)),
                                                      tambrelo::test::saw_harmonics(h));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto built = tambrelo::test::build_mip_table(frames);
    bytes = built->bytes;
    benchmark::DoNotOptimize(built);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildMipTable)->ArgsProduct({{16, 64, 256}, {1, 5}})->Unit(benchmark::kMillisecond);

}  // namespace
