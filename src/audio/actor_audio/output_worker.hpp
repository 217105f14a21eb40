#pragma once
// One audio output is one device stream owned for its whole life by one
// thread, the output worker. `spawn_output_worker` starts that worker and
// returns once the stream plays and the engine's product side has arrived, or
// once opening has failed. The worker does everything slow: it chooses the
// device, reads its format, builds the engine with every patch instrument and
// builds and starts the stream. Then it sleeps until it is told to stop, lets
// the stream fade to silence, and drops it (and with it the callback, the
// renderer and the engine) on its own thread.
//
// The spawner's waits are bounded: 5 s for the stream to be ready, not
// counting the engine build itself, then 5 s for the engine handoff. A worker
// that misses the first budget is left running detached; the startup channel
// is a rendezvous, so its next startup message finds nobody and it winds
// itself down.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <tl/expected.hpp>

#include "tambrelo/audio-device/audio_host.hpp"
#include "tambrelo/audio-device/audio_output_error.hpp"
#include "tambrelo/audio-device/output_runtime.hpp"
#include "tambrelo/audio-device/stream_status.hpp"
#include "tambrelo/concurrency/channel.hpp"
#include "tambrelo/concurrency/clock.hpp"
#include "tambrelo/concurrency/thread.hpp"
#include "tambrelo/pcm/pcm_error.hpp"
#include "tambrelo/synth/engine/engine_config.hpp"
#include "tambrelo/synth/engine/engine_handle.hpp"

namespace tambrelo {

inline constexpr Duration kStreamReadyBudget = std::chrono::seconds(5);
inline constexpr Duration kEngineHandoffBudget = std::chrono::seconds(5);
inline constexpr const char* kOutputWorkerThreadName = "tonewell output worker";

struct OutputStreamConfig {
  std::optional<std::string> device_name;    // none: the system's default output
  std::optional<std::uint32_t> sample_rate;  // none: the device's default rate
  std::uint32_t buffer_frames = 0;           // 0: the buffer policy's default
  bool promote_realtime = false;             // the callback promotes its thread on its first render
  friend bool operator==(const OutputStreamConfig&, const OutputStreamConfig&) = default;
};

struct OutputOpenRequest {
  EngineConfig engine;
  OutputStreamConfig stream;
  std::uint64_t command_capacity = 0;  // of the engine's live command ring
};

// What the worker reports once the stream plays.
struct StreamReady {
  std::string device_name;
  std::uint32_t sample_rate = 0;
  // The policy's frames, also when the stream fell back to the device's
  // default buffer size.
  std::uint32_t buffer_frames = 0;
  std::uint16_t channels = 1;  // at least 1
  friend bool operator==(const StreamReady&, const StreamReady&) = default;
};

// An engine error or an output error; its display is the wrapped one's.
class AudioStartError {
 public:
  static AudioStartError engine(PcmError error) { return AudioStartError(std::move(error)); }
  static AudioStartError output(AudioOutputError error) { return AudioStartError(std::move(error)); }

  const std::variant<PcmError, AudioOutputError>& value() const noexcept { return value_; }
  // The output's start timeout: the worker took too long to report its stream.
  bool is_start_timeout() const noexcept;

  friend bool operator==(const AudioStartError&, const AudioStartError&) = default;

 private:
  explicit AudioStartError(PcmError error) : value_(std::move(error)) {}
  explicit AudioStartError(AudioOutputError error) : value_(std::move(error)) {}

  std::variant<PcmError, AudioOutputError> value_;
};

std::string display(const AudioStartError& error);
// AudioStartError::Engine(…) or AudioStartError::Output(…).
std::string debug(const AudioStartError& error);

// The worker's messages to the spawner, in the order of a successful start;
// `Failed` may come instead of any of them.
struct StartupMessage {
  struct EngineBuildStarted {};
  struct EngineBuildFinished {};
  struct Ready {
    StreamReady ready;
  };
  struct Failed {
    AudioStartError error;
  };
  std::variant<EngineBuildStarted, EngineBuildFinished, Ready, Failed> value;
};

struct OutputStopMessage {};

// The spawner's grip on a running worker.
class OutputWorkerHandle {
 public:
  OutputWorkerHandle(Sender<OutputStopMessage> stop_sender, StreamReady ready, std::shared_ptr<StreamStatusCell> status,
                     Thread thread);
  OutputWorkerHandle(OutputWorkerHandle&& other) noexcept;
  OutputWorkerHandle& operator=(OutputWorkerHandle&& other) noexcept;
  OutputWorkerHandle(const OutputWorkerHandle&) = delete;
  OutputWorkerHandle& operator=(const OutputWorkerHandle&) = delete;
  ~OutputWorkerHandle() { stop(); }

