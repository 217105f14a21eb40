// Latency of the audio output on the machine's default output (the null sink
// of the sound server that scripts/test.sh starts): from an open request to
// the first callback that renders the engine, and from a NoteOn action sent to
// the actor to the first non-silent frame that the device callback renders.
// The stream runs at 256 frames; its period is printed beside the figures.
// Times are taken with the steady clock, on the callback thread right after
// the render (a clock read, nothing else).

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>

#include <benchmark/benchmark.h>

#include "app/controller_io/output_lifecycle.hpp"
#include "app/controller_io/performance_actor_handle.hpp"
#include "audio/actor_audio/patch_instruments.hpp"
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

class ProbedDevice final : public AudioDevice {
 public:
  ProbedDevice(std::shared_ptr<AudioDevice> inner, std::shared_ptr<Probe> probe)
      : inner_(std::move(inner)), probe_(std::move(probe)) {}

  std::optional<std::string> name() const override { return inner_->name(); }
  Result<StreamFormat> default_output_format() const override { return inner_->default_output_format(); }
  Result<std::vector<StreamFormatRange>> supported_output_formats() const override {
    return inner_->supported_output_formats();
  }
  Result<std::unique_ptr<OutputStream>> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                            std::unique_ptr<OutputCallback> callback,
                                                            std::shared_ptr<StreamStatusCell> status) override {
    probe_->sample_rate.store(config.sample_rate);
    return inner_->build_output_stream(config, format, std::make_unique<ProbedCallback>(std::move(callback), probe_),
                                       std::move(status));
  }

 private:
  std::shared_ptr<AudioDevice> inner_;
  std::shared_ptr<Probe> probe_;
};

// The system's host with every stream probed.
class ProbedHost final : public AudioHost {
 public:
  explicit ProbedHost(std::shared_ptr<Probe> probe) : probe_(std::move(probe)) {}

  std::shared_ptr<AudioDevice> default_output_device() override {
    auto device = system_audio_host().default_output_device();
    return device ? std::make_shared<ProbedDevice>(std::move(device), probe_) : nullptr;
  }
  Result<std::vector<std::shared_ptr<AudioDevice>>> output_devices() override {
    auto devices = system_audio_host().output_devices();
    if (devices) {
      for (auto& device : *devices) device = std::make_shared<ProbedDevice>(std::move(device), probe_);
    }
    return devices;
  }

 private:
  std::shared_ptr<Probe> probe_;
};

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
    options.host = std::make_shared<ProbedHost>(probe);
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
BENCHMARK(BM_OpenRequestToFirstRenderedCallback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_NoteOnToFirstSoundingFrame(benchmark::State& state) {
  use_the_sound_server();
  auto probe = std::make_shared<Probe>();
  ActorServices services = default_actor_services();
  services.make_output_lifecycle = [probe] {
    OutputWorkerOptions options;
    options.host = std::make_shared<ProbedHost>(probe);
    return std::make_unique<OutputLifecycle>(std::make_shared<WorkerOutputOpener>(std::move(options)),
                                             std::make_shared<HostDeviceLister>());
  };
  auto handle = PerformanceActorHandle::spawn_headless(PatchId::StudioGrand, 0.72f,
                                                       ActorStartConfig{std::nullopt, std::nullopt, kBufferFrames},
                                                       std::move(services));
  const bool ready = wait_for(
      [&] {
        handle.refresh_status();
        return std::holds_alternative<AudioOutputState::Ready>(handle.status().output.value);
      },
      10000ms);
  if (!ready) {
    state.SkipWithError("the output did not become ready");
    return;
  }
  for (auto _ : state) {
    // Silence first: no sounding frame for the last 50 ms.
    wait_for([&] { return now_ns() - probe->last_sound.load() > 50'000'000; }, 5000ms);
    probe->first_sound.store(0);
    const std::int64_t sent = now_ns();
    handle.send_action(PerformanceAction::named(PerformanceActionKind::NoteOn, 60, 0.78f, "Z"));
    if (!wait_for([&] { return probe->first_sound.load() != 0; }, 5000ms)) {
      state.SkipWithError("the note was never rendered");
      return;
    }
    state.SetIterationTime(static_cast<double>(probe->first_sound.load() - sent) * 1e-9);
    handle.send_action(PerformanceAction::named(PerformanceActionKind::NoteOff, 60, 0.0f, "Z"));
  }
  report_period(state, *probe);
  handle.shutdown(5s);
}
BENCHMARK(BM_NoteOnToFirstSoundingFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace
}  // namespace tambrelo
