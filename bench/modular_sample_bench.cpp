// Prepared-sample reads and the sample player: ns per read of `read` and per
// lane of `read_batch4` and `read_batch8` at rates 0.7 (the source alone),
// 1.5 (a fade between two levels) and 3; the player per sample in its three
// modes; a 64-grain cloud per grain and sample on the law, memo and
// prepared-window paths; and a sample-player voice and a 16-grain voice
// through the engine, 32 voices on one track and 96 on two of 48, per
// sounding voice-frame and share of the 5333 us block (the playing zoo, with
// both sample kinds, is modular_voice_bench's).

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "modular_tracks.hpp"
#include "support/program_builder.hpp"
#include "tambrelo/synth/modular/storage/program_resources.hpp"
#include "tambrelo/synth/sample/grain_cloud.hpp"
#include "tambrelo/synth/sample/prepared_sample.hpp"
#include "tambrelo/synth/sample/sample_player.hpp"

namespace {

using namespace tambrelo;
using namespace tambrelo::bench;

// Two seconds of the test sample, prepared once.
const ProgramSample& bench_sample() {
  static const ProgramSample sample = test::ramp_and_sine_sample(96000, 220.0, 48000, true);
  return sample;
}

// 1024 positions spread over the sample, so reads do not sit in one cache line.
std::vector<double> spread_positions() {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> at(0.0, 95000.0);
  std::vector<double> out(1024);
  for (double& p : out) p = at(random);
  return out;
}

double rate_of(const benchmark::State& state) { return static_cast<double>(state.range(0)) / 10.0; }

void per_read(benchmark::State& state, std::size_t lanes) {
  state.counters["ns_per_read"] = benchmark::Counter(static_cast<double>(state.iterations() * lanes),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Arg: rate x 10.
void BM_SampleRead(benchmark::State& state) {
  const PreparedSample& sample = *bench_sample().prepared;
  const std::vector<double> positions = spread_positions();
  const double rate = rate_of(state);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sample.read(positions[i++ & 1023], rate));
  }
  per_read(state, 1);
}
BENCHMARK(BM_SampleRead)->Arg(7)->Arg(15)->Arg(30);

template <std::size_t N>
void batch_reads(benchmark::State& state) {
  const PreparedSample& sample = *bench_sample().prepared;
  const std::vector<double> positions = spread_positions();
  std::array<double, N> rates{};
  rates.fill(rate_of(state));
  std::array<StereoFrame, N> out{};
  std::size_t i = 0;
  for (auto _ : state) {
    const std::span<const double, N> lanes(positions.data() + i, N);
    i = (i + N) & 1023;
    if constexpr (N == 4) {
      sample.read_batch4(out, lanes, rates);
    } else {
      sample.read_batch8(out, lanes, rates);
    }
    benchmark::DoNotOptimize(out.data());
  }
  per_read(state, N);
}

// Arg: rate x 10; ns per lane.
void BM_SampleReadBatch4(benchmark::State& state) { batch_reads<4>(state); }
BENCHMARK(BM_SampleReadBatch4)->Arg(7)->Arg(15)->Arg(30);
void BM_SampleReadBatch8(benchmark::State& state) { batch_reads<8>(state); }
BENCHMARK(BM_SampleReadBatch8)->Arg(7)->Arg(15)->Arg(30);

// Arg: mode (one shot at a region that never ends, forward with a 20 ms seam,
// ping-pong); at 1.3 times the root, so every read fades between levels.
void BM_SamplePlayerRender(benchmark::State& state) {
  SamplePlayerState player(bench_sample().prepared.clone(), 48000.0);
  SamplePlayerSettings settings;
  settings.mode = static_cast<PlaybackMode>(state.range(0));
  settings.overlap_ms = 20.0f;
  std::int64_t samples = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(player.render(settings, 1.3, 0.0f, true, false));
    // A one shot starts again before it ends.
    if (++samples % 60000 == 0) player.restart_request = true;
  }
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SamplePlayerRender)->DenseRange(0, 2, 1);

