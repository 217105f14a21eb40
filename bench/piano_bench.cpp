// Piano voice render cost, in ns per voice-frame: 48 sounding voices of each
// source rendered in blocks of 256 frames at 48 kHz.
//
// Streamed: eight 6 s files written at start-up; every voice streams its own
// file through the decode worker. Only the render calls are timed: before
// each run of 200 blocks the chord is struck again and the worker is given
// time to fill every 65536-frame tail ring, so that what is measured is the
// voices' own work (prefix reads, tail records taken from the ring in runs,
// interpolation, filter, envelope, pan) and not a wait. Underrun frames in
// the timed blocks are reported (expect 0).
// Each figure comes twice: by the wall clock, and by the render thread's CPU
// time (cpu_ns_per_voice_frame), which a busy machine, or the decode worker
// wanting the same core, does not inflate.
// Resident: 10 s samples in memory, read with Catmull-Rom.
// Modal: no files; 12 partials of two rotors each per voice.

#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/ogg_fixture.hpp"
#include "tambrelo/synth/instruments/piano/streamed_piano.hpp"

namespace {

using namespace tambrelo;
using Clock = std::chrono::steady_clock;

// CPU seconds this thread has run: on a loaded machine the wall clock also
// counts the time the render thread waited for a core.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr std::size_t kVoices = 48;
constexpr std::size_t kBlock = 256;
// The voices step at most 2^(3/12) source frames per frame, so 200 blocks
// take at most 60900 frames of a full ring: no run depends on the worker
// keeping up with a render that is many times faster than real time.
constexpr std::size_t kBlocksPerStrike = 200;
constexpr std::size_t kLayers = 8;
constexpr std::uint32_t kRate = 48000;
constexpr StreamedPianoConfig kConfig{64, 1, 65536, 1024, 134217728};

// Eight layers side by side, each over six keys; voice i plays key 30 + i.
std::vector<PianoLayer> keyboard_layers() {
  std::vector<PianoLayer> layers;
  for (std::size_t i = 0; i < kLayers; ++i) {
    const auto low = static_cast<std::uint8_t>(30 + 6 * i);
    layers.push_back({.asset = i,
                      .root_key = static_cast<std::uint8_t>(low + 2),
                      .key_low = low,
                      .key_high = static_cast<std::uint8_t>(low + 5)});
  }
  return layers;
}

// A piano-like tone: decaying harmonics over a little noise.
std::vector<float> piano_like(int key, std::uint64_t frames) {
  const double f0 = test::key_frequency(key);
  std::vector<float> noise = test::noise_samples(frames, 2, 0.01, static_cast<std::uint32_t>(key));
  std::vector<float> out(frames * 2);
  for (std::uint64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double s = 0.0;
    for (int h = 1; h <= 6; ++h)
      s += std::exp(-t * (0.3 + 0.2 * h)) * std::sin(2.0 * std::numbers::pi * f0 * h * t) / h;
    out[2 * i] = static_cast<float>(0.3 * s) + noise[2 * i];
    out[2 * i + 1] = static_cast<float>(0.25 * s) + noise[2 * i + 1];
  }
  return out;
}

struct StreamedFixture {
  test::TempDir dir;
  std::shared_ptr<const PianoBank> bank;

