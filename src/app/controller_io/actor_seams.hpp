#pragma once
// The narrow interfaces through which the performance actor reaches the parts
// it drives: bank discovery and its piano library, the engine command queue,
// the MIDI intake, and the output opening and device-scan lifecycles with the
// installed output. The program fills every one (default_actor_services);
// a test leaves out the ones it does not exercise, and the actor then skips
// their steps and reports those parts' initial values in the status. Nothing
// here stands in for a result of those parts.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/status/bank_status.hpp"
#include "app/status/device_records.hpp"
#include "audio/discovery/discovery_progress.hpp"
#include "input/intake/midi_intake_port.hpp"
#include "performance/adapter/performance_adapter.hpp"
#include "performance/patch_id.hpp"
#include "settings/environment.hpp"
#include "tambrelo/base/result.hpp"
#include "tambrelo/concurrency/clock.hpp"
#include "tambrelo/concurrency/thread.hpp"
#include "tambrelo/synth/engine/engine_command.hpp"
#include "tambrelo/synth/instruments/piano/piano_source.hpp"

namespace tambrelo {

class PerformanceActor;

// ---- Bank discovery -------------------------------------------------------

// The streamed piano's counters, one plain read each.
struct PianoStreamCounters {
  std::uint64_t worker_decode_packets = 0;
  std::uint64_t underrun_frames = 0;
  std::uint64_t dropped_starts = 0;
  std::uint64_t dropped_cancels = 0;
  std::uint64_t decode_errors = 0;
  std::uint64_t non_worker_decode_attempts = 0;
  std::uint32_t active_streams = 0;
  std::uint8_t last_decode_error = 0;
};

class PianoStreamStats;
PianoStreamCounters read_stream_counters(const PianoStreamStats& stats) noexcept;

// The piano library that bank discovery produces (DiscoveredPianoLibrary in
// the program, scripted ones in tests).
class PianoLibraryPort {
 public:
  virtual ~PianoLibraryPort() = default;
  virtual BankStatus status() const = 0;
  virtual std::optional<std::string> label() const = 0;
  // None when the piano is not streamed.
  virtual std::optional<PianoStreamCounters> stream_counters() const = 0;
  // What the two piano patches play: a clone that shares the source's tables.
  virtual PianoSource piano_source() const = 0;
};

using CancelPredicate = DiscoveryCancel;

struct DiscoveryCancelled {};
using BankDiscoveryResult = std::variant<DiscoveryCancelled, std::unique_ptr<PianoLibraryPort>>;

// Bank discovery, run first on the actor thread
// (discover_program_piano_bank in the program).
using BankDiscoveryRunner = std::function<BankDiscoveryResult(const DiscoveryProgress&, const CancelPredicate&)>;

// ---- Engine command queue -------------------------------------------------

struct EngineQueueCounters {
  std::uint64_t failed_sends = 0;
  std::uint64_t dropped = 0;
  std::uint64_t resyncs_started = 0;
  std::uint64_t resyncs_completed = 0;
};

// Where the queue's drain sends commands: the installed output's engine
// handle, which never waits. False means the command was refused and nothing
// was taken.
class EngineCommandSink {
 public:
  virtual bool try_send(EngineCommand command) = 0;

