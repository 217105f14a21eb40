#include "app/controller_io/output_lifecycle.hpp"

#include <algorithm>
#include <utility>

#include "app/controller_io/actor_control_block.hpp"
#include "app/controller_io/engine_command_queue.hpp"
#include "app/controller_io/performance_actor.hpp"
#include "audio/actor_audio/patch_instruments.hpp"
#include "tambrelo/base/logging.hpp"
#include "tambrelo/base/saturating.hpp"

namespace tambrelo {
namespace {

Duration doubled_retry_delay(Duration delay) { return std::min<Duration>(2 * delay, kLongestRetryDelay); }

// A failed attempt: the next one after the current delay, which doubles.
void schedule_retry(OutputRetryState& retry, Instant now) {
  retry.next_attempt = now + retry.retry_delay;
  retry.retry_delay = doubled_retry_delay(retry.retry_delay);
  saturating_increment(retry.attempt_count);
  retry.hold = false;
}

void stop_all(RetiredOutputs& outputs) {
  for (OutputRuntime& output : outputs) output.stop();
  outputs.clear();
}

}  // namespace

InstalledOutputFacts InstalledOutput::facts() const {
  const StreamReady& ready = runtime_.ready();
  InstalledOutputFacts facts;
  facts.device_name = ready.device_name;
  facts.sample_rate = ready.sample_rate;
  facts.buffer_frames = ready.buffer_frames;
  facts.channels = ready.channels;
  facts.stream_status_text = runtime_.stream_status_text();
  facts.device_underruns = runtime_.worker().status().device_underruns();
  if (!runtime_.stopped()) {
    if (const auto& shared = runtime_.engine().shared()) {
      facts.active_voices = shared->active_voices();
      facts.blocks_rendered = shared->blocks_rendered();
      facts.overrun_blocks = shared->overrun_count();
      facts.skipped_note_ons = shared->refused_note_ons();
    }
  }
  return facts;
}

OutputOpenRequest build_output_open_request(const PerformanceActor& actor) {
  const ActorOutputFields& out = actor.output();
  // Without bank discovery in the build the pianos play the built-in piano.
  const PianoLibraryPort* port = actor.piano_library();
  const PianoLibrary library(BankDiscovery::Loaded{port != nullptr ? port->piano_source() : PianoSource{}, {}, {}});

  OutputOpenRequest request;
  request.engine.playback = PlaybackCommand::loop(false, 0, 0);
  request.engine.transport = TransportSetting{};
  request.engine.tracks = collect_patch_instruments(PATCHES, library, actor.patch());
  request.engine.master_gain = sanitize_master_gain(actor.master_gain());
  request.stream.device_name = out.requested_output_device;
  request.stream.sample_rate = std::nullopt;
  request.stream.buffer_frames = out.buffer_frames;
  request.stream.promote_realtime = true;
  request.command_capacity = kOutputCommandCapacity;
  return request;
}

OutputLifecycle::OutputLifecycle(std::shared_ptr<const OutputOpener> opener,
                                 std::shared_ptr<const OutputDeviceLister> lister, ThreadStarter start_thread)
    : opener_fn_(std::move(opener)), lister_(std::move(lister)), start_thread_(std::move(start_thread)) {}

OutputLifecycle::~OutputLifecycle() {
  if (installed_) installed_->runtime().stop();
  stop_all(retired_);
  if (opener_) (void)opener_->join_at_shutdown();  // an opened output stops with the result
  if (scan_) scan_->stop();
}

std::optional<std::uint64_t> OutputLifecycle::running_scan_generation() const {
  if (!scan_) return std::nullopt;
  return scan_->generation();
}

// ---- Device scan -------------------------------------------------------------

void OutputLifecycle::poll_device_scan(PerformanceActor& actor) {
  ActorOutputFields& out = actor.output();
  // 1. A running scan that has not finished keeps the state as it is.
  if (scan_) {
    std::optional<ScanResult> result = scan_->poll();
    if (!result) return;
    // 2. Only the current generation's result counts.
    const std::uint64_t generation = scan_->generation();
    scan_.reset();
    if (generation == out.counters.scan_generation) {
      if (*result) {
        out.device_list = std::move(**result);
        out.scan_state = OutputScanState{OutputScanState::Done{}};
      } else {
        out.scan_state = OutputScanState{OutputScanState::Failed{display(result->error())}};
      }
    }
  }
  // 3. A pending request starts a scan for the current generation.
  if (std::holds_alternative<OutputScanState::Pending>(out.scan_state.value)) {
    auto spawned = OutputDeviceScan::spawn(out.counters.scan_generation, lister_, start_thread_);
    if (!spawned) {
      out.scan_state = OutputScanState{OutputScanState::Failed{display(spawned.error())}};
      return;
    }
    saturating_increment(out.counters.scans_started);
    scan_.emplace(std::move(*spawned));
  }
}

// ---- Opening -----------------------------------------------------------------

void OutputLifecycle::poll_output_open(PerformanceActor& actor, Instant now) {
  // 1.-4. A finished opener's result.
  if (opener_) {
    if (std::optional<OpenResult> result = opener_->poll()) {
      const std::uint64_t generation = opener_->generation();
      opener_.reset();
      take_open_result(actor, generation, std::move(*result), now);
    }
  }

  // 5. An attempt that is due.
  const OutputRetryState& retry = actor.output().retry;
  if (!opener_ && !retry.hold && retry.next_attempt && now >= *retry.next_attempt) {
    start_opener(actor, now);
  }

  // 6. A fault of the playing output.
  if (!opener_) {
    retire_faulted_output(actor, now);
  }

  // 7. Queued commands, and the ready state with current figures.
  if (installed_) {
    drain_into_installed(actor);
    actor.output().output_state = output_ready_status(*installed_, actor.patch(), actor.piano_library());
  }
}

void OutputLifecycle::take_open_result(PerformanceActor& actor, std::uint64_t generation, OpenResult result,
                                       Instant now) {
  ActorOutputFields& out = actor.output();
  // 3. A superseded request's output waits for the next opener to stop it.
  if (generation != out.counters.open_generation) {
    if (result) retired_.push_back(std::move(*result));
    return;
  }
  // 4. The current request's result.
  if (result) {
    saturating_increment(out.counters.opens_completed);
    out.retry = OutputRetryState{};
    install(actor, std::move(*result));
    return;
  }
  out.output_state = AudioOutputState::failed(display(result.error()));
  if (result.error().is_start_timeout()) {
    // Held until the user retries or changes the device or buffer.
    out.retry.next_attempt.reset();
    out.retry.retry_delay = kFirstRetryDelay;
    out.retry.hold = true;
    saturating_increment(out.retry.attempt_count);
  } else {
    schedule_retry(out.retry, now);
  }
}

void OutputLifecycle::install(PerformanceActor& actor, OutputRuntime runtime) {
  // A new engine knows nothing of what was queued for the old one: the queue
  // is rebuilt from the key state, then the master gain follows.
  if (EngineCommandPort* queue = actor.command_queue()) {
    queue->count_dropped(queue->length());
    queue->resync_engine(actor.patch(), actor.adapter());
    queue_master_gain(*queue, actor.patch(), actor.adapter(), sanitize_master_gain(actor.master_gain()));
  }
  InstalledOutput next(std::move(runtime));
  actor.output().output_state = output_ready_status(next, actor.patch(), actor.piano_library());
  // The rare replacement at install time happens here, on the actor thread.
  if (installed_) installed_->runtime().stop();
  installed_.reset();
  installed_.emplace(std::move(next));
  drain_into_installed(actor);
}

void OutputLifecycle::start_opener(PerformanceActor& actor, Instant now) {
  ActorOutputFields& out = actor.output();
  // 1. The request for what the actor wants now.
  OutputOpenRequest request = build_output_open_request(actor);
  // 2. The opener stops every output taken out of service, the playing one
  //    included, before it opens the new one.
  RetiredOutputs handed = std::exchange(retired_, RetiredOutputs{});
  if (installed_) {
    handed.push_back(std::move(installed_->runtime()));
    installed_.reset();
  }
  out.output_state = AudioOutputState::connecting();
  // 3.-5.
  auto spawned = AudioOpener::spawn(out.counters.open_generation, std::move(request), opener_fn_, std::move(handed),
                                    start_thread_);
  if (!spawned) {
    retired_ = std::move(spawned.error().retired);
    out.output_state = AudioOutputState::failed(display(spawned.error().error));
    schedule_retry(out.retry, now);
    return;
  }
  out.retry.next_attempt.reset();
  saturating_increment(out.counters.openers_started);
  opener_.emplace(std::move(*spawned));
}

void OutputLifecycle::retire_faulted_output(PerformanceActor& actor, Instant now) {
  if (!installed_) return;
  std::optional<std::string> fault = output_fault_text(installed_->runtime());
  if (!fault) return;
  ActorOutputFields& out = actor.output();
  out.output_state = AudioOutputState::failed(std::move(*fault));
  retired_.push_back(std::move(installed_->runtime()));
  installed_.reset();
  saturating_increment(out.counters.open_generation);
  out.retry.attempt_count = 1;
  out.retry.next_attempt = now + kFirstRetryDelay;
  out.retry.retry_delay = doubled_retry_delay(kFirstRetryDelay);
  out.retry.hold = false;
}

void OutputLifecycle::drain_into_installed(PerformanceActor& actor) {
  EngineCommandPort* queue = actor.command_queue();
  if (queue == nullptr || !installed_) return;
  // The runtime's engine handle, which never waits.
  EngineHandleSink sink(installed_->runtime().engine());
  (void)queue->drain_engine_commands(actor.patch(), actor.adapter(), sink);
}

// ---- Exit path -----------------------------------------------------------------

void OutputLifecycle::stop_outputs(PerformanceActor& actor) {
  // 3. The playing output hears what is still queued (the panic's reset among
  //    it), then stops.
  if (installed_) {
    drain_into_installed(actor);
    OutputRuntime playing = std::move(installed_->runtime());
    installed_.reset();
    playing.stop();
  }
  // 4. The retired ones, in list order.
  stop_all(retired_);
  // 5. A running opener is waited for; what it opened is stopped.
  if (opener_) {
    OpenResult result = opener_->join_at_shutdown();
    opener_.reset();
    if (result) result->stop();
  }
  // 6. A running scan.
  if (scan_) {
    scan_->stop();
    scan_.reset();
  }
}

std::unique_ptr<OutputLifecyclePort> make_system_output_lifecycle() {
  return std::make_unique<OutputLifecycle>(std::make_shared<WorkerOutputOpener>(),
                                           std::make_shared<HostDeviceLister>());
}

}  // namespace tambrelo
