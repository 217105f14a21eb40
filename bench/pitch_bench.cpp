// The self-test's pitch estimate: 48000 samples of middle C analysed with a
// 16384-point transform (the last 4096 samples, zero-padded), and the
// spectrum alone at that size. Not real time; the audio smoke runs it once.

#include <cmath>
#include <numbers>
#include <vector>

#include <benchmark/benchmark.h>

#include "tambrelo/fft/hann.hpp"
#include "tambrelo/pitch/tuner.hpp"

namespace {

std::vector<float> middle_c(std::size_t count) {
  std::vector<float> v(count);
  for (std::size_t j = 0; j < count; ++j) {
    v[j] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 261.6256 * static_cast<double>(j) / 48000.0));
  }
  return v;
}

void BM_EstimatePitch16384(benchmark::State& state) {
  const std::vector<float> samples = middle_c(48000);
  const tambrelo::PitchSettings settings{240.0, 285.0, 0.001, 0.0, 65536};
  for (auto _ : state) {
    auto estimate = tambrelo::estimate_pitch(samples, 48000, settings);
    benchmark::DoNotOptimize(estimate);
  }
}
BENCHMARK(BM_EstimatePitch16384)->Unit(benchmark::kMillisecond);

void BM_HannSpectrum(benchmark::State& state) {
  const std::vector<float> samples = middle_c(4096);
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto spectrum = tambrelo::hann_magnitude_spectrum(samples, size);
    benchmark::DoNotOptimize(spectrum);
  }
}
BENCHMARK(BM_HannSpectrum)->Arg(2048)->Arg(16384)->Unit(benchmark::kMillisecond);

}  // namespace
