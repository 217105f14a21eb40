// Windowed-sinc reads of a stereo sample: single reads in place and gathered,
// batches of four and eight per lane, at rate 1 (one level) and 1.3 (a level
// fraction of about 0.6), beside a plain two-channel 64-tap dot product over
// the same windows, the floor any 64-tap read pays; and the table's build.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "tambrelo/dsp/sample_sinc/sinc_table.hpp"
#include "tambrelo/dsp/sample_sinc/window.hpp"

namespace tambrelo::dsp {
namespace {

constexpr std::size_t kLength = 4096;
constexpr std::size_t kReads = 256;

double rate_of(const benchmark::State& state) { return static_cast<double>(state.range(0)) / 10.0; }

// A stereo sample with positions whose windows lie inside it (in place) or
// cross its start or end (gathered).
struct Material {
  std::vector<float> left = std::vector<float>(kLength);
  std::vector<float> right = std::vector<float>(kLength);
  std::array<double, kReads> positions{};
  explicit Material(bool crossing) {
    std::mt19937_64 random(1);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (float& s : left) s = value(random);
    for (float& s : right) s = value(random);
    const double length = static_cast<double>(kLength);
    std::uniform_real_distribution<double> inside(40.0, length - 40.0);
    std::uniform_real_distribution<double> edge(-20.0, 20.0);
    for (std::size_t k = 0; k < kReads; ++k) {
      positions[k] = crossing ? (k % 2 == 0 ? edge(random) : length + edge(random)) : inside(random);
    }
  }
};

void BM_ReadStereo(benchmark::State& state, bool crossing) {
  const auto table = shared_sinc_table();
  const Material m(crossing);
  const double rate = rate_of(state);
  for (auto _ : state) {
    for (std::size_t k = 0; k < kReads; ++k) {
      benchmark::DoNotOptimize(table->read_stereo(m.left, m.right, m.positions[k], rate, k % 4 == 0));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kReads));
}

template <std::size_t N>
void BM_ReadBatch(benchmark::State& state, bool crossing) {
  const auto table = shared_sinc_table();
  const Material m(crossing);
  const double rate = rate_of(state);
  std::array<std::array<SincReadRequest, N>, kReads / N> batches{};
  for (std::size_t b = 0; b < batches.size(); ++b) {
    for (std::size_t lane = 0; lane < N; ++lane) batches[b][lane] = {m.left, m.right, m.positions[b * N + lane], rate};
  }
  std::array<StereoFrame, N> out{};
  for (auto _ : state) {
    for (std::size_t b = 0; b < batches.size(); ++b) {
      if constexpr (N == 4) {
        table->read_batch4(out, batches[b], b % 4 == 0);
      } else {
        table->read_batch8(out, batches[b], b % 4 == 0);
      }
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  // Per lane, so the figure compares with single reads.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kReads));
}

void BM_ReadBatch4(benchmark::State& state, bool crossing) { BM_ReadBatch<4>(state, crossing); }
void BM_ReadBatch8(benchmark::State& state, bool crossing) { BM_ReadBatch<8>(state, crossing); }

// The same windows against one row of taps: no addressing, no blend.
void BM_PlainDotProduct(benchmark::State& state) {
  const auto table = shared_sinc_table();
  const Material m(false);
  std::array<std::size_t, kReads> starts{};
  for (std::size_t k = 0; k < kReads; ++k) starts[k] = static_cast<std::size_t>(m.positions[k]) - 31;
  const std::span<const float, kSincTaps> taps = table->row(0, 128);
  for (auto _ : state) {
    for (std::size_t k = 0; k < kReads; ++k) {
      const float* l = m.left.data() + starts[k];
      const float* r = m.right.data() + starts[k];
      float left[8] = {};
      float right[8] = {};
      for (std::size_t j = 0; j < kSincTaps; j += 8) {
        for (std::size_t i = 0; i < 8; ++i) {
          left[i] = left[i] + taps[j + i] * l[j + i];
          right[i] = right[i] + taps[j + i] * r[j + i];
        }
      }
      float sum_left = 0.0f;
      float sum_right = 0.0f;
      for (std::size_t i = 0; i < 8; ++i) {
        sum_left += left[i];
        sum_right += right[i];
      }
      benchmark::DoNotOptimize(sum_left);
      benchmark::DoNotOptimize(sum_right);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kReads));
}

void BM_TableBuild(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto table = SincTable::build();
    benchmark::DoNotOptimize(table.get());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.PauseTiming();  // the free is not the build's
    table.reset();
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(kSincTableBytes);
}

BENCHMARK_CAPTURE(BM_ReadStereo, in_place, false)->Arg(10)->Arg(13);
BENCHMARK_CAPTURE(BM_ReadStereo, gathered, true)->Arg(10)->Arg(13);
BENCHMARK_CAPTURE(BM_ReadBatch4, in_place, false)->Arg(10)->Arg(13);
BENCHMARK_CAPTURE(BM_ReadBatch8, in_place, false)->Arg(10)->Arg(13);
BENCHMARK_CAPTURE(BM_ReadBatch4, gathered, true)->Arg(10)->Arg(13);
BENCHMARK_CAPTURE(BM_ReadBatch8, gathered, true)->Arg(10)->Arg(13);
BENCHMARK(BM_PlainDotProduct);
BENCHMARK(BM_TableBuild)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace tambrelo::dsp
