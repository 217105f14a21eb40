// The device callback's fill: render in chunks, map onto the device layout and
// convert, per sample format, at 256 and 2048 frames for 1, 2 and 6 channels.
// The renderer only copies a prepared block, so the figure is the callback's
// own cost per output sample. "allocs" counts heap allocations in the fill (0);
// "buffer_ms" is how long the buffer lasts at 48 kHz.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/realtime_guard.hpp"
#include "tambrelo/audio-device/device_callback.hpp"

namespace {

using namespace tambrelo;

class CopyRenderer final : public CallbackRenderer {
 public:
  explicit CopyRenderer(std::size_t frames) : block_(frames) {
    for (std::size_t i = 0; i < frames; ++i)
      block_[i] = 0.5f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
  }
  void set_playback_instant(std::optional<PlaybackTime>) noexcept override {}
  void render_stereo(std::span<float> left, std::span<float> right) noexcept override {
    std::copy_n(block_.begin(), left.size(), left.begin());
    std::copy_n(block_.begin(), right.size(), right.begin());
  }

 private:
  std::vector<float> block_;
};

template <class T>
void BM_FillDeviceBuffer(benchmark::State& state) {
  const auto frames = static_cast<std::uint64_t>(state.range(0));
  const auto channels = static_cast<std::uint64_t>(state.range(1));
  CallbackRuntime runtime(CallbackEnginePart{std::make_unique<CopyRenderer>(frames), nullptr, 48000}, channels, frames,
                          PromotionState::done());
  std::vector<T> device(frames * channels);
  const auto instant = std::chrono::steady_clock::now();
  test::RealtimeGuard guard;
  for (auto _ : state) {
    fill_device_buffer<T>(device, runtime, instant, 48000);
    benchmark::DoNotOptimize(device.data());
    benchmark::ClobberMemory();
  }
  guard.disarm();
  const double samples = static_cast<double>(frames * channels);
  // Seconds per output sample ("3.1n" is 3.1 ns).
  state.counters["per_sample"] =
      benchmark::Counter(samples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["allocs"] = static_cast<double>(guard.allocations());
  state.counters["buffer_ms"] = 1000.0 * static_cast<double>(frames) / 48000.0;
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int frames : {256, 2048}) {
    for (int channels : {1, 2, 6}) b->Args({frames, channels});
  }
  b->ArgNames({"frames", "channels"});
}

BENCHMARK_TEMPLATE(BM_FillDeviceBuffer, std::int8_t)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_FillDeviceBuffer, std::int16_t)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_FillDeviceBuffer, std::int32_t)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_FillDeviceBuffer, std::int64_t)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_FillDeviceBuffer, std::uint8_t)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_FillDeviceBuffer, std::uint16_t)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_FillDeviceBuffer, std::uint32_t)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_FillDeviceBuffer, std::uint64_t)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_FillDeviceBuffer, float)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_FillDeviceBuffer, double)->Apply(Sizes);

}  // namespace
