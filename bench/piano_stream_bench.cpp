// Decode-worker throughput. With 62 slots (the product's 48 main voices and
// 14 one-shot voices) every file is decoded from its start, its 12001-frame
// prefix dropped, while this thread reads the tail rings as the voices do:
// runs of at most a voice's staged records, the worker woken once a ring is
// below half, and a short sleep when a sweep found nothing, so that the
// reader does not take the worker's core. libvorbisfile decodes the same
// files one after another on a kept thread of its own, as the worker has,
// while this thread waits; the two sides take turns first in successive rounds.
// The ratio of the two rates is the worker's efficiency, by the clock and per
// second of each decoding thread's processor time (ratio_cpu). Where the
// difference goes: libvorbisfile reading the same files interleaved, packet
// by packet; the one-slot run, also with the reader kept off the worker's
// core (the scheduler here packs the reader, which wakes every 100 us, onto
// the worker's core, while libvorbisfile's caller sleeps); and the decoder
// layer on one thread (no worker, no rings). The paced run reads the 62
// rings at a voice's pace instead, so the worker refills rings that wait
// between its visits and sleeps between its bursts; the decoder layer on one
// thread, decoding in such bursts or without a pause, shows what they cost.
//
// Last: a 24-note chord, from the voices' starts to each voice's first tail
// frame.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sched.h>

#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include "support/ogg_fixture.hpp"
#include "tambrelo/realtime/doorbell.hpp"
#include "tambrelo/synth/instruments/piano/stream_runtime.hpp"
#include "tambrelo/synth/instruments/piano/tail_decoder.hpp"

namespace {

using namespace tambrelo;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFiles = 8;
constexpr std::uint64_t kFileFrames = 3 * 48000;
constexpr std::size_t kChord = 24;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Processor time of this thread, in seconds.
double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The id of the process's thread with this name (the kernel keeps 15 bytes
// of it); 0 when there is none.
pid_t named_thread(std::string_view name) {
  name = name.substr(0, 15);
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) return static_cast<pid_t>(std::atoll(task.path().filename().c_str()));
  }
  return 0;
}

// Times the process's thread with this name went to sleep (its voluntary
// context switches); 0 when there is none.
std::uint64_t named_thread_sleeps(std::string_view name) {
  const pid_t id = named_thread(name);
  if (id == 0) return 0;
  std::ifstream status("/proc/self/task/" + std::to_string(id) + "/status");
  std::string key;
  std::uint64_t value = 0;
  while (status >> key) {
    if (key == "voluntary_ctxt_switches:" && status >> value) return value;
  }
  return 0;
}

// Processor time of the process's thread with this name, in seconds; 0 when
// there is none.
double named_thread_cpu_seconds(std::string_view name) {
  const pid_t id = named_thread(name);
  if (id == 0) return 0.0;
  std::ifstream schedstat("/proc/self/task/" + std::to_string(id) + "/schedstat");
  std::uint64_t ns = 0;
  schedstat >> ns;
  return 1e-9 * static_cast<double>(ns);
}

// A piano-like tone: decaying harmonics over a little noise, so the files
// carry a realistic bit rate.
std::vector<float> piano_like(int key) {
  const double f0 = test::key_frequency(key);
  std::vector<float> noise = test::noise_samples(kFileFrames, 2, 0.01, static_cast<std::uint32_t>(key));
  std::vector<float> out(kFileFrames * 2);
  for (std::uint64_t i = 0; i < kFileFrames; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    double s = 0.0;
    for (int h = 1; h <= 8; ++h) s += std::exp(-t * (0.8 + h)) * std::sin(2.0 * std::numbers::pi * f0 * h * t) / h;
    out[2 * i] = static_cast<float>(0.3 * s) + noise[2 * i];
    out[2 * i + 1] = static_cast<float>(0.25 * s) + noise[2 * i + 1];
  }
  return out;
}

struct Fixture {
  test::TempDir dir;
  std::vector<std::filesystem::path> paths;
  std::optional<PianoBank> bank;

