// The kernels of 32-times oversampled reconstruction, per tier: sine table,
// Lagrange refinement (interpolated, constant and ramp lanes), the half-band
// stages and low-pass, decimate32, its interval twin and the prefilter, and
// the state copies a moment source makes per output sample. Against the
// 20.8 µs sample period at 48 kHz.
#include <benchmark/benchmark.h>

#include <random>

#include "tambrelo/synth/phase_reconstruction/decimation_bounds.hpp"
#include "tambrelo/synth/phase_reconstruction/decimator.hpp"
#include "tambrelo/synth/phase_reconstruction/lagrange_upsample.hpp"
#include "tambrelo/synth/phase_reconstruction/prefilter.hpp"
#include "tambrelo/synth/phase_reconstruction/sine_kernels.hpp"

namespace {

using namespace tambrelo::reconstruction;

// AVX-512 asks for avx512f and avx2 together, so a processor reporting only avx512f counts as
// lacking the tier. A tier not tested here, such as Portable, passes without a look at the
// features.
bool has_tier(SimdTier tier) {
  const tambrelo::CpuFeatures& f = tambrelo::cpu_features();
  if (tier == SimdTier::Avx) return f.avx;
  if (tier == SimdTier::Avx512) return f.avx512f && f.avx2;
  return true;
}

// SkipWithError does not leave the calling benchmark: the setup after this call still runs, and
// only the loop over state then makes no iterations. A tiered kernel must therefore be called
// inside that loop, or it would run on a processor without its instructions.
SimdTier tier_arg(benchmark::State& state) {
  const auto tier = static_cast<SimdTier>(state.range(0));
  if (!has_tier(tier)) state.SkipWithError("the processor lacks this tier");
  state.SetLabel(tier == SimdTier::Portable ? "portable" : tier == SimdTier::Avx ? "avx" : "avx512");
  return tier;
}

// The caller's fixed seed gives the same 32 values, from -1 up to 1, on each run, so the tiers are
// timed on equal input.
std::array<double, 32> random32(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::array<double, 32> x{};
  for (double& v : x) v = d(rng);
  return x;
}

void BM_SineTableEval32(benchmark::State& state) {
  SineTable table = SineTable::build();
  // Overwrites the tier the table was built with, so the kernel named by the argument is the one
  // measured.
  table.tier = tier_arg(state);
  Phases32 phases = random32(1);
  for (auto _ : state) {
    // Handing over the input as a modifiable object makes the compiler assume it changed, so it
    // cannot compute the result once and lift it out of the loop.
    benchmark::DoNotOptimize(phases);
    benchmark::DoNotOptimize(sine_table_eval32_tiered(table, phases));
  }
}
BENCHMARK(BM_SineTableEval32)->Arg(0)->Arg(1)->Arg(2);

// Range 1: 0 interpolated lanes, 1 constant lanes, 2 ramp and constants.
void BM_UpsampleLagrange(benchmark::State& state) {
  LagrangeKernel kernel = LagrangeKernel::build();
  kernel.tier = tier_arg(state);
  LaneHistory h{};
  std::mt19937_64 rng(2);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  const int shape = static_cast<int>(state.range(1));
  // Shapes 1 and 2 fill the lanes alike with 0.5; what sets shape 2 apart is the ramp flag passed
  // to the kernel.
  for (double& v : h) v = shape == 0 ? d(rng) : 0.5;
  const bool ramp = shape == 2;
  // Replaces the label that tier_arg set, which is why the tier is named again here, by number.
  state.SetLabel(std::string(shape == 0   ? "interpolated"
                             : shape == 1 ? "constant"
                                          : "ramp") +
                 " lanes, tier " + std::to_string(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(h);
    benchmark::DoNotOptimize(upsample32_lagrange(kernel, h, ramp, 0.01));
  }
}
BENCHMARK(BM_UpsampleLagrange)->ArgsProduct({{0, 1, 2}, {0, 1, 2}});

void BM_Decimate32(benchmark::State& state) {
  DecimatorKernels k = DecimatorKernels::design();
  k.tier = tier_arg(state);
  // Lives outside the loop, so each call starts from the state the call before left behind.
  DecimatorState s;
  const auto x = random32(3);
  for (auto _ : state) benchmark::DoNotOptimize(decimate32(s, k, x));
}
BENCHMARK(BM_Decimate32)->Arg(0)->Arg(1)->Arg(2);

// Each stage by its output count; process2 has the portable member only.
void BM_HalfbandProcess(benchmark::State& state) {
  DecimatorKernels k = DecimatorKernels::design();
  k.tier = tier_arg(state);
  HalfbandStage s;
  const auto x = random32(4);
  // A stage takes two inputs for each output, so these views cover the first 16, 8 and 4 values of
  // x; process16 takes all 32.
  const std::span<const double, 16> x16(x.data(), 16);
  const std::span<const double, 8> x8(x.data(), 8);
  const std::span<const double, 4> x4(x.data(), 4);
  // The choice is made once, outside the timed loops, so no iteration pays for the branch.
  switch (state.range(1)) {
    case 16:
      for (auto _ : state) benchmark::DoNotOptimize(s.process16(k, x));
      break;
    case 8:
      for (auto _ : state) benchmark::DoNotOptimize(s.process8(k, x16));
      break;
    case 4:
      for (auto _ : state) benchmark::DoNotOptimize(s.process4(k, x8));
      break;
    default:
      for (auto _ : state) benchmark::DoNotOptimize(s.process2(k, x4));
      break;
  }
}
// Nine runs come from the product; the tenth asks for two outputs, on tier 0 alone, and reaches
// the default case.
BENCHMARK(BM_HalfbandProcess)->ArgsProduct({{0, 1, 2}, {16, 8, 4}})->Args({0, 2});

void BM_Lowpass129Dot(benchmark::State& state) {
  const DecimatorKernels k = DecimatorKernels::design();
  const SimdTier tier = tier_arg(state);
  std::array<double, 129> w{};
  // A ramp from 0 at i = 0 to 0.128 at i = 128.
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<double>(i) * 1e-3;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w);
    benchmark::DoNotOptimize(lowpass129_dot(tier, k.lowpass, w));
  }
}
BENCHMARK(BM_Lowpass129Dot)->Arg(0)->Arg(1)->Arg(2);

