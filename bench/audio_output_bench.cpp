// Latency of the audio output on the machine's default output (the null sink
// of the sound server that scripts/test.sh starts), through each host in the
// same run (argument 0: RtAudio's own choice; 1: the program's host, which
// talks to the sound server itself): from an open request to the first
// callback that renders the engine, from a NoteOn action sent to the actor to
// the first non-silent frame that the device callback renders (median and
// maximum over 100 notes), and the spacing of the callbacks. The stream runs
// at 256 frames; its period is printed beside the figures. Times are taken
// with the steady clock, on the callback thread right after the render (a
// clock read, nothing else).

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/controller_io/output_lifecycle.hpp"
#include "app/controller_io/performance_actor_handle.hpp"
#include "audio/actor_audio/patch_instruments.hpp"
#include "support/wrapped_host.hpp"
#include "tambrelo/audio-device/backend_rtaudio.hpp"
#include "tambrelo/audio-device/system_audio_host.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr std::uint32_t kBufferFrames = 256;

std::int64_t now_ns() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What the probed callbacks saw, in steady-clock nanoseconds (0: not yet).
struct Probe {
  std::atomic<std::int64_t> first_callback{0};
  std::atomic<std::int64_t> first_sound{0};
  std::atomic<std::int64_t> last_sound{0};
  std::atomic<std::uint32_t> sample_rate{0};
  // Every callback's instant while `recording` is set, up to the capacity.
  std::atomic<bool> recording{false};
  std::atomic<std::size_t> recorded{0};
  std::array<std::int64_t, 4096> callbacks{};
};

// Runs the real data callback, then looks at what it wrote (f32 only, the
// format the audio library's devices offer).
class ProbedCallback final : public OutputCallback {
 public:
  ProbedCallback(std::unique_ptr<OutputCallback> inner, std::shared_ptr<Probe> probe)
      : inner_(std::move(inner)), probe_(std::move(probe)) {}

  void on_buffer(DeviceBuffer buffer, const CallbackInfo& info) noexcept override {
    inner_->on_buffer(buffer, info);
    const std::int64_t at = now_ns();
    std::int64_t none = 0;
    probe_->first_callback.compare_exchange_strong(none, at, std::memory_order_acq_rel);
    if (probe_->recording.load(std::memory_order_acquire)) {
      const std::size_t slot = probe_->recorded.load(std::memory_order_relaxed);
      if (slot < probe_->callbacks.size()) {
        probe_->callbacks[slot] = at;
        probe_->recorded.store(slot + 1, std::memory_order_release);
      }
    }
    if (buffer.format() != SampleFormat::F32) return;
    for (float sample : buffer.as<float>()) {
      if (std::fabs(sample) > 1e-6f) {
        none = 0;
        probe_->first_sound.compare_exchange_strong(none, at, std::memory_order_acq_rel);
        probe_->last_sound.store(at, std::memory_order_release);
        return;
      }
    }
  }

 private:
  std::unique_ptr<OutputCallback> inner_;
  std::shared_ptr<Probe> probe_;
};

// The hosts compared: RtAudio's own choice, and the program's.
AudioHost& host_under_test(const benchmark::State& state) {
  static auto* rtaudio = new RtAudioHost();
  return state.range(0) == 0 ? static_cast<AudioHost&>(*rtaudio) : system_audio_host();
}

// A host with every stream probed; the host is lent, not owned.
std::shared_ptr<AudioHost> probed_host(AudioHost& host, const std::shared_ptr<Probe>& probe) {
  return std::make_shared<test::WrappedHost>(
      std::shared_ptr<AudioHost>(std::shared_ptr<AudioHost>(), &host),
      [probe](std::unique_ptr<OutputCallback> inner, const StreamConfig& config) -> std::unique_ptr<OutputCallback> {
        probe->sample_rate.store(config.sample_rate);
        return std::make_unique<ProbedCallback>(std::move(inner), probe);
      });
}

template <class Condition>
bool wait_for(Condition condition, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(100us);
  }
  return condition();
}

void use_the_sound_server() {
  // Without a JACK server to find, the audio library's choice falls to the
  // sound server, as in the audio tests.
  setenv("JACK_DEFAULT_SERVER", "tambrelo-no-such-server", 1);
}

OutputOpenRequest four_patch_request() {
  const PianoLibrary library(BankDiscovery::Loaded{});
  OutputOpenRequest request;
  request.engine.tracks = collect_patch_instruments(PATCHES, library, PatchId::StudioGrand);
  request.engine.master_gain = 0.72f;
  request.stream.buffer_frames = kBufferFrames;
  request.stream.promote_realtime = true;
  request.command_capacity = kOutputCommandCapacity;
  return request;
}

void report_period(benchmark::State& state, const Probe& probe) {
  const double rate = probe.sample_rate.load() == 0 ? 48000.0 : probe.sample_rate.load();
  state.counters["buffer_period_ms"] = 1000.0 * kBufferFrames / rate;
}