  StreamedFixture() {
    constexpr std::uint64_t kFrames = 6 * kRate;
    std::vector<PianoAsset> assets;
    for (const PianoLayer& layer : keyboard_layers()) {
      const auto path = dir / ("key" + std::to_string(layer.root_key) + ".ogg");
      test::write_ogg_vorbis(path, piano_like(layer.root_key, kFrames), kRate, 2, 0.4f);
      const AssetMetadata metadata{kFrames, kRate, 2};
      auto prefix = decode_attack_prefix(path, metadata, 12000, 12001, 96008);
      if (!prefix) throw std::runtime_error(display(prefix.error()));
      assets.push_back({std::make_shared<const std::filesystem::path>(path), *prefix, metadata});
    }
    auto built = PianoBank::build(std::move(assets), keyboard_layers(), std::nullopt, kConfig);
    if (!built) throw std::runtime_error(display(built.error()));
    bank = std::make_shared<const PianoBank>(std::move(*built));
  }
};

StreamedFixture& streamed_fixture() {
  static StreamedFixture f;
  return f;
}

PianoSource resident_source() {
  constexpr std::uint64_t kFrames = 10 * kRate;
  std::vector<ResidentLayer> layers;
  for (const PianoLayer& layer : keyboard_layers()) {
    const std::vector<float> tone = piano_like(layer.root_key, kFrames);
    auto sample = std::make_shared<ResidentSample>();
    sample->sample_rate = kRate;
    for (std::uint64_t i = 0; i < kFrames; ++i) {
      sample->left.push_back(tone[2 * i]);
      sample->right.push_back(tone[2 * i + 1]);
    }
    layers.push_back({sample, 0.0f, 1.0f, layer.root_key});
  }
  auto routing = std::make_shared<std::vector<std::uint16_t>>(kResidentRoutingEntries, 0);
  for (std::size_t key = 0; key < 128; ++key) {
    const std::size_t layer = std::min<std::size_t>(key < 30 ? 0 : (key - 30) / 6, kLayers - 1);
    for (std::size_t v = 0; v < 128; ++v) (*routing)[key * 128 + v] = static_cast<std::uint16_t>(layer);
  }
  auto source = make_resident_source(std::make_shared<const std::vector<ResidentLayer>>(std::move(layers)), routing);
  if (!source) throw std::runtime_error(display(source.error()));
  return {*source};
}

std::unique_ptr<StreamedPiano> piano_of(const PianoSource& source) {
  auto piano = start_piano_streaming(static_cast<float>(kRate), kVoices, source, PianoTone{});
  if (!piano) throw std::runtime_error(display(piano.error()));
  return std::move(*piano);
}

void strike(StreamedPiano& piano) {
  piano.reset();
  for (std::size_t i = 0; i < kVoices; ++i) {
    piano.note_on(static_cast<std::uint8_t>(30 + i), 0.0f, 0.5f + 0.01f * static_cast<float>(i));
  }
}

// Until every main voice's tail ring is full.
void wait_for_tails(const StreamedPiano& piano) {
  const StreamShared& shared = *piano.runtime()->shared();
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (std::size_t i = 0; i < kVoices; ++i) {
    while (shared.tails_out[i].size() < shared.tails_out[i].capacity()) {
      if (Clock::now() > deadline) throw std::runtime_error("the decode worker did not fill the tail rings");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

// Times the render calls only; the chord is struck again, untimed, every
// kBlocksPerStrike blocks.
void render_voices(benchmark::State& state, StreamedPiano& piano, bool streamed) {
  std::vector<float> left(kBlock), right(kBlock);
  const PianoStreamStats* stats = streamed ? streamed_fixture().bank->stats().get() : nullptr;
  std::size_t blocks = kBlocksPerStrike;
  double seconds = 0.0;
  double cpu_seconds = 0.0;
  std::uint64_t underruns = 0;
  std::size_t sounding = kVoices;
  for (auto _ : state) {
    if (blocks == kBlocksPerStrike) {
      strike(piano);
      if (streamed) wait_for_tails(piano);
      blocks = 0;
    }
    const std::uint64_t underruns_before = stats ? stats->underrun_frames() : 0;
    const double cpu0 = thread_cpu_seconds();
    const auto t0 = Clock::now();
    piano.render(left, right);
    const double t = std::chrono::duration<double>(Clock::now() - t0).count();
    cpu_seconds += thread_cpu_seconds() - cpu0;
    benchmark::DoNotOptimize(left.data());
    state.SetIterationTime(t);
    seconds += t;
    if (stats) underruns += stats->underrun_frames() - underruns_before;
    sounding = std::min<std::size_t>(sounding, piano.pool().active_count());
    ++blocks;
  }
  const double voice_frames = static_cast<double>(state.iterations()) * kVoices * kBlock;
  state.counters["ns_per_voice_frame"] = seconds * 1e9 / voice_frames;
  state.counters["cpu_ns_per_voice_frame"] = cpu_seconds * 1e9 / voice_frames;
  state.counters["fewest_sounding"] = static_cast<double>(sounding);
  if (streamed) state.counters["underrun_frames"] = static_cast<double>(underruns);
}

void BM_StreamedVoiceRender(benchmark::State& state) {
  auto piano = piano_of({PianoSource::Streamed{streamed_fixture().bank}});
  render_voices(state, *piano, true);
}
BENCHMARK(BM_StreamedVoiceRender)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ResidentVoiceRender(benchmark::State& state) {
  static const PianoSource source = resident_source();
  auto piano = piano_of(source);
  render_voices(state, *piano, false);
}
BENCHMARK(BM_ResidentVoiceRender)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ModalVoiceRender(benchmark::State& state) {
  auto piano = piano_of({PianoSource::Modal{}});
  render_voices(state, *piano, false);
}
BENCHMARK(BM_ModalVoiceRender)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
