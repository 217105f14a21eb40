#pragma once
// The performance actor: one long-lived thread that owns everything that
// sounds. Inputs arrive through the action channel, the control block and the
// MIDI intake; outputs leave as engine commands, output requests and published
// status snapshots. Everything here runs on the actor thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/controller_io/actor_control_block.hpp"
#include "app/controller_io/actor_request.hpp"
#include "app/controller_io/actor_seams.hpp"
#include "app/status/runtime_status.hpp"
#include "performance/adapter/performance_adapter.hpp"
#include "performance/performance_action.hpp"
#include "tambrelo/concurrency/channel.hpp"
#include "tambrelo/concurrency/mutex.hpp"

namespace tambrelo {

using StatusSlot = std::shared_ptr<Mutex<RuntimeStatus>>;

// The one message the actor thread sends when it has finished.
struct ActorAck {};

inline constexpr std::size_t kActionsPerIteration = 256;
inline constexpr Duration kPublishInterval = std::chrono::milliseconds(16);
inline constexpr Duration kActionWait = std::chrono::microseconds(750);
// At rest (nothing sounding, queued, opening or scanning) the actor sleeps
// until its doorbell rings, an open attempt is due, or this long has passed
// since the last publication, which keeps the counters of the snapshot fresh.
inline constexpr Duration kRestPublishInterval = std::chrono::milliseconds(250);
inline constexpr Duration kFirstRetryDelay = std::chrono::milliseconds(250);

struct OutputRetryState {
  Duration retry_delay = kFirstRetryDelay;
  std::optional<Instant> next_attempt;
  std::uint32_t attempt_count = 0;  // saturating
  bool hold = false;                // no automatic retry
};

// Saturating.
struct OutputCounters {
  std::uint64_t scan_generation = 0;
  std::uint64_t scans_started = 0;
  std::uint64_t open_generation = 0;
  std::uint64_t openers_started = 0;
  std::uint64_t opens_completed = 0;
};

// The actor's output-side state, which the opening and scan lifecycles read
// and write.
struct ActorOutputFields {
  AudioOutputState output_state = AudioOutputState::connecting();
  AudioDeviceList device_list;
  OutputScanState scan_state{OutputScanState::Idle{}};
  std::optional<std::string> requested_output_device;  // none: the system default
  std::uint32_t buffer_frames = 512;                   // always a preset
  OutputRetryState retry;
  OutputCounters counters;
};

class PerformanceActor {
 public:
  // Builds the state from the start values; the MIDI intake starts its
  // worker here. `library` is none when no bank discovery is set (actor tests).
  PerformanceActor(Receiver<PerformanceAction> actions, StatusSlot status_slot,
                   std::shared_ptr<ActorControlBlock> control, PatchId patch, float start_gain,
                   const ActorStartConfig& config, std::unique_ptr<PianoLibraryPort> library,
                   const ActorServices& services);
  PerformanceActor(PerformanceActor&&) noexcept = default;
  PerformanceActor& operator=(PerformanceActor&&) = delete;
  ~PerformanceActor() = default;

  // The loop and the exit path; the actor is released at the end.
  static void run(PerformanceActor actor);

  // The parts of run(), in the order it calls them.
  void start();
  // One loop iteration. False when the loop must end at once (the channel
  // closed during the wait); the stop flag is read by the caller.
  bool iterate();
  void exit_path();

  void publish_status();
  RuntimeDiagnostics collect_runtime_diagnostics() const;

  void request_device_scan();
  void request_output_open(Instant now);
  void poll_device_scan();
  void poll_output_open(Instant now);

  // What the output lifecycles use.
  ActorOutputFields& output() noexcept { return output_; }
  const ActorOutputFields& output() const noexcept { return output_; }
  PatchId patch() const noexcept { return patch_; }
  float master_gain() const noexcept { return master_gain_; }
  EngineCommandPort* command_queue() noexcept { return command_queue_.get(); }
  const PerformanceAdapter& adapter() const noexcept { return adapter_; }
  const PianoLibraryPort* piano_library() const noexcept { return piano_library_.get(); }
  const Clock& clock() const noexcept { return *clock_; }
  ActorControlBlock& control() noexcept { return *control_; }
  Instant last_publication() const noexcept { return last_publication_; }
  // When the wait of step 12 ends at the latest: 750 us on, or later at rest.
  Instant wait_deadline(Instant now) const;

 private:
  void reset_and_resync();
  void apply_master_gain();
  PendingRequests take_pending_requests();
  void apply_output_requests(PendingRequests& requests);
  void receive_actions();
  void drain_midi();

  void apply_and_queue(const InputEvent& event);
  void apply_and_queue(PerformanceAction action);
  void queue_batch(const NoteActionBatch& batch);
  void release_midi_sources();
  void set_stop();
  bool at_rest() const;

  // Fields in the order of the actor's state.
  Receiver<PerformanceAction> actions_;
  StatusSlot status_slot_;
  std::shared_ptr<ActorControlBlock> control_;
  std::unique_ptr<PianoLibraryPort> piano_library_;
  std::unique_ptr<OutputLifecyclePort> output_lifecycle_;
  PerformanceAdapter adapter_;
  std::unique_ptr<EngineCommandPort> command_queue_;
  std::unique_ptr<MidiIntakePort> midi_;
  ActorOutputFields output_;
  float master_gain_;
  PatchId patch_;
  Instant last_publication_;
  bool sounding_ = false;  // voices were active at the last publication
  std::shared_ptr<const Clock> clock_;
};

// The body of the "tambrelo performance actor" thread.
void performance_actor_main(Receiver<PerformanceAction> actions, Sender<ActorAck> ack, ActorStartConfig config,
                            StatusSlot status_slot, std::shared_ptr<ActorControlBlock> control, ActorServices services,
                            float start_gain, PatchId start_patch);

// Bank discovery's cancel question: the control block's stop flag.
bool actor_cancel_requested(const ActorControlBlock& control) noexcept;

// Bank discovery's progress as the Loading status of the shared snapshot:
// percent capped at 100, a repaint only when the value changed.
void report_startup_progress(const StatusSlot& status_slot, const RepaintCallback& repaint, std::uint8_t percent,
                             std::string_view message);

// The ready state of an installed output for the selected patch.
AudioOutputState output_ready_status(const InstalledOutputPort& output, PatchId patch, const PianoLibraryPort* library);

// Milliseconds until the next open attempt, rounded up; 0 when none is
// scheduled, when it is due, or when the hold is set.
std::uint64_t retry_in_ms(const OutputRetryState& retry, Instant now) noexcept;

}  // namespace tambrelo