 protected:
  ~EngineCommandSink() = default;
};

// The actor's engine command queue and its resynchronisation
// (`EngineCommandQueue`); an interface so that the actor's tests can record
// what the actor asks of it. Actor thread only.
class EngineCommandPort {
 public:
  virtual ~EngineCommandPort() = default;
  // One batch entry as engine commands for the patch's track.
  virtual void enqueue_note_action(const NoteAction& entry, PatchId patch, const PerformanceAdapter& adapter) = 0;
  // Sends queued commands in order; answers how many were accepted.
  virtual std::size_t drain_engine_commands(PatchId patch, const PerformanceAdapter& adapter,
                                            EngineCommandSink& sink) = 0;
  virtual std::size_t length() const = 0;
  virtual std::size_t limit() const = 0;
  // Adds to the dropped counter, saturating.
  virtual void count_dropped(std::uint64_t commands) = 0;
  // Replaces what is queued by the reset, the track gains and the held notes.
  virtual void resync_engine(PatchId patch, const PerformanceAdapter& adapter) = 0;
  // Appends the master-gain command; the caller has checked the limit
  // (queue_master_gain does).
  virtual void push_master_gain(float gain) = 0;
  virtual void switch_patch_live(PatchId from, PatchId to, const PerformanceAdapter& adapter) = 0;
  virtual EngineQueueCounters counters() const = 0;
};

// Queues the master-gain command. A full queue is dropped and rebuilt first;
// the gain command goes after the rebuilt sequence, which always leaves room
// for it, so the engine does not miss the new gain until the next change.
void queue_master_gain(EngineCommandPort& queue, PatchId patch, const PerformanceAdapter& adapter, float gain);

// ---- MIDI intake ----------------------------------------------------------
// MidiIntakePort (input/intake/midi_intake_port.hpp): the MIDI intake, or a
// scripted one in the actor's tests.

// ---- Audio output ---------------------------------------------------------

// What an installed output reports for the status snapshot.
struct InstalledOutputFacts {
  std::string device_name;
  std::uint32_t sample_rate = 0;
  std::uint32_t buffer_frames = 0;
  std::uint16_t channels = 0;
  std::optional<std::string> stream_status_text;
  std::uint32_t active_voices = 0;
  std::uint64_t blocks_rendered = 0;
  std::uint32_t overrun_blocks = 0;
  std::uint32_t skipped_note_ons = 0;
  std::uint64_t device_underruns = 0;
};

// An output that is playing (InstalledOutput, or a test's own).
class InstalledOutputPort {
 public:
  virtual ~InstalledOutputPort() = default;
  virtual InstalledOutputFacts facts() const = 0;
};

// The output opening and device-scan lifecycles (OutputLifecycle, or a test's
// recording stand-in), which own the installed and retired outputs, the opener
// and the scan. They read and write the actor's output fields.
class OutputLifecyclePort {
 public:
  virtual ~OutputLifecyclePort() = default;
  // Takes a finished scan into the device list and starts a pending one.
  virtual void poll_device_scan(PerformanceActor& actor) = 0;
  // Installs or retries an opened output, starts an opener when due, sends
  // queued commands to the installed output, refreshes the output state.
  virtual void poll_output_open(PerformanceActor& actor, Instant now) = 0;
  // The exit path: drain into and stop the installed output, stop the retired
  // ones, wait for a running opener, stop a running scan.
  virtual void stop_outputs(PerformanceActor& actor) = 0;
  virtual const InstalledOutputPort* installed_output() const = 0;
  virtual bool opener_running() const = 0;
  // The generation of the running scan; none when no scan runs.
  virtual std::optional<std::uint64_t> running_scan_generation() const = 0;
};

// ---- What the handle hands the actor thread --------------------------------

// The process environment as a share that owns nothing.
std::shared_ptr<const Environment> shared_process_environment();

struct ActorServices {
  std::shared_ptr<const Clock> clock = monotonic_clock();
  // Where the start-up overrides are read; tests pass a fixed one.
  std::shared_ptr<const Environment> environment = shared_process_environment();
  // How threads are started (the actor and the reaper).
  ThreadStarter start_thread = &Thread::spawn;
  BankDiscoveryRunner discover_bank;
  std::function<std::unique_ptr<EngineCommandPort>()> make_command_queue;
  std::function<std::unique_ptr<MidiIntakePort>(std::optional<std::string> selector)> make_midi_intake;
  std::function<std::unique_ptr<OutputLifecyclePort>()> make_output_lifecycle;
};

// The program's services: every port filled with the real part.
ActorServices default_actor_services();

}  // namespace tambrelo