  Fixture() {
    std::vector<PianoAsset> assets;
    std::vector<PianoLayer> layers;
    for (std::size_t i = 0; i < kFiles; ++i) {
      const int key = 24 + 9 * static_cast<int>(i);
      paths.push_back(dir / ("key" + std::to_string(key) + ".ogg"));
      test::write_ogg_vorbis(paths.back(), piano_like(key), 48000, 2, 0.4f);
      const AssetMetadata metadata{kFileFrames, 48000, 2};
      auto prefix = decode_attack_prefix(paths.back(), metadata, 12000, 12001, 96008);
      if (!prefix) throw std::runtime_error(display(prefix.error()));
      assets.push_back({std::make_shared<const std::filesystem::path>(paths.back()), *prefix, metadata});
      layers.push_back(PianoLayer{.asset = i});
    }
    auto built = PianoBank::build(std::move(assets), std::move(layers), std::nullopt, {});
    if (!built) throw std::runtime_error(display(built.error()));
    bank = std::move(*built);
  }

  // Slot i plays file i mod 8.
  std::vector<std::filesystem::path> files_of(std::size_t slots) const {
    std::vector<std::filesystem::path> out;
    for (std::size_t i = 0; i < slots; ++i) out.push_back(paths[i % kFiles]);
    return out;
  }
  std::uint64_t prefix_frames() const { return bank->assets()[0].prefix->frames(); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// A runtime and one endpoint per slot.
std::pair<PianoStreamRuntime, std::vector<StreamEndpoint>> start_voices(const PianoBank& bank, std::size_t slots) {
  auto runtime = start_stream_runtime(bank, slots);
  if (!runtime) throw std::runtime_error(display(runtime.error()));
  std::vector<StreamEndpoint> voices;
  for (std::size_t i = 0; i < slots; ++i) voices.push_back(runtime->endpoint(static_cast<std::uint8_t>(i)));
  return {std::move(*runtime), std::move(voices)};
}

// libvorbisfile alone, its own reader, every frame of every file.
std::uint64_t decode_plainly(const std::vector<std::filesystem::path>& files) {
  std::uint64_t frames = 0;
  for (const auto& path : files) {
    OggVorbis_File vf;
    if (ov_fopen(path.c_str(), &vf) != 0) throw std::runtime_error("ov_fopen failed");
    float** pcm = nullptr;
    int link = 0;
    long n = 0;
    while ((n = ov_read_float(&vf, &pcm, 8192, &link)) > 0) {
      benchmark::DoNotOptimize(pcm[0][0]);
      frames += static_cast<std::uint64_t>(n);
    }
    ov_clear(&vf);
  }
  return frames;
}

// The same files opened together and read one packet each in turn, as 62
// sounding notes would be: libvorbisfile's rate when its decoder states
// compete for the caches as the worker's do.
std::uint64_t decode_interleaved(const std::vector<std::filesystem::path>& files) {
  std::vector<OggVorbis_File> vf(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (ov_fopen(files[i].c_str(), &vf[i]) != 0) throw std::runtime_error("ov_fopen failed");
  }
  std::vector<bool> done(files.size(), false);
  std::size_t open = files.size();
  std::uint64_t frames = 0;
  while (open > 0) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (done[i]) continue;
      float** pcm = nullptr;
      int link = 0;
      const long n = ov_read_float(&vf[i], &pcm, 256, &link);
      if (n <= 0) {
        done[i] = true;
        --open;
        ov_clear(&vf[i]);
        continue;
      }
      benchmark::DoNotOptimize(pcm[0][0]);
      frames += static_cast<std::uint64_t>(n);
    }
  }
  return frames;
}

// Rates of the measured side against libvorbisfile over the same files.
void report(benchmark::State& state, std::uint64_t decoded, double seconds, std::uint64_t plain_frames,
            double plain_seconds) {
  const double rate = static_cast<double>(decoded) / seconds;
  const double plain_rate = static_cast<double>(plain_frames) / plain_seconds;
  state.counters["decoded_frames_per_s"] = rate;
  state.counters["vorbisfile_frames_per_s"] = plain_rate;
  state.counters["ratio"] = rate / plain_rate;
}

// libvorbisfile's thread: started once and kept, as the worker is, so that
// neither side pays for a new thread's start on a crowded machine. It runs
// one job at a time while the caller sleeps.
class PeerThread {
 public:
  PeerThread() : thread_([this] { serve(); }) {}
  PeerThread(const PeerThread&) = delete;
  PeerThread& operator=(const PeerThread&) = delete;
  ~PeerThread() {
    stop_.store(true, std::memory_order_release);
    job_ready_.ring();
    thread_.join();
  }

