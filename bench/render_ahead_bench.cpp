// Render-ahead: the callback's read of 256-frame blocks (aim: a copy, at most
// 2 ns per frame) beside the direct render of the same engine; the worker's
// cost per block beyond its render; the frame clock's publish and read.

#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "tambrelo/synth/engine/engine_renderer.hpp"

namespace {

using namespace tambrelo;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlock = 256;

// The same engine the direct render measures: one track with a held note.
std::unique_ptr<EngineRenderer> engine_renderer() {
  EngineConfig config;
  config.tracks.resize(1);
  SynthEngine engine(48000.0f, std::move(config));
  dispatch_command(engine, EngineCommand::track_event(0, TrackEvent::note_on(60, 0.0f, 0.8f)));
  auto [producer, consumer] = LiveCommandRing::with_capacity(64);
  auto [slot, owner] = make_retire_ring<SequenceBatch>(8);
  auto [sender, receiver] = command_queue(clamp_command_capacity(0));
  (void)producer;
  (void)owner;
  (void)sender;
  return std::make_unique<EngineRenderer>(std::move(engine), std::move(consumer), std::move(slot), nullptr,
                                          std::move(receiver));
}

void BM_DirectRender(benchmark::State& state) {
  auto renderer = engine_renderer();
  std::vector<float> left(kBlock), right(kBlock);
  for (auto _ : state) {
    renderer->render_stereo(left, right);
    benchmark::DoNotOptimize(left.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
  state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DirectRender);

// The callback's side alone: a full ring of records read out in blocks.
void BM_RenderAheadRead(benchmark::State& state) {
  constexpr std::uint64_t kRecords = 4096;
  auto [producer, consumer] = RenderAheadRing::with_capacity(kRecords, std::make_shared<RenderAheadStatus>());
  RenderAheadHandle handle(std::move(consumer), make_frame_clock());
  std::vector<FrameRecord> records(kRecords);
  std::vector<float> left(kBlock), right(kBlock);
  std::uint64_t frame = 0;
  for (auto _ : state) {
    for (auto& r : records) r = {frame++, 0.25f, -0.25f};
    producer.push_slice(records);
    const auto t0 = Clock::now();
    for (std::uint64_t b = 0; b < kRecords / kBlock; ++b) render_ahead_read(handle, left, right);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    benchmark::DoNotOptimize(left.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * kRecords),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["missing"] = static_cast<double>(handle.status()->missing_frames.load());
}
BENCHMARK(BM_RenderAheadRead)->UseManualTime();

// A source that costs nothing: the worker's blocks then cost only its own
// timing, record building and push. The reader keeps it from ever resting.
class FreeSource final : public RenderAheadSource {
 public:
  SourceRender render_for_source(std::span<float>, std::span<float>, std::uint64_t frames) override {
    return {frames, false};
  }
};

void BM_RenderAheadWorkerPerBlock(benchmark::State& state) {
  auto started = start_render_ahead(std::make_unique<FreeSource>(), {kBlock, 16}, std::nullopt, std::nullopt);
  if (!started) {
    state.SkipWithError(display(started.error()).c_str());
    return;
  }
  RenderAheadHandle& handle = **started;
  std::vector<float> left(kBlock), right(kBlock);
  const std::uint64_t produced_before = handle.status()->produced.load();
  const auto t0 = Clock::now();
  for (auto _ : state) render_ahead_read(handle, left, right);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const double blocks = static_cast<double>(handle.status()->produced.load() - produced_before) / kBlock;
  state.counters["worker_ns_per_block"] = blocks > 0 ? seconds * 1e9 / blocks : 0.0;
  (void)handle.stop_and_join();
}
BENCHMARK(BM_RenderAheadWorkerPerBlock);

void BM_FrameClockPublish(benchmark::State& state) {
  FrameClockPublisher clock = make_frame_clock();
  const auto now = Clock::now();
  std::uint64_t frame = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(clock.publish(frame, kBlock, now, std::nullopt));
    frame += kBlock;
  }
}
BENCHMARK(BM_FrameClockPublish);

void BM_FrameClockRead(benchmark::State& state) {
  FrameClockPublisher clock = make_frame_clock();
  clock.publish(0, kBlock, Clock::now(), std::nullopt);
  for (auto _ : state) benchmark::DoNotOptimize(read_frame_clock(*clock.block()));
}
BENCHMARK(BM_FrameClockRead);

}  // namespace
