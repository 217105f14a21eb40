// The shared filter designs per frame, over a 256-frame block of a steady
// 110 Hz signal: the state-variable filter in both precisions, the filter bank,
// the EQ biquad, the ladder (linear, saturating on a steady signal, and its
// worst case of 16 Newton iterations with 9 trial points each) and the
// oversampler. Each design a modular voice owns should stay near 13 ns per
// frame, so that 96 voices fit in 6 % of a 256-frame block at 48 kHz.

#include <array>
#include <cmath>
#include <numbers>

#include <benchmark/benchmark.h>

#include "tambrelo/effects/oversampler.hpp"
#include "tambrelo/filters/eq_biquad.hpp"
#include "tambrelo/filters/filter_bank.hpp"
#include "tambrelo/filters/ladder.hpp"
#include "tambrelo/filters/svf.hpp"

namespace {

using namespace tambrelo;

constexpr std::size_t kBlock = 256;

std::array<float, kBlock * 4> steady_signal() {
  std::array<float, kBlock * 4> v{};
  for (std::size_t n = 0; n < v.size(); ++n) {
    v[n] = 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * 110.0f * static_cast<float>(n) / 48000.0f);
  }
  return v;
}

void per_frame(benchmark::State& state, std::size_t frames_per_iteration) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames_per_iteration));
  state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * frames_per_iteration),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Runs step(frame index) over one block per iteration, keeping its sum alive.
template <class Step>
void run_blocks(benchmark::State& state, Step step) {
  for (auto _ : state) {
    double sum = 0.0;
    for (std::size_t n = 0; n < kBlock; ++n) sum += static_cast<double>(step(n));
    benchmark::DoNotOptimize(sum);
  }
  per_frame(state, kBlock);
}

void BM_SvfTick(benchmark::State& state) {
  const auto x = steady_signal();
  Svf svf(48000.0f);
  svf.set_cutoff_q(800.0f, 2.0f);
  run_blocks(state, [&](std::size_t n) { return svf.tick(x[n]).low; });
}
BENCHMARK(BM_SvfTick);

void BM_PreciseSvfTick(benchmark::State& state) {
  const auto x = steady_signal();
  PreciseSvf svf(48000.0f);
  svf.set_cutoff_q(800.0, 2.0);
  run_blocks(state, [&](std::size_t n) { return svf.tick(x[n]).band; });
}
BENCHMARK(BM_PreciseSvfTick);

void BM_FilterBankProcess(benchmark::State& state) {
  const auto x = steady_signal();
  FilterBank bank(48000.0f);
  run_blocks(state, [&](std::size_t n) { return FilterBank::sum(bank.process(x[n])); });
}
BENCHMARK(BM_FilterBankProcess);

void BM_EqBiquadProcess(benchmark::State& state) {
  const auto x = steady_signal();
  EqBiquad eq(48000.0);
  eq.set(1000.0, 6.0, 1.0, 0);
  run_blocks(state, [&](std::size_t n) {
    const EqFrame out = eq.process(x[n], -x[n]);
    return out.left + out.right;
  });
}
BENCHMARK(BM_EqBiquadProcess);

// Linear stages (saturation 0) and saturating stages; reports the mean Newton
// iterations per frame.
void BM_Ladder(benchmark::State& state) {
  const auto x = steady_signal();
  const float saturation = static_cast<float>(state.range(0)) / 100.0f;
  Ladder ladder(48000.0f);
  ladder.update({1200.0f, 0.5f, 6.0f, saturation, 0.0f});
  double iterations = 0.0;
  run_blocks(state, [&](std::size_t n) {
    const float y = ladder.process(x[n])[0][3];
    iterations += ladder.last_iterations;
    return y;
  });
  state.counters["mean_iterations"] = iterations / static_cast<double>(state.iterations() * kBlock);
}
BENCHMARK(BM_Ladder)->Arg(0)->Arg(100)->ArgName("saturation_percent");

void BM_PreciseLadder(benchmark::State& state) {
  const auto x = steady_signal();
  Ladder ladder(48000.0f);
  PreciseLadder::update(ladder, {1200.0, 0.5, 6.0, 1.0, 0.0});
  double iterations = 0.0;
  run_blocks(state, [&](std::size_t n) {
    const double y = PreciseLadder::process(ladder, x[n])[0][3];
    iterations += ladder.last_iterations;
    return y;
  });
  state.counters["mean_iterations"] = iterations / static_cast<double>(state.iterations() * kBlock);
}
BENCHMARK(BM_PreciseLadder);

// From rest, a full-scale input at the largest drive: the solve cannot meet
// its tolerance, so every frame runs 16 iterations whose line searches try
// all 9 points. Each frame starts from a fresh copy of the filter at rest.
void BM_LadderWorstCase(benchmark::State& state) {
  Ladder rest(48000.0f);
  rest.update({21600.0f, 0.5f, 36.0f, 0.9f, 1.0f});
  double iterations = 0.0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    Ladder ladder = rest;
    benchmark::DoNotOptimize(ladder.process(1e6f));
    iterations += ladder.last_iterations;
    ++frames;
  }
  per_frame(state, 1);
  state.counters["mean_iterations"] = iterations / static_cast<double>(frames);
}
BENCHMARK(BM_LadderWorstCase);

void BM_Oversampler(benchmark::State& state) {
  const auto x = steady_signal();
  const auto mode = static_cast<std::uint8_t>(state.range(0));
  const std::size_t factor = mode == 1 ? 2 : 4;
  Oversampler o(mode, kDecimatorTaps);
  run_blocks(state, [&](std::size_t n) { return o.process(std::span<const float>(x.data() + n * factor, factor)); });
}
BENCHMARK(BM_Oversampler)->Arg(1)->Arg(2)->ArgName("mode");

}  // namespace