  // The frames the job gives and the thread's processor time for it.
  std::pair<std::uint64_t, double> run(std::function<std::uint64_t()> job) {
    job_ = std::move(job);
    job_ready_.ring();
    done_.wait_until(Doorbell::Instant::max());
    return {frames_, cpu_};
  }

 private:
  void serve() {
    while (true) {
      job_ready_.wait_until(Doorbell::Instant::max());
      if (stop_.load(std::memory_order_acquire)) return;
      const double before = thread_cpu_seconds();
      frames_ = job_();
      cpu_ = thread_cpu_seconds() - before;
      done_.ring();
    }
  }

  std::function<std::uint64_t()> job_;
  std::uint64_t frames_ = 0;
  double cpu_ = 0.0;
  std::atomic<bool> stop_{false};
  Doorbell job_ready_;
  Doorbell done_;
  std::thread thread_;
};

// As a voice wakes the worker: once each time its ring falls below half
// (the start rang for the empty ring).
void wake_below_half(const TailRing::Consumer& tail, Doorbell& work, char& asked) {
  const bool below = tail.size() * 2 < tail.capacity();
  if (below && asked == 0) work.ring();
  asked = below ? 1 : 0;
}

// Reads every slot's stream to its end record as the voices would, and
// returns the audio frames delivered.
std::uint64_t read_streams(PianoStreamRuntime& runtime, std::vector<StreamEndpoint>& voices) {
  const std::size_t slots = voices.size();
  std::array<TailFrame, StreamEndpoint::kStagedRecords> records{};
  for (std::size_t i = 0; i < slots; ++i) voices[i].start(static_cast<std::uint16_t>(i % kFiles));
  std::vector<bool> ended(slots, false);
  std::vector<char> asked(slots, 1);
  std::size_t open = slots;
  std::uint64_t delivered = 0;
  while (open > 0) {
    bool moved = false;
    for (std::size_t i = 0; i < slots; ++i) {
      if (ended[i]) continue;
      TailRing::Consumer& tail = runtime.shared()->tails_out[i];
      // A voice's run at a time, until the ring is empty.
      for (std::uint64_t n = 0; !ended[i] && (n = tail.pop_slice(records)) > 0;) {
        moved = true;
        for (std::uint64_t r = 0; r < n; ++r) {
          if (records[r].end != kTailAudio) {
            ended[i] = true;
            --open;
            voices[i].stop();
            break;
          }
          ++delivered;
        }
        wake_below_half(tail, runtime.shared()->work, asked[i]);
      }
    }
    if (!moved) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return delivered;
}

// A runtime with one voice per slot, the same files for libvorbisfile on its
// thread, and what each side has done so far.
struct Sides {
  explicit Sides(std::size_t slots) : started(start_voices(*fixture().bank, slots)), files(fixture().files_of(slots)) {}

  // The voices read with `read(runtime, voices)`, which gives the frames
  // delivered; returns the round's time.
  template <class Read>
  double worker_round(Read&& read) {
    const double cpu_before = named_thread_cpu_seconds(kPianoStreamThreadName);
    const double reader_before = thread_cpu_seconds();
    const std::uint64_t sleeps_before = named_thread_sleeps(kPianoStreamThreadName);
    const auto t0 = Clock::now();
    delivered += read(started.first, started.second);
    const double w = seconds_since(t0);
    worker_seconds += w;
    worker_cpu += named_thread_cpu_seconds(kPianoStreamThreadName) - cpu_before;
    reader_cpu += thread_cpu_seconds() - reader_before;
    worker_sleeps += named_thread_sleeps(kPianoStreamThreadName) - sleeps_before;
    return w;
  }
  void plain_round() {
    const auto t0 = Clock::now();
    const auto [frames, cpu] = peer.run([&] { return decode_plainly(files); });
    plain_seconds += seconds_since(t0);
    plain_frames += frames;
    plain_cpu += cpu;
  }
  // What the worker decoded, the dropped prefixes included.
  double decoded(const benchmark::State& state) const {
    const auto rounds = static_cast<std::uint64_t>(state.iterations());
    return static_cast<double>(delivered + rounds * files.size() * fixture().prefix_frames());
  }
  // Frames per second of each side's decoding thread's processor time,
  // which a loaded machine shares out unevenly.
  double ratio_cpu(const benchmark::State& state) const {
    return (decoded(state) / worker_cpu) / (static_cast<double>(plain_frames) / plain_cpu);
  }

  std::pair<PianoStreamRuntime, std::vector<StreamEndpoint>> started;
  std::vector<std::filesystem::path> files;
  PeerThread peer;
  double worker_seconds = 0.0, worker_cpu = 0.0, reader_cpu = 0.0, plain_seconds = 0.0, plain_cpu = 0.0;
  std::uint64_t delivered = 0, plain_frames = 0, worker_sleeps = 0;
};

// A round of each side, the two taking turns first; the worker's round is
// the iteration's time.
void alternating_rounds(benchmark::State& state, Sides& sides, bool& worker_first) {
  double w = 0.0;
  if (worker_first) {
    w = sides.worker_round(read_streams);
    sides.plain_round();
  } else {
    sides.plain_round();
    w = sides.worker_round(read_streams);
  }
  worker_first = !worker_first;
  state.SetIterationTime(w);
}

// The counters of both alternating runs. reader_cpu_share is this thread's
// processor time over the worker's rounds, per second of them: where the
// reader shares the worker's core, the worker loses that much of its time.
void report_alternating(benchmark::State& state, const Sides& sides) {
  report(state, static_cast<std::uint64_t>(sides.decoded(state)), sides.worker_seconds, sides.plain_frames,
         sides.plain_seconds);
  state.counters["delivered_frames_per_s"] = static_cast<double>(sides.delivered) / sides.worker_seconds;
  state.counters["ratio_cpu"] = sides.ratio_cpu(state);
  state.counters["reader_cpu_share"] = sides.reader_cpu / sides.worker_seconds;
}

void BM_DecodeWorker(benchmark::State& state) {
  Sides sides(static_cast<std::size_t>(state.range(0)));
  double interleaved_seconds = 0.0;
  std::uint64_t interleaved_frames = 0;
  bool worker_first = true;
  for (auto _ : state) {
    alternating_rounds(state, sides, worker_first);
    const auto t2 = Clock::now();
    interleaved_frames += sides.peer.run([&] { return decode_interleaved(sides.files); }).first;
    interleaved_seconds += seconds_since(t2);
  }
  report_alternating(state, sides);
  const double decoded = sides.decoded(state);
  const double interleaved_rate = static_cast<double>(interleaved_frames) / interleaved_seconds;
  state.counters["vorbisfile_interleaved_frames_per_s"] = interleaved_rate;
  state.counters["ratio_to_interleaved"] = decoded / sides.worker_seconds / interleaved_rate;
  state.counters["underrun_frames"] = static_cast<double>(fixture().bank->stats()->underrun_frames());
}
BENCHMARK(BM_DecodeWorker)->Arg(62)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Keeps the calling thread, or the thread with this id, on one core.
bool pin_to_core(int core, pid_t thread = 0) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  return ::sched_setaffinity(thread, sizeof set, &set) == 0;
}

