/*
 * Runs the performance thread: it turns UI actions and MIDI records into note actions, keeps the
 * key state in the adapter, and hands the resulting commands to the engine queue. After optional
 * bank discovery, one loop applies shared requests, takes in events, polls the output lifecycle
 * and publishes a status snapshot. The output lifecycle drains the queue into the playing engine
 * when it is polled, so events applied earlier in an iteration can reach the engine in that same
 * iteration. Other threads take part through the control block's flags, its locked requests and
 * the locked status slot. The adapter changes before the queue does, because a queue rebuild
 * replays the adapter's state.
 */
#include "app/controller_io/performance_actor.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "app/controller_io/actor_startup.hpp"
#include "tambrelo/audio-device/buffer_policy.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/saturating.hpp"

namespace tambrelo {
namespace {

// The source id is 2 plus the channel, so channel 0 is id 2 and channel 15 is id 17. Both ends are
// inclusive.
constexpr std::uint8_t kFirstMidiSource = 2;  // MIDI input 0, channels 0..15
constexpr std::uint8_t kLastMidiSource = 17;

}  // namespace

// The lifecycle, queue and MIDI factories are optional, and later code tests each resulting
// pointer before use. The clock and the environment are not optional: both are dereferenced here
// without a test.
PerformanceActor::PerformanceActor(Receiver<PerformanceAction> actions, StatusSlot status_slot,
                                   std::shared_ptr<ActorControlBlock> control, PatchId patch, float start_gain,
                                   const ActorStartConfig& config, std::unique_ptr<PianoLibraryPort> library,
                                   const ActorServices& services)
    : actions_(std::move(actions)),
      status_slot_(std::move(status_slot)),
      control_(std::move(control)),
      piano_library_(std::move(library)),
      output_lifecycle_(services.make_output_lifecycle ? services.make_output_lifecycle() : nullptr),
      command_queue_(services.make_command_queue ? services.make_command_queue() : nullptr),
      master_gain_(sanitize_master_gain(start_gain)),
      patch_(patch),
      clock_(services.clock) {
  // 1-3. Device, buffer and MIDI port: the environment over the start record.
  ActorStartValues start = settle_start_values(config, *services.environment);
  output_.requested_output_device = std::move(start.output_device);
  output_.buffer_frames = start.buffer_frames;
  // 4. The MIDI intake starts its lifecycle worker with the settled selector.
  if (services.make_midi_intake) {
    // The intake keeps hold of the control block's doorbell, so a MIDI report can end the wait in
    // iterate(). The doorbell lives in the shared block, so its address does not depend on where
    // the actor object sits.
    midi_ = services.make_midi_intake(std::move(start.midi_selector));
    if (midi_) midi_->ring_on_records(&control_->wake);
  }
  // 5. Everything else starts at its initial value.
  last_publication_ = clock_->now();
}

// Takes the actor by value, so the thread owns it until the loop is over. Both ways out of the
// loop, the stop flag and a closed action channel, lead through exit_path().
void PerformanceActor::run(PerformanceActor actor) {
  actor.start();
  while (!actor.control_->stop.load(std::memory_order_acquire)) {
    if (!actor.iterate()) {
      break;
    }
  }
  actor.exit_path();
}

// The requests must come before their polls: a scan starts only from the pending state, and an
// open only once its attempt time is reached. The same `now` serves the request and the poll, so
// the first attempt is due at once.
void PerformanceActor::start() {
  request_device_scan();
  poll_device_scan();
  const Instant now = clock_->now();
  request_output_open(now);
  poll_output_open(now);
  publish_status();
}

// One pass of the loop, answering false only when the action channel is closed. The order matters:
// requests are settled before new events are queued, and the output poll comes after the events so
// that it can send what they queued.
bool PerformanceActor::iterate() {
  // 1. Reset and resync.
  reset_and_resync();

  // 2. Master gain.
  apply_master_gain();

  // 3. Pending requests, taken all at once.
  PendingRequests requests = take_pending_requests();
  // Takes the requests by reference and moves out only the output device, so the MIDI fields are
  // still intact for the next two steps.
  apply_output_requests(requests);

  // 4. MIDI port request.
  if (requests.midi_port && midi_ && midi_->select_port(std::move(*requests.midi_port))) {
    // After a port change the old port can no longer send its note-offs, so notes held by MIDI
    // would otherwise stay on.
    release_midi_sources();
  }

  // 5. MIDI refresh.
  if (requests.refresh_midi && midi_ && midi_->has_worker()) {
    midi_->refresh();
  }

  // 6. Actions, at most a batch per iteration.
  receive_actions();

  // 7. MIDI overflow: lost records may have held a note-off.
  if (midi_ && midi_->handle_overflow()) {
    release_midi_sources();
  }

  // 8. MIDI lifecycle report.
  if (midi_ && midi_->poll_lifecycle()) {
    release_midi_sources();
  }

  // 9. MIDI records.
  drain_midi();

  // 10. Output lifecycles.
  poll_device_scan();
  poll_output_open(clock_->now());

  // 11. Status, at most every 16 ms.
  if (clock_->now() - last_publication_ >= kPublishInterval) {
    publish_status();
  }

  // 12. Wait for one action; one that arrives is applied at once. The wait
  //     sleeps on the doorbell that every source of work rings.
  auto waited = actions_.try_recv();
  // The channel is tried before the wait, so an action already there costs no sleep, and a closed
  // channel skips the wait. The doorbell may have been rung for something other than an action;
  // the second try is then empty and the next iteration finds the work.
  if (!waited && waited.error() == RecvError::Empty) {
    clock_->wait_for_ring(control_->wake, wait_deadline(clock_->now()));
    waited = actions_.try_recv();
  }
  if (waited) {
    apply_and_queue(std::move(*waited));
    return true;
  }
  // Empty means carry on; only a closed channel ends the loop.
  return waited.error() != RecvError::Closed;
}

// Decides whether the loop may sleep longer. `sounding_` dates from the last published status, so
// it can lag behind the engine by one publication. A running opener or scan rules out rest because
// its result is found only by polling.
bool PerformanceActor::at_rest() const {
  if (sounding_ || (command_queue_ && command_queue_->length() > 0)) {
    return false;
  }
  // The MIDI worker rings when it reports; the output lifecycles do not.
  return !(output_lifecycle_ && (output_lifecycle_->opener_running() || output_lifecycle_->running_scan_generation()));
}

// While busy the deadline is kActionWait away. At rest it is the next rest publication or the next
// open attempt, whichever is earlier. The final max keeps a deadline that has already passed from
// turning the loop into a spin: if the retry was due 5 ms ago, the wait still lasts up to
// kActionWait.
Instant PerformanceActor::wait_deadline(Instant now) const {
  const Instant soon = deadline_after(now, kActionWait);
  if (!at_rest()) {
    return soon;
  }
  Instant until = deadline_after(last_publication_, kRestPublishInterval);
  if (!output_.retry.hold && output_.retry.next_attempt) {
    until = std::min(until, *output_.retry.next_attempt);
  }
  return std::max(until, soon);
}

// The order carries the shutdown: MIDI is closed first so that it adds no new notes, the panic is
// then queued, and stop_outputs() drains the queue into the playing output before stopping it. The
// lifecycle reads this actor's queue and adapter, so it must run while the actor is still whole.
void PerformanceActor::exit_path() {
  if (midi_ && midi_->select_port(std::nullopt)) {
    release_midi_sources();
  }
  apply_and_queue(InputEvent::of(InputEventKind::Panic, 0));
  if (output_lifecycle_) {
    output_lifecycle_->stop_outputs(*this);
  }
  output_.output_state = AudioOutputState::failed("audio actor stopped");
  publish_status();
}

void PerformanceActor::reset_and_resync() {
  // Both flags are cleared before either is tested. Joining the exchanges with a short-circuit
  // would leave the second flag set and cause another reset one iteration later.
  const bool reset = control_->reset_requested.exchange(false, std::memory_order_acq_rel);
  const bool resync = control_->resync_requested.exchange(false, std::memory_order_acq_rel);
  if (!reset && !resync) {
    return;
  }
  // Whatever was queued was sent before the loss; none of it may play now.
  while (true) {
    auto discarded = actions_.try_recv();
    if (!discarded) {
      if (discarded.error() == RecvError::Closed) {
        set_stop();
      }
      break;
    }
  }
  // The panic goes through the adapter before the resync, because the resync rebuilds the queue
  // from the adapter's key state. The other way round, the old notes would be replayed. Commands
  // still queued, the panic's own included, are counted as dropped since the rebuild replaces
  // them.
  apply_and_queue(InputEvent::of(InputEventKind::Panic, 0));
  if (command_queue_) {
    command_queue_->count_dropped(command_queue_->length());
    command_queue_->resync_engine(patch_, adapter_);
  }
}

// The flag is cleared before the gain is read, so a change arriving in between raises it again and
// is picked up next time; at worst one value is queued twice. The relaxed load relies on the
// writer storing the gain before it raises the flag with release order.
void PerformanceActor::apply_master_gain() {
  if (!control_->gain_changed.exchange(false, std::memory_order_acq_rel)) {
    return;
  }
  master_gain_ = sanitize_master_gain(control_->master_gain.load(std::memory_order_relaxed));
  if (command_queue_) {
    queue_master_gain(*command_queue_, patch_, adapter_, master_gain_);
  }
}

PendingRequests PerformanceActor::take_pending_requests() {
  // A lock poisoned by a failed holder is used regardless: the requests are
  // plain values, assigned whole.
  auto pending = control_->pending.lock();
  // The swap leaves default requests behind, so each request is taken once, and the lock is held
  // only for the exchange.
  return std::exchange(*pending, PendingRequests{});
}

// Gathers everything that needs a new stream into one reopen, so changing device and buffer
// together opens once. Asking for the current device again does nothing unless a retry was
// requested too.
void PerformanceActor::apply_output_requests(PendingRequests& requests) {
  if (requests.refresh_outputs) {
    request_device_scan();
  }
  bool reopen = requests.retry_audio;
  if (requests.output_device && *requests.output_device != output_.requested_output_device) {
    output_.requested_output_device = std::move(*requests.output_device);
    reopen = true;
  }
  if (requests.buffer_frames) {
    // The comparison uses the snapped size, so a different request that snaps to the current size
    // does not interrupt the sound.
    const std::uint32_t frames = snap_buffer_frames(*requests.buffer_frames);
    if (frames != output_.buffer_frames) {
      output_.buffer_frames = frames;
      reopen = true;
    }
  }
  // The range test guards the cast below. An index of kPatchCount or more leaves the patch as it
  // is.
  if (requests.patch < kPatchCount && requests.patch != patch_index(patch_)) {
    const PatchId previous = patch_;
    patch_ = static_cast<PatchId>(requests.patch);
    if (!reopen) {
      // The held notes move to the new patch's track; nothing is reopened.
      if (command_queue_) {
        command_queue_->switch_patch_live(previous, patch_, adapter_);
      }
      return;
    }
  }
  // With a reopen, the new output is built with the new patch selected.
  if (reopen) {
    // Makes an attempt due now, which the output poll later in this iteration can start. If an
    // opener is still running, the new generation marks its result as superseded and the attempt
    // waits until that opener has finished.
    request_output_open(clock_->now());
  }
}

// The limit keeps a flood of actions from holding up MIDI and the output poll; what remains stays
// in the channel. A closed channel only raises the stop flag here, so the rest of the iteration
// still runs.
void PerformanceActor::receive_actions() {
  for (std::size_t i = 0; i < kActionsPerIteration; ++i) {
    auto action = actions_.try_recv();
    if (!action) {
      if (action.error() == RecvError::Closed) {
        set_stop();
      }
      return;
    }
    apply_and_queue(std::move(*action));
  }
}

void PerformanceActor::drain_midi() {
  if (!midi_) {
    return;
  }
  std::array<InputEvent, kMidiDrainEvents> events;
  // Clamped to the array, so the loop stays in bounds whatever count the intake answers.
  const std::size_t count = std::min(midi_->drain(events), events.size());
  for (std::size_t i = 0; i < count; ++i) {
    apply_and_queue(events[i]);
  }
}

// Only marks the wish; poll_device_scan() starts the thread. Raising the generation makes the
// result of a scan already running count as outdated.
void PerformanceActor::request_device_scan() {
  saturating_increment(output_.counters.scan_generation);
  output_.scan_state = OutputScanState{OutputScanState::Pending{}};
}

// Starts the retry cycle afresh. It also lifts the hold left by a start timeout, which otherwise
// blocks further attempts.
void PerformanceActor::request_output_open(Instant now) {
  saturating_increment(output_.counters.open_generation);
  output_.retry.next_attempt = now;
  output_.retry.retry_delay = kFirstRetryDelay;
  output_.retry.attempt_count = 0;
  output_.retry.hold = false;
  output_.output_state = AudioOutputState::connecting();
}

void PerformanceActor::poll_device_scan() {
  if (output_lifecycle_) {
    output_lifecycle_->poll_device_scan(*this);
  }
}

void PerformanceActor::poll_output_open(Instant now) {
  if (output_lifecycle_) {
    output_lifecycle_->poll_output_open(*this, now);
  }
}

// The event changes the adapter first, and only the note actions that follow from it are queued.
// The overload below does the same for UI actions.
void PerformanceActor::apply_and_queue(const InputEvent& event) {
  queue_batch(apply_performance_action(adapter_, event));
}

void PerformanceActor::apply_and_queue(PerformanceAction action) {
  queue_batch(action_to_input_event(adapter_, std::move(action)));
}

// The adapter already reflects the whole batch when its first entry is queued, and it is passed
// along because a full queue is rebuilt from it. Without a queue the entries are discarded, but
// the key state has still been updated.
void PerformanceActor::queue_batch(const NoteActionBatch& batch) {
  for (const NoteAction& entry : batch.entries()) {
    TAMBRELO_INVARIANT(entry.op != NoteActionOp::Unset, "performance action prefix is initialized");
    if (command_queue_) {
      command_queue_->enqueue_note_action(entry, patch_, adapter_);
    }
  }
}

// Releases by source rather than by panic, so keys held by sources outside ids 2 to 17 are not
// released here.
void PerformanceActor::release_midi_sources() {
  for (std::uint8_t id = kFirstMidiSource; id <= kLastMidiSource; ++id) {
    apply_and_queue(InputEvent::of(InputEventKind::ReleaseSource, id));
  }
}

void PerformanceActor::set_stop() { control_->stop.store(true, std::memory_order_release); }

// The snapshot is built before the slot is locked, and the replaced one is destroyed after
// unlocking, which keeps readers from waiting on either. Changed diagnostics are stored but do not
// by themselves cause a repaint. The publication time advances even when nothing changed, as the
// publishing interval and the rest deadline both count from it.
void PerformanceActor::publish_status() {
  RuntimeStatus next;
  next.diagnostics = collect_runtime_diagnostics();
  next.output = output_.output_state;
  next.output_devices = output_.device_list;
  next.output_scan = output_.scan_state;
  if (midi_) {
    next.midi = midi_->status();
    next.midi_ports = midi_->ports();
  }
  next.keyboard = keyboard_snapshot(adapter_);
  const auto* ready = std::get_if<AudioOutputState::Ready>(&next.output.value);
  // Refreshes what at_rest() relies on. An output that is not ready counts as silent.
  sounding_ = ready != nullptr && ready->active_voices > 0;
  std::optional<BankStatus> library_status;
  if (piano_library_) {
    library_status = piano_library_->status();
  }

  bool changed = false;
  {
    auto shared = status_slot_->lock();
    // A poisoned slot is left untouched, and no repaint is asked for.
    if (!shared.poisoned()) {
      // Without a piano library the slot keeps what discovery last wrote.
      next.piano_library = library_status ? std::move(*library_status) : shared->piano_library;
      changed = !same_except_diagnostics(next, *shared);
      std::swap(next, *shared);
    }
  }
  // `next` now holds the replaced snapshot, released outside the lock.
  if (changed) {
    control_->request_repaint();
  }
  last_publication_ = clock_->now();
}

// Parts that are absent leave their figures at the defaults, so the snapshot is complete in every
// configuration.
RuntimeDiagnostics PerformanceActor::collect_runtime_diagnostics() const {
  RuntimeDiagnostics d;
  d.ui_events_dropped = control_->dropped_actions.load(std::memory_order_relaxed);

  if (midi_) {
    const MidiIntakeCounters midi = midi_->counters();
    d.midi_packets_dropped = midi.packets_dropped;
    d.midi_overflows_handled = midi.overflows_handled;
    d.midi_last_record_time = midi.last_record_time;
    d.midi_backend_operations = midi.backend_operations;
    d.midi_backend_busy = midi.backend_busy;
  }

  if (command_queue_) {
    const EngineQueueCounters queue = command_queue_->counters();
    d.queue_length = command_queue_->length();
    d.queue_failed_sends = queue.failed_sends;
    d.engine_commands_dropped = queue.dropped;
    d.resyncs_started = queue.resyncs_started;
    d.resyncs_completed = queue.resyncs_completed;
  }

  d.opens_completed = output_.counters.opens_completed;
  d.openers_started = output_.counters.openers_started;
  d.scans_started = output_.counters.scans_started;
  d.open_attempts = output_.retry.attempt_count;
  d.retry_held = output_.retry.hold;
  d.retry_in_ms = retry_in_ms(output_.retry, clock_->now());
  d.output_stream_generation = output_.counters.open_generation;

  if (output_lifecycle_) {
    d.opener_running = output_lifecycle_->opener_running();
    const std::optional<std::uint64_t> scan = output_lifecycle_->running_scan_generation();
    d.scan_running = scan.has_value();
    // A scan is stale when a newer request has overtaken it: if scan 3 is running and a refresh
    // raises the generation to 4, this stays true until scan 3 has been collected.
    d.scan_stale = scan.has_value() && *scan != output_.counters.scan_generation;
    if (const InstalledOutputPort* installed = output_lifecycle_->installed_output()) {
      const InstalledOutputFacts facts = installed->facts();
      d.blocks_rendered = facts.blocks_rendered;
      d.overrun_blocks = facts.overrun_blocks;
      d.skipped_note_ons = facts.skipped_note_ons;
      d.output_device_underruns = facts.device_underruns;
    }
  }

  if (piano_library_) {
    if (const std::optional<PianoStreamCounters> stream = piano_library_->stream_counters()) {
      d.stream_worker_packets = stream->worker_decode_packets;
      d.stream_underrun_frames = stream->underrun_frames;
      d.stream_dropped_starts = stream->dropped_starts;
      d.stream_dropped_cancels = stream->dropped_cancels;
      d.stream_decode_errors = stream->decode_errors;
      d.stream_callback_decodes = stream->non_worker_decode_attempts;
      d.stream_active_streams = stream->active_streams;
      // Codes above 6 are reported as 0.
      d.stream_last_decode_error = stream->last_decode_error > 6 ? 0 : stream->last_decode_error;
    }
  }
  return d;
}

// Rounds up, so an attempt still ahead never shows as 0: 1,500,000 ns gives 1 + 1 = 2 ms, 1 ns
// gives 1 ms, and exactly 250 ms stays 250. The early return also ensures that the remainder is
// positive before it is cast to unsigned.
std::uint64_t retry_in_ms(const OutputRetryState& retry, Instant now) noexcept {
  if (retry.hold || !retry.next_attempt || *retry.next_attempt <= now) {
    return 0;
  }
  const auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(*retry.next_attempt - now).count();
  const auto whole = static_cast<std::uint64_t>(remaining / 1'000'000);
  return saturating_add<std::uint64_t>(whole, remaining % 1'000'000 != 0 ? 1 : 0);
}

// The lifecycle calls this on installing an output and on each poll while one is installed, so the
// voice count stays current. Only the two piano patches take label and status from the library;
// for the others, or without a library, those fields keep their defaults.
AudioOutputState output_ready_status(const InstalledOutputPort& output, PatchId patch,
                                     const PianoLibraryPort* library) {
  InstalledOutputFacts facts = output.facts();
  AudioOutputState::Ready ready;
  ready.device = std::move(facts.device_name);
  ready.stream_error = std::move(facts.stream_status_text);
  ready.sample_rate_hz = facts.sample_rate;
  ready.buffer_frames = facts.buffer_frames;
  ready.active_voices = facts.active_voices;
  ready.channels = facts.channels;
  switch (patch) {
    case PatchId::StudioGrand:
    case PatchId::FeltRoom:
      if (library != nullptr) {
        ready.piano_label = library->label();
        ready.piano_status = library->status();
      }
      ready.patch_family = 0;
      break;
    case PatchId::ClassicEp: ready.patch_family = 1; break;
    case PatchId::GlassPiano: ready.patch_family = 2; break;
  }
  ready.patch = patch;
  return AudioOutputState{std::move(ready)};
}

bool actor_cancel_requested(const ActorControlBlock& control) noexcept {
  return control.stop.load(std::memory_order_acquire);
}

// Usable before the actor exists, since it writes only the piano field of the shared slot. A
// percentage above 100 is capped, so 130 is stored as 100. The repaint callback runs after the
// lock is released, so it may read the slot itself.
void report_startup_progress(const StatusSlot& status_slot, const RepaintCallback& repaint, std::uint8_t percent,
                             std::string_view message) {
  BankStatus next = BankStatus::loading(std::string(message), std::min<std::uint8_t>(percent, 100));
  bool changed = false;
  {
    auto shared = status_slot->lock();
    if (shared.poisoned()) {
      return;
    }
    // Must be compared before the next line moves `next` away.
    changed = shared->piano_library != next;
    shared->piano_library = std::move(next);
  }
  if (changed && repaint) {
    repaint();
  }
}

// The thread's entry owns what it starts with for its whole life; the caller
// moves everything in, so nothing is copied.
// NOLINTBEGIN(performance-unnecessary-value-param)
void performance_actor_main(Receiver<PerformanceAction> actions, Sender<ActorAck> ack, ActorStartConfig config,
                            StatusSlot status_slot, std::shared_ptr<ActorControlBlock> control, ActorServices services,
                            float start_gain, PatchId start_patch) {
  // NOLINTEND(performance-unnecessary-value-param)
  // Bank discovery first, before any other state exists; the stop flag
  // cancels it.
  std::unique_ptr<PianoLibraryPort> library;
  if (services.discover_bank) {
    // The callbacks capture locals by reference, so discovery may use them only until it returns.
    const DiscoveryProgress progress = [&status_slot, &control](std::uint8_t percent, std::string_view message) {
      report_startup_progress(status_slot, control->repaint, percent, message);
    };
    const CancelPredicate cancel = [&control] { return actor_cancel_requested(*control); };
    BankDiscoveryResult result = services.discover_bank(progress, cancel);
    if (std::holds_alternative<DiscoveryCancelled>(result)) {
      ack.send(ActorAck{});
      return;
    }
    library = std::move(std::get<std::unique_ptr<PianoLibraryPort>>(result));
  }
  // Catches a stop raised after discovery finished, or when there was no discovery. The library is
  // destroyed before the acknowledgement, so whoever receives it knows the library is gone.
  if (actor_cancel_requested(*control)) {
    library.reset();
    ack.send(ActorAck{});
    return;
  }

  // The actor is destroyed by the end of this statement, so the acknowledgement below is sent only
  // after its outputs have been stopped and its members released.
  PerformanceActor::run(PerformanceActor(std::move(actions), status_slot, control, start_patch, start_gain, config,
                                         std::move(library), services));

  // A closed channel (the handle already gone) is fine.
  ack.send(ActorAck{});
}

}  // namespace tambrelo