// A voice of one sample player looping its sample at the voice's pitch (keys
// from 36 up: rates from 0.3 to about 4), heard on both channels.
ModularProgram sample_voice_program() {
  test::ProgramBuilder b;
  b.sample(bench_sample());
  const NodeKind player = NodeKind::SamplePlayer{SampleId{0}};
  b.node(1, player)
      .inputs(NodeId{1}, {test::by_default(InputDefault::VoicePitch),
                          {},
                          {},
                          {},
                          {},
                          test::by_default(InputDefault::Gate),
                          {},
                          {},
                          test::by_default(InputDefault::One),
                          {}})
      .outputs(NodeId{1}, 0, test::kernel_taps(player))
      .value(NodeId{1}, 8, ParameterValue::binary32(1.0f))
      .value(NodeId{1}, 9, ParameterValue::binary32(20.0f));
  b.node(2, NodeKind::Output{}).inputs(NodeId{2}, {test::wire(0), test::wire(1)}).outputs(NodeId{2}, 4, 2);
  auto program = b.signals(6).build_program();
  if (!program) stop_program_fmt("sample voice program: {}", program.error());
  return *program;
}

// Args: voices per track, tracks.
void BM_SamplePlayerVoice(benchmark::State& state) {
  run_held(state, sample_voice_program(), static_cast<std::size_t>(state.range(1)),
           static_cast<std::uint64_t>(state.range(0)));
}
BENCHMARK(BM_SamplePlayerVoice)->Args({32, 1})->Args({48, 2});

// A 64-grain cloud kept full (640 grains a second of 100 ms, Hann), per
// grain and sample. Arg: 0 the law (the memo's ids exhausted), 1 the memo,
// 2 the prepared window.
void BM_GrainCloud64(benchmark::State& state) {
  const std::uint64_t grains = 64;
  GrainSettings settings = default_grain_settings();
  settings.density = 640.0f;
  settings.position_spread = 0.5f;
  settings.pan_spread = 0.5f;
  std::optional<SharedBlock<PreparedGrainWindow>> window;
  if (state.range(0) == 2) {
    PreparedGrainWindow prepared;
    prepared.key = {4800, std::bit_cast<std::uint32_t>(0.5f), std::bit_cast<std::uint32_t>(0.5f),
                    GrainWindowKind::Hann};
    prepared.values = build_grain_window(prepared.key, 4800);
    window = SharedBlock<PreparedGrainWindow>(std::make_shared<const PreparedGrainWindow>(std::move(prepared)));
  }
  GrainCloud cloud(bench_sample().prepared.clone(), 48000.0f, grains, grain_scheduling_sizes(grains), 9,
                   std::move(window));
  if (state.range(0) == 0) cloud.memo.next_id = 0;
  for (int i = 0; i < 9600; ++i) cloud.render(settings, 1.3, true, false);
  double grain_samples = 0.0;
  for (auto _ : state) {
    const GrainCloudOutput out = cloud.render(settings, 1.3, true, false);
    grain_samples += static_cast<double>(out.active);
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(state.range(0) == 0 ? "law" : state.range(0) == 1 ? "memo" : "prepared");
  state.counters["ns_per_grain_sample"] =
      benchmark::Counter(grain_samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GrainCloud64)->DenseRange(0, 2, 1);

// A voice of a 16-grain cloud (160 grains a second of 100 ms) over the
// sample at the voice's pitch, heard on both channels.
ModularProgram grain_voice_program() {
  test::ProgramBuilder b;
  b.sample(bench_sample());
  const NodeKind cloud = NodeKind::Granular{SampleId{0}, 16};
  b.node(1, cloud)
      .inputs(NodeId{1}, {test::by_default(InputDefault::VoicePitch),
                          {},
                          {},
                          {},
                          {},
                          {},
                          {},
                          test::by_default(InputDefault::Gate),
                          {},
                          {},
                          {},
                          test::by_default(InputDefault::One)})
      .outputs(NodeId{1}, 0, test::kernel_taps(cloud))
      .value(NodeId{1}, 8, ParameterValue::binary32(160.0f))
      .value(NodeId{1}, 10, ParameterValue::binary32(0.3f));
  b.node(2, NodeKind::Output{}).inputs(NodeId{2}, {test::wire(0), test::wire(1)}).outputs(NodeId{2}, 5, 2);
  auto program = b.signals(7).build_program();
  if (!program) stop_program_fmt("grain voice program: {}", program.error());
  return *program;
}

// Args: voices per track, tracks.
void BM_GrainVoice(benchmark::State& state) {
  run_held(state, grain_voice_program(), static_cast<std::size_t>(state.range(1)),
           static_cast<std::uint64_t>(state.range(0)));
}
BENCHMARK(BM_GrainVoice)->Args({32, 1})->Args({48, 2});

}  // namespace