// The one-slot run with each decoder on a core that the reader does not
// use: the worker and libvorbisfile's thread take turns on the first core
// this process may use, this thread reads from the second.
void BM_DecodeWorkerOwnCore(benchmark::State& state) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  std::vector<int> cores;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    for (int c = 0; c < CPU_SETSIZE && cores.size() < 2; ++c) {
      if (CPU_ISSET(c, &allowed)) cores.push_back(c);
    }
  }
  if (cores.size() < 2) {
    state.SkipWithError("needs two cores");
    return;
  }
  {
    Sides sides(1);
    // The worker names itself once it runs.
    pid_t worker = 0;
    for (int tries = 0; worker == 0 && tries < 1000; ++tries) {
      worker = named_thread(kPianoStreamThreadName);
      if (worker == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool pinned = worker != 0 && pin_to_core(cores[0], worker) && pin_to_core(cores[1]) &&
                        sides.peer.run([&] { return pin_to_core(cores[0]) ? 1u : 0u; }).first == 1;
    if (pinned) {
      bool worker_first = true;
      for (auto _ : state) alternating_rounds(state, sides, worker_first);
      report_alternating(state, sides);
    } else {
      state.SkipWithError("the threads could not be kept on their cores");
    }
  }
  ::sched_setaffinity(0, sizeof allowed, &allowed);
}
BENCHMARK(BM_DecodeWorkerOwnCore)->UseManualTime()->Unit(benchmark::kMillisecond);

// Reads every slot's stream as the audio thread does: a block of 256 frames
// per voice every `period`, the worker woken once a ring is below half. The
// notes start spread over the blocks a ring's half lasts, as notes that
// sound together were struck at different times, and each voice reads its
// first tail frame once the blocks of its resident prefix have played.
// Returns the audio frames delivered; `short_blocks` counts the voices' blocks
// that found fewer frames than they asked for.
std::uint64_t read_streams_paced(PianoStreamRuntime& runtime, std::vector<StreamEndpoint>& voices,
                                 Clock::duration period, std::uint64_t prefix_frames, std::uint64_t& short_blocks) {
  const std::size_t slots = voices.size();
  std::array<TailFrame, kTailDecodeFrames> records{};
  const std::uint64_t spread = runtime.shared()->tails_out[0].capacity() / 2 / kTailDecodeFrames;
  const std::uint64_t prefix_blocks = (prefix_frames + kTailDecodeFrames - 1) / kTailDecodeFrames;
  const auto start_block = [&](std::size_t i) { return i * spread / slots; };
  std::vector<bool> ended(slots, false);
  std::vector<char> asked(slots, 1);
  std::size_t open = slots;
  std::uint64_t delivered = 0;
  auto at = Clock::now();
  for (std::uint64_t block = 0; open > 0; ++block) {
    for (std::size_t i = 0; i < slots; ++i) {
      if (block == start_block(i)) voices[i].start(static_cast<std::uint16_t>(i % kFiles));
      if (ended[i] || block < start_block(i) + prefix_blocks) continue;
      TailRing::Consumer& tail = runtime.shared()->tails_out[i];
      const std::uint64_t n = tail.pop_slice(records);
      wake_below_half(tail, runtime.shared()->work, asked[i]);
      std::uint64_t r = 0;
      for (; r < n && records[r].end == kTailAudio; ++r) ++delivered;
      if (r < n) {
        ended[i] = true;
        --open;
        voices[i].stop();
      } else if (n < records.size()) {
        ++short_blocks;
      }
    }
    at += period;
    std::this_thread::sleep_until(at);
  }
  return delivered;
}

// The 62 slots read at 2.7 times the audio rate (a block every 2 ms),
// so that the rings stay well filled and the worker refills them as voices
// drain them, as it does while notes sound: its processor time per frame
// against libvorbisfile's, decoding the same files one after another.
void BM_DecodeWorkerPaced(benchmark::State& state) {
  Sides sides(62);
  std::uint64_t short_blocks = 0;
  const auto paced = [&](PianoStreamRuntime& runtime, std::vector<StreamEndpoint>& voices) {
    return read_streams_paced(runtime, voices, std::chrono::milliseconds(2), fixture().prefix_frames(), short_blocks);
  };
  for (auto _ : state) {
    state.SetIterationTime(sides.worker_round(paced));
    sides.plain_round();
  }
  state.counters["worker_cpu_share"] = sides.worker_cpu / sides.worker_seconds;
  state.counters["worker_cpu_ns_per_frame"] = 1e9 * sides.worker_cpu / sides.decoded(state);
  state.counters["vorbisfile_cpu_ns_per_frame"] = 1e9 * sides.plain_cpu / static_cast<double>(sides.plain_frames);
  state.counters["ratio_cpu"] = sides.ratio_cpu(state);
  state.counters["short_blocks"] = static_cast<double>(short_blocks);
  state.counters["worker_sleeps_per_round"] =
      static_cast<double>(sides.worker_sleeps) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DecodeWorkerPaced)->UseManualTime()->Unit(benchmark::kMillisecond);

// The decoder layer and the tail decoder on this thread, one file after
// another, into a small buffer: what the layer itself costs.
void BM_TailDecoderOneThread(benchmark::State& state) {
  Fixture& f = fixture();
  std::array<StereoFrame, kTailDecodeFrames> out{};
  PianoStreamStats stats;
  double seconds = 0.0, plain_seconds = 0.0;
  std::uint64_t decoded = 0, plain_frames = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const PianoAsset& asset : f.bank->assets()) {
      auto decoder = open_tail_decoder(asset);
      if (!decoder) throw std::runtime_error("tail decoder failed to open");
      while (true) {
        auto n = decode_tail_frames(*decoder, out, kTailDecodeFrames, stats);
        if (!n || *n == 0) break;
        benchmark::DoNotOptimize(out[0]);
        decoded += *n;
      }
      decoded += f.prefix_frames();
    }
    seconds += seconds_since(t0);
    const auto t1 = Clock::now();
    plain_frames += decode_plainly(f.paths);
    plain_seconds += seconds_since(t1);
  }
  report(state, decoded, seconds, plain_frames, plain_seconds);
}
BENCHMARK(BM_TailDecoderOneThread)->Unit(benchmark::kMillisecond);