void BM_DecimateBounds(benchmark::State& state) {
  const DecimatorKernels k = DecimatorKernels::design();
  DecimatorBoundsState s;
  const auto x = random32(5);
  std::array<Enclosure, 32> e{};
  // An x[i] of 0.5 becomes about [0.499999999, 0.500000001], low end first.
  for (std::size_t i = 0; i < 32; ++i) e[i] = {x[i] - 1e-9, x[i] + 1e-9};
  for (auto _ : state) benchmark::DoNotOptimize(decimate_bounds(s, k, e));
}
BENCHMARK(BM_DecimateBounds);

std::array<IntervalMoments, 32> intervals() {
  std::array<IntervalMoments, 32> in{};
  std::mt19937_64 rng(6);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  for (auto& iv : in)
    for (std::size_t j = 0; j < 8; ++j) {
      iv.midpoints[j] = d(rng);
      // Each enclosure is built around its own midpoint, so the point and interval inputs describe
      // the same values.
      iv.moments[j] = {iv.midpoints[j] - 1e-9, iv.midpoints[j] + 1e-9};
    }
  return in;
}

void BM_PrefilterApply(benchmark::State& state) {
  const auto tables = PrefilterTables::build(std::nullopt);
  const auto in = intervals();
  PrefilterState p;
  PrefilterBoundsState b;
  for (auto _ : state) benchmark::DoNotOptimize(Prefilter::apply(*tables, p, b, in));
}
BENCHMARK(BM_PrefilterApply);

// The point twin of the prefilter: 32 steps.
void BM_PrefilterSteps(benchmark::State& state) {
  const auto tables = PrefilterTables::build(std::nullopt);
  const auto in = intervals();
  PrefilterState p;
  for (auto _ : state) {
    // Working on a copy leaves p as it was, so each iteration repeats the same 32 steps from the
    // same start. The copy is part of the time measured.
    PrefilterState work = p;
    for (const auto& iv : in)
      benchmark::DoNotOptimize(Prefilter::step(work, tables->bspline7_matrix_f64, iv.midpoints));
  }
}
BENCHMARK(BM_PrefilterSteps);

// One output sample as a moment source decimates it: both states copied, then
// both decimators on the copies (9,256 + 18,472 bytes).
void BM_DecimationWithStateCopies(benchmark::State& state) {
  const DecimatorKernels k = DecimatorKernels::design();
  DecimatorState point;
  DecimatorBoundsState bounds;
  const auto x = random32(7);
  std::array<Enclosure, 32> e{};
  for (std::size_t i = 0; i < 32; ++i) e[i] = {x[i] - 1e-9, x[i] + 1e-9};
  for (auto _ : state) {
    DecimatorState p = point;
    DecimatorBoundsState b = bounds;
    benchmark::DoNotOptimize(decimate32(p, k, x));
    benchmark::DoNotOptimize(decimate_bounds(b, k, e));
    // Writing the copies back makes the next iteration continue from this one's result. These
    // assignments are timed too.
    point = p;
    bounds = b;
  }
  // Counts one copy of each state, without the write-back.
  state.counters["copied_bytes"] = static_cast<double>(sizeof(DecimatorState) + sizeof(DecimatorBoundsState));
}
BENCHMARK(BM_DecimationWithStateCopies);

void BM_StateCopies(benchmark::State& state) {
  DecimatorState point;
  DecimatorBoundsState bounds;
  for (auto _ : state) {
    DecimatorState p = point;
    DecimatorBoundsState b = bounds;
    // Without these the unused copies could be removed and the loop would measure nothing.
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_StateCopies);

}  // namespace