  // Sends the stop message and joins the worker (blocking); the worker drops
  // its stream before it ends. A second call does nothing.
  void stop();

  const StreamReady& ready() const noexcept { return ready_; }
  const StreamStatusCell& status() const noexcept { return *status_; }
  // The text of the status cell's code, or none.
  std::optional<std::string> status_message() const;

 private:
  std::optional<Sender<OutputStopMessage>> stop_sender_;
  StreamReady ready_;
  std::shared_ptr<StreamStatusCell> status_;
  std::optional<Thread> thread_;
};

// One opened output: the worker that owns the stream and the engine's product
// side (its handle, the unused frame-scheduled sender and, when asked for, the
// scope reader). Owner thread only (the actor, or an opener that retires it).
class OutputRuntime {
 public:
  OutputRuntime(OutputWorkerHandle worker, EngineHandoff engine);
  OutputRuntime(OutputRuntime&& other) noexcept;
  OutputRuntime& operator=(OutputRuntime&& other) noexcept;
  OutputRuntime(const OutputRuntime&) = delete;
  OutputRuntime& operator=(const OutputRuntime&) = delete;
  ~OutputRuntime() { stop(); }

  // Stops and joins the worker first, so the engine is dropped on the worker
  // thread after the stream; then releases the engine handle and the scope.
  void stop();

  // The engine handle's try_send: never waits; false when the live ring is
  // busy or full.
  bool send_command(const EngineCommand& command);
  // Always none: nothing in the program sets the status cell's text.
  std::optional<std::string> stream_status_text() const;

  const OutputWorkerHandle& worker() const noexcept { return worker_; }
  const StreamReady& ready() const noexcept { return worker_.ready(); }
  // Not after stop().
  EngineHandle& engine() noexcept { return engine_->engine_handle; }
  const EngineHandle& engine() const noexcept { return engine_->engine_handle; }
  bool stopped() const noexcept { return !engine_.has_value(); }

 private:
  OutputWorkerHandle worker_;
  std::optional<EngineHandoff> engine_;
};

// The stream's fault (its status code's text), else the engine's failure
// text; none while both are healthy.
std::optional<std::string> output_fault_text(const OutputRuntime& output);

// What the worker builds the engine with: `build_output_runtime`, or a
// test's own.
using EngineRuntimeBuilder = std::function<tl::expected<CallbackEnginePart, PcmError>(
    EngineConfig config, std::uint64_t command_capacity, std::uint32_t sample_rate, bool scope,
    Sender<EngineHandoff> handoff)>;

// The audio host and the waits. The program uses the defaults; tests give a
// virtual host, shorter budgets or a clock of their own.
struct OutputWorkerOptions {
  std::shared_ptr<AudioHost> host;  // none: the system's audio host
  Duration ready_budget = kStreamReadyBudget;
  Duration handoff_budget = kEngineHandoffBudget;
  std::shared_ptr<const Clock> clock = monotonic_clock();
  ThreadStarter start_thread = &Thread::spawn;
  EngineRuntimeBuilder build_runtime = &build_output_runtime;
};

// Opens the request's output on a new worker thread and waits, bounded, until
// it plays. Blocks its caller (an opener thread) for up to about 10 s plus the
// engine build.
tl::expected<OutputRuntime, AudioStartError> spawn_output_worker(OutputOpenRequest request,
                                                                 const OutputWorkerOptions& options = {});

// The engine's part of the worker: consumed by the build.
struct WorkerEnginePart {
  EngineConfig config;
  std::uint64_t command_capacity = 0;
  Sender<EngineHandoff> handoff;
};

// The worker thread's body.
void output_worker_main(OutputStreamConfig stream, WorkerEnginePart engine, Sender<StartupMessage> startup,
                        Receiver<OutputStopMessage> stop, std::shared_ptr<StreamStatusCell> status,
                        std::shared_ptr<AudioHost> host, EngineRuntimeBuilder build_runtime);

// How the wait for the stream ended.
struct StreamReadyOutcome {
  struct TimedOut {};
  struct Disconnected {};  // the worker ended without a final message
  std::variant<StartupMessage::Ready, StartupMessage::Failed, TimedOut, Disconnected> value;
};

// Waits for the worker's final startup message. The budget covers only the
// timed waits: from an EngineBuildStarted to the next message there is no
// time limit.
StreamReadyOutcome await_stream_ready(Receiver<StartupMessage>& startup, Duration budget, const Clock& clock);

}  // namespace tambrelo