// The decoder layer on this thread over 62 files at once, 8192 frames of
// each in turn as the worker fills half a ring, without a pause or with a
// sleep of the argument's milliseconds after each turn of the 62, as the
// paced worker sleeps while the voices drain half their rings: what
// decoding in bursts costs per frame of this thread's processor time, the
// sleeps left out.
void BM_TailDecoderBursts(benchmark::State& state) {
  Fixture& f = fixture();
  constexpr std::size_t kSlots = 62;
  constexpr std::uint64_t kVisit = 8192;
  const auto pause = std::chrono::milliseconds(state.range(0));
  std::array<StereoFrame, kTailDecodeFrames> out{};
  PianoStreamStats stats;
  std::uint64_t decoded = 0;
  double cpu = 0.0;
  for (auto _ : state) {
    std::vector<TailDecoder> decoders;
    for (std::size_t i = 0; i < kSlots; ++i) {
      auto decoder = open_tail_decoder(f.bank->assets()[i % kFiles]);
      if (!decoder) throw std::runtime_error("tail decoder failed to open");
      decoders.push_back(std::move(*decoder));
      decoded += f.prefix_frames();
    }
    std::vector<bool> ended(kSlots, false);
    std::size_t open = kSlots;
    while (open > 0) {
      const double before = thread_cpu_seconds();
      for (std::size_t i = 0; i < kSlots; ++i) {
        for (std::uint64_t got = 0; !ended[i] && got < kVisit;) {
          auto n = decode_tail_frames(decoders[i], out, kTailDecodeFrames, stats);
          if (!n || *n == 0) {
            ended[i] = true;
            --open;
            break;
          }
          benchmark::DoNotOptimize(out[0]);
          got += *n;
          decoded += *n;
        }
      }
      cpu += thread_cpu_seconds() - before;
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
  }
  state.counters["cpu_ns_per_frame"] = 1e9 * cpu / static_cast<double>(decoded);
}
BENCHMARK(BM_TailDecoderBursts)->Arg(0)->Arg(40)->Unit(benchmark::kMillisecond);

void BM_ChordToFirstTailFrame(benchmark::State& state) {
  Fixture& f = fixture();
  auto [runtime, voices] = start_voices(*f.bank, kChord);
  double worst_ms = 0.0, total_ms = 0.0;
  std::uint64_t samples = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < kChord; ++i) voices[i].start(static_cast<std::uint16_t>(i % kFiles));
    std::vector<bool> seen(kChord, false);
    std::size_t waiting = kChord;
    while (waiting > 0) {
      for (std::size_t i = 0; i < kChord; ++i) {
        if (seen[i] || runtime.shared()->tails_out[i].size() == 0) continue;
        seen[i] = true;
        --waiting;
        const double ms = 1000.0 * seconds_since(t0);
        worst_ms = std::max(worst_ms, ms);
        total_ms += ms;
        ++samples;
      }
    }
    state.SetIterationTime(seconds_since(t0));
    for (StreamEndpoint& v : voices) v.stop();
  }
  state.counters["first_frame_worst_ms"] = worst_ms;
  state.counters["first_frame_mean_ms"] = total_ms / static_cast<double>(samples);
}
BENCHMARK(BM_ChordToFirstTailFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
