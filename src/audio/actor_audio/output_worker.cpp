#include "audio/actor_audio/output_worker.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "tambrelo/audio-device/buffer_policy.hpp"
#include "tambrelo/audio-device/callback_runtime.hpp"
#include "tambrelo/audio-device/device_callback.hpp"
#include "tambrelo/audio-device/output_devices.hpp"
#include "tambrelo/audio-device/system_audio_host.hpp"
#include "tambrelo/base/logging.hpp"

namespace tambrelo {

// ---- AudioStartError --------------------------------------------------------

bool AudioStartError::is_start_timeout() const noexcept {
  const auto* output = std::get_if<AudioOutputError>(&value_);
  return output != nullptr && output->kind == AudioOutputError::Kind::StartTimeout;
}

std::string display(const AudioStartError& error) {
  return std::visit([](const auto& inner) { return display(inner); }, error.value());
}

std::string debug(const AudioStartError& error) {
  if (const auto* engine = std::get_if<PcmError>(&error.value())) {
    return fmt::format("AudioStartError::Engine({})", debug(*engine));
  }
  return fmt::format("AudioStartError::Output({})", debug(std::get<AudioOutputError>(error.value())));
}

// ---- OutputWorkerHandle and OutputRuntime -----------------------------------

OutputWorkerHandle::OutputWorkerHandle(Sender<OutputStopMessage> stop_sender, StreamReady ready,
                                       std::shared_ptr<StreamStatusCell> status, Thread thread)
    : stop_sender_(std::move(stop_sender)),
      ready_(std::move(ready)),
      status_(std::move(status)),
      thread_(std::move(thread)) {}

OutputWorkerHandle::OutputWorkerHandle(OutputWorkerHandle&& other) noexcept
    : stop_sender_(std::exchange(other.stop_sender_, std::nullopt)),
      ready_(std::move(other.ready_)),
      status_(std::move(other.status_)),
      thread_(std::exchange(other.thread_, std::nullopt)) {}

OutputWorkerHandle& OutputWorkerHandle::operator=(OutputWorkerHandle&& other) noexcept {
  if (this != &other) {
    stop();
    stop_sender_ = std::exchange(other.stop_sender_, std::nullopt);
    ready_ = std::move(other.ready_);
    status_ = std::move(other.status_);
    thread_ = std::exchange(other.thread_, std::nullopt);
  }
  return *this;
}

void OutputWorkerHandle::stop() {
  // A worker that has already gone refuses the message; that is fine.
  if (stop_sender_) {
    (void)stop_sender_->try_send(OutputStopMessage{});
    stop_sender_.reset();
  }
  if (thread_) {
    Thread thread = std::move(*thread_);
    thread_.reset();
    (void)thread.join();  // a failure was logged by the thread itself
  }
}

std::optional<std::string> OutputWorkerHandle::status_message() const {
  return status_ ? stream_status_message(status_->code()) : std::nullopt;
}

OutputRuntime::OutputRuntime(OutputWorkerHandle worker, EngineHandoff engine)
    : worker_(std::move(worker)), engine_(std::move(engine)) {}

OutputRuntime::OutputRuntime(OutputRuntime&& other) noexcept
    : worker_(std::move(other.worker_)), engine_(std::exchange(other.engine_, std::nullopt)) {}

OutputRuntime& OutputRuntime::operator=(OutputRuntime&& other) noexcept {
  if (this != &other) {
    stop();
    worker_ = std::move(other.worker_);
    engine_ = std::exchange(other.engine_, std::nullopt);
  }
  return *this;
}

void OutputRuntime::stop() {
  // The worker first: the engine goes with its stream, on the worker thread.
  worker_.stop();
  if (engine_) {
    engine_->engine_handle.release();
    engine_.reset();  // the scheduled sender, then the scope reader
  }
}

bool OutputRuntime::send_command(const EngineCommand& command) {
  return engine_ && engine_->engine_handle.try_send(command);
}

std::optional<std::string> OutputRuntime::stream_status_text() const {
  return read_stream_status_text(worker_.status());
}

std::optional<std::string> output_fault_text(const OutputRuntime& output) {
  if (auto message = output.worker().status_message()) return message;
  if (output.stopped()) return std::nullopt;
  return output.engine().failure_message();
}

// ---- The worker -------------------------------------------------------------

namespace {

constexpr const char* kNoLongerAwaited = "output startup is no longer being awaited";

AudioStartError stream_error(std::string text) {
  return AudioStartError::output(AudioOutputError::stream(std::move(text)));
}

// Sends the final startup message, waiting until the spawner took it; the
// message is dropped when nobody waits any more.
bool send_startup_result(Sender<StartupMessage> startup, StartupMessage message) {
  return startup.send(std::move(message));
}

Result<std::unique_ptr<OutputStream>> build_stream(AudioDevice& device, const StreamConfig& config, SampleFormat format,
                                                   const std::shared_ptr<RendererHandoff>& handoff,
                                                   const std::shared_ptr<StreamStatusCell>& status,
                                                   const std::shared_ptr<StopFadeSignal>& fade) {
  return device.build_output_stream(config, format,
                                    make_device_data_callback(format, handoff, config.sample_rate, fade), status);
}

// Steps 1 to 10: everything up to a started stream. On failure everything
// built so far has been dropped before the error returns.
tl::expected<std::unique_ptr<OutputStream>, AudioStartError> open_and_start(
    const OutputStreamConfig& request, WorkerEnginePart engine, Sender<StartupMessage>& startup,
    const std::shared_ptr<StreamStatusCell>& status, const std::shared_ptr<StopFadeSignal>& fade, AudioHost& host,
    const EngineRuntimeBuilder& build_runtime, StreamReady& ready) {
  // 1. The device.
  auto device = select_output_device(host, request.device_name);
  if (!device) return tl::unexpected(AudioStartError::output(device.error()));

  // 2. Its name, or what stands for it.
  ready.device_name = (*device)->name().value_or(request.device_name.value_or("default"));

  // 3. The stream format.
  auto format = output_stream_format(**device, request.sample_rate);
  if (!format) return tl::unexpected(AudioStartError::output(format.error()));

  // 4.-5. Buffer frames and the ready record.
  const std::uint32_t buffer_frames = resolve_buffer_frames(request.buffer_frames, format->buffer_range);
  ready.sample_rate = format->sample_rate;
  ready.buffer_frames = buffer_frames;
  ready.channels = std::max<std::uint16_t>(format->channels, 1);

  // 6. The engine, between two handshake messages that do not count against
  //    the spawner's budget.
  if (!startup.send(StartupMessage{StartupMessage::EngineBuildStarted{}})) {
    return tl::unexpected(stream_error(kNoLongerAwaited));  // the engine part is released unused
  }
  auto engine_part = build_runtime(std::move(engine.config), engine.command_capacity, format->sample_rate, false,
                                   std::move(engine.handoff));
  if (!startup.send(StartupMessage{StartupMessage::EngineBuildFinished{}})) {
    return tl::unexpected(stream_error(kNoLongerAwaited));  // the built engine is dropped here
  }
  if (!engine_part) return tl::unexpected(AudioStartError::engine(std::move(engine_part.error())));

  // 7. The callback's runtime, waiting in a fresh handoff.
  const PromotionState promotion = request.promote_realtime
                                       ? PromotionState::pending_for(buffer_frames, format->sample_rate)
                                       : PromotionState::done();
  auto handoff = std::make_shared<RendererHandoff>(
      CallbackRuntime(std::move(*engine_part), ready.channels, buffer_frames, promotion));

  // 8. The stream at the policy's buffer size ...
  StreamConfig config{format->channels, format->sample_rate, buffer_frames};
  auto stream = build_stream(**device, config, format->sample_format, handoff, status, fade);

  // 9. ... or at the device's default one.
  if (!stream) {
    const AudioOutputError fixed_error = AudioOutputError::stream(stream.error().message);
    config.fixed_buffer_frames.reset();
    stream = build_stream(**device, config, format->sample_format, handoff, status, fade);
    if (!stream) {
      const AudioOutputError default_error = AudioOutputError::stream(stream.error().message);
      return tl::unexpected(
          stream_error(fmt::format("output stream failed with fixed buffer ({}); default buffer also failed: {}",
                                   display(fixed_error), display(default_error))));
    }
  }

  // 10. Start it; a stream that will not start is dropped.
  if (auto started = (*stream)->start(); !started) {
    stream->reset();
    return tl::unexpected(stream_error(fmt::format("could not start the output stream: {}", started.error().message)));
  }
  // 11. The stream's callbacks keep their share of the handoff; the device
  //     goes with this scope.
  return std::move(*stream);
}

}  // namespace

void output_worker_main(OutputStreamConfig stream, WorkerEnginePart engine, Sender<StartupMessage> startup,
                        Receiver<OutputStopMessage> stop, std::shared_ptr<StreamStatusCell> status,
                        std::shared_ptr<AudioHost> host, EngineRuntimeBuilder build_runtime) {
  StreamReady ready;
  auto fade = std::make_shared<StopFadeSignal>();
  auto opened = open_and_start(stream, std::move(engine), startup, status, fade, *host, build_runtime, ready);
  if (!opened) {
    // 12. Nothing is left open; an error nobody waits for is dropped.
    (void)send_startup_result(std::move(startup), StartupMessage{StartupMessage::Failed{std::move(opened.error())}});
    return;
  }
  std::unique_ptr<OutputStream> playing = std::move(*opened);

  // 11. Ready; a spawner that gave up makes the stream go at once.
  if (!send_startup_result(std::move(startup), StartupMessage{StartupMessage::Ready{std::move(ready)}})) {
    return;
  }
  // Until the stop message arrives or the handle is gone. The stream then
  // fades to silence before it is dropped, which stops the device and drops
  // the callbacks, their runtime, the renderer and the engine, all on this
  // thread.
  (void)stop.recv();
  (void)fade->fade_and_wait();
}

StreamReadyOutcome await_stream_ready(Receiver<StartupMessage>& startup, Duration budget, const Clock& clock) {
  Duration remaining = std::max(budget, Duration::zero());
  while (true) {
    // 1.-2. One timed wait, charged to the budget.
    const Instant before = clock.now();
    auto message = startup.recv_for(remaining);
    if (!message) {
      if (message.error() == RecvError::Closed) return {StreamReadyOutcome::Disconnected{}};
      return {StreamReadyOutcome::TimedOut{}};
    }
    remaining = std::max(remaining - (clock.now() - before), Duration::zero());

    // 3. The engine build has no time limit.
    while (std::holds_alternative<StartupMessage::EngineBuildStarted>(message->value)) {
      message = startup.recv();
      if (!message) return {StreamReadyOutcome::Disconnected{}};
    }

    // 4.-5.
    if (std::holds_alternative<StartupMessage::EngineBuildFinished>(message->value)) continue;
    if (auto* ready = std::get_if<StartupMessage::Ready>(&message->value)) return {std::move(*ready)};
    return {std::move(std::get<StartupMessage::Failed>(message->value))};
  }
}

tl::expected<OutputRuntime, AudioStartError> spawn_output_worker(OutputOpenRequest request,
                                                                 const OutputWorkerOptions& options) {
  // The system host is never destroyed; a detached worker may still use it.
  std::shared_ptr<AudioHost> host =
      options.host ? options.host : std::shared_ptr<AudioHost>(std::shared_ptr<AudioHost>{}, &system_audio_host());

  // 1. The three channels.
  auto [startup_sender, startup_receiver] = rendezvous_channel<StartupMessage>(options.clock);
  auto [handoff_sender, handoff_receiver] = unbounded_channel<EngineHandoff>(options.clock);
  auto [stop_sender, stop_receiver] = unbounded_channel<OutputStopMessage>(options.clock);

  // 2. The status cell.
  auto status = std::make_shared<StreamStatusCell>();

  // 3. The worker.
  auto thread = options.start_thread(
      kOutputWorkerThreadName,
      [stream = std::move(request.stream),
       engine = WorkerEnginePart{std::move(request.engine), request.command_capacity, std::move(handoff_sender)},
       startup = std::move(startup_sender), stop = std::move(stop_receiver), status, host,
       build = options.build_runtime]() mutable {
        output_worker_main(std::move(stream), std::move(engine), std::move(startup), std::move(stop), std::move(status),
                           std::move(host), std::move(build));
      });
  if (!thread)
    return tl::unexpected(stream_error(fmt::format("could not spawn output worker: {}", thread.error().message)));

  // 4. The stream, within the budget.
  StreamReadyOutcome outcome = await_stream_ready(startup_receiver, options.ready_budget, *options.clock);
  if (auto* failed = std::get_if<StartupMessage::Failed>(&outcome.value)) {
    (void)thread->join();
    return tl::unexpected(std::move(failed->error));
  }
  if (std::holds_alternative<StreamReadyOutcome::TimedOut>(outcome.value)) {
    // Left running: its next startup send fails once the channel ends below
    // are gone, and it winds itself down.
    thread->detach();
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(options.ready_budget).count();
    return tl::unexpected(
        AudioStartError::output(AudioOutputError::start_timeout(static_cast<std::uint64_t>(milliseconds))));
  }
  if (std::holds_alternative<StreamReadyOutcome::Disconnected>(outcome.value)) {
    (void)thread->join();
    return tl::unexpected(stream_error("output worker exited before the stream became ready"));
  }

  // 5. The handle.
  OutputWorkerHandle handle(std::move(stop_sender), std::move(std::get<StartupMessage::Ready>(outcome.value).ready),
                            std::move(status), std::move(*thread));

  // 6. The engine's product side.
  auto handoff = handoff_receiver.recv_for(options.handoff_budget);
  if (!handoff) {
    handle.stop();
    return tl::unexpected(stream_error("output stream started but the engine telemetry handoff never arrived"));
  }
  return OutputRuntime(std::move(handle), std::move(*handoff));
}

}  // namespace tambrelo