void BM_OpenRequestToFirstRenderedCallback(benchmark::State& state) {
  use_the_sound_server();
  for (auto _ : state) {
    auto probe = std::make_shared<Probe>();
    OutputWorkerOptions options;
    options.host = probed_host(host_under_test(state), probe);
    const std::int64_t requested = now_ns();
    auto output = spawn_output_worker(four_patch_request(), options);
    if (!output) {
      state.SkipWithError(display(output.error()).c_str());
      return;
    }
    if (!wait_for([&] { return probe->first_callback.load() != 0; }, 5000ms)) {
      state.SkipWithError("the stream never called back");
      return;
    }
    state.SetIterationTime(static_cast<double>(probe->first_callback.load() - requested) * 1e-9);
    report_period(state, *probe);
    output->stop();
  }
}
BENCHMARK(BM_OpenRequestToFirstRenderedCallback)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The actor playing through the benchmark's host, probed; none (and the
// benchmark skipped) when it did not get ready.
std::optional<PerformanceActorHandle> probed_actor(benchmark::State& state, const std::shared_ptr<Probe>& probe) {
  use_the_sound_server();
  AudioHost& host = host_under_test(state);
  ActorServices services = default_actor_services();
  services.make_output_lifecycle = [&host, probe] {
    OutputWorkerOptions options;
    options.host = probed_host(host, probe);
    return std::make_unique<OutputLifecycle>(std::make_shared<WorkerOutputOpener>(std::move(options)),
                                             std::make_shared<HostDeviceLister>());
  };
  auto handle = PerformanceActorHandle::spawn_headless(
      PatchId::StudioGrand, 0.72f, ActorStartConfig{std::nullopt, std::nullopt, kBufferFrames}, std::move(services));
  const bool ready = wait_for(
      [&] {
        handle.refresh_status();
        return std::holds_alternative<AudioOutputState::Ready>(handle.status().output.value);
      },
      10000ms);
  if (!ready) {
    handle.shutdown(5s);
    state.SkipWithError("the output did not become ready");
    return std::nullopt;
  }
  return handle;
}

double percentile_ms(std::vector<std::int64_t> values_ns, double fraction) {
  if (values_ns.empty()) return 0.0;
  std::sort(values_ns.begin(), values_ns.end());
  const auto index = static_cast<std::size_t>(std::lround(fraction * static_cast<double>(values_ns.size() - 1)));
  return static_cast<double>(values_ns[index]) * 1e-6;
}

constexpr int kNotes = 100;

void BM_NoteOnToFirstSoundingFrame(benchmark::State& state) {
  auto probe = std::make_shared<Probe>();
  auto handle = probed_actor(state, probe);
  if (!handle) return;
  std::vector<std::int64_t> delays;
  std::uint32_t phase = 1;
  for (auto _ : state) {
    delays.clear();
    // The first note after the open is slower on either host: it is
    // reported apart.
    for (int note = 0; note <= kNotes; ++note) {
      // Silence first: no sounding frame for the last 20 ms.
      wait_for([&] { return now_ns() - probe->last_sound.load() > 20'000'000; }, 5000ms);
      // Then a pause that puts the press anywhere in a period: a fixed wait
      // after the last callback would press at the same phase every time.
      phase = phase * 1103515245u + 12345u;
      std::this_thread::sleep_for(std::chrono::microseconds((phase >> 8) % 6000));
      probe->first_sound.store(0);
      const std::int64_t sent = now_ns();
      handle->send_action(PerformanceAction::named(PerformanceActionKind::NoteOn, 60, 0.78f, "Z"));
      if (!wait_for([&] { return probe->first_sound.load() != 0; }, 5000ms)) {
        state.SkipWithError("the note was never rendered");
        return;
      }
      delays.push_back(probe->first_sound.load() - sent);
      handle->send_action(PerformanceAction::named(PerformanceActionKind::NoteOff, 60, 0.0f, "Z"));
      // All sound off ends the release within a few milliseconds.
      handle->send_action(PerformanceAction::named(PerformanceActionKind::Panic, 0, 0.0f, "Esc"));
    }
    state.counters["first_note_ms"] = static_cast<double>(delays.front()) * 1e-6;
    delays.erase(delays.begin());
    state.SetIterationTime(percentile_ms(delays, 0.5) * 1e-3);
  }
  state.counters["median_ms"] = percentile_ms(delays, 0.5);
  state.counters["max_ms"] = percentile_ms(delays, 1.0);
  report_period(state, *probe);
  handle->shutdown(5s);
}
BENCHMARK(BM_NoteOnToFirstSoundingFrame)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// How evenly the callbacks come: the gaps between them over about a second,
// and how far each gap lies from the buffer period.
void BM_CallbackPeriodJitter(benchmark::State& state) {
  auto probe = std::make_shared<Probe>();
  auto handle = probed_actor(state, probe);
  if (!handle) return;
  const double rate = probe->sample_rate.load() == 0 ? 48000.0 : probe->sample_rate.load();
  const auto period_ns = static_cast<std::int64_t>(1e9 * kBufferFrames / rate);
  std::vector<std::int64_t> gaps;
  std::vector<std::int64_t> jitter;
  for (auto _ : state) {
    probe->recorded.store(0);
    probe->recording.store(true, std::memory_order_release);
    std::this_thread::sleep_for(1000ms);
    probe->recording.store(false, std::memory_order_release);
    std::this_thread::sleep_for(20ms);  // a callback in flight finishes its slot
    const std::size_t count = std::min(probe->recorded.load(std::memory_order_acquire), probe->callbacks.size());
    gaps.clear();
    jitter.clear();
    for (std::size_t i = 1; i < count; ++i) {
      const std::int64_t gap = probe->callbacks[i] - probe->callbacks[i - 1];
      gaps.push_back(gap);
      jitter.push_back(gap > period_ns ? gap - period_ns : period_ns - gap);
    }
    state.SetIterationTime(percentile_ms(jitter, 0.99) * 1e-3);
  }
  state.counters["callbacks"] = static_cast<double>(gaps.size() + 1);
  state.counters["gap_median_ms"] = percentile_ms(gaps, 0.5);
  state.counters["gap_p90_ms"] = percentile_ms(gaps, 0.9);
  state.counters["jitter_median_ms"] = percentile_ms(jitter, 0.5);
  state.counters["jitter_p99_ms"] = percentile_ms(jitter, 0.99);
  report_period(state, *probe);
  handle->shutdown(5s);
}
BENCHMARK(BM_CallbackPeriodJitter)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tambrelo
