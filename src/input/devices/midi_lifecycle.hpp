#pragma once
// The MIDI lifecycle worker: the one thread that talks to the MIDI library. It
// keeps the port list fresh (every 2 s), connects to the requested port,
// notices a port that vanished and reconnects with growing delays (250 ms
// doubling to 8 s). The actor writes requests and reads the last published
// report through MidiLifecycleShared without ever waiting on a publication.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/devices/midi_backend.hpp"
#include "input/devices/midi_input_status.hpp"
#include "input/devices/midi_port.hpp"
#include "tambrelo/base/result.hpp"
#include "tambrelo/concurrency/clock.hpp"
#include "tambrelo/concurrency/mutex.hpp"
#include "tambrelo/concurrency/parker.hpp"
#include "tambrelo/concurrency/thread.hpp"
#include "tambrelo/midi/input/channel/midi_ring.hpp"

namespace tambrelo {

inline constexpr Duration kMidiListingInterval = std::chrono::seconds(2);
inline constexpr Duration kMidiFirstRetryDelay = std::chrono::milliseconds(250);
inline constexpr Duration kMidiLongestRetryDelay = std::chrono::seconds(8);

// Increased whenever a connection may begin or end; a connection's records
// carry its value, so only the newest connection's records match. Only
// equality matters, so it wraps rather than saturates: a saturated counter
// would give every later connection the same tag.
using MidiConnectionGeneration = std::atomic<std::uint32_t>;

std::uint32_t advance_midi_generation(MidiConnectionGeneration& generation) noexcept;

// Written by the actor.
struct MidiLifecycleRequest {
  std::optional<std::string> selector;
  std::uint64_t selection_id = 0;  // increased with every port request
  std::uint64_t refresh_id = 0;    // increased with every refresh request
};

// Written by the worker.
struct MidiLifecycleReport {
  MidiInputStatus status;
  std::vector<MidiPortEntry> ports;
  std::optional<std::string> connected_id;
  std::uint64_t publications = 0;
  std::uint64_t selection_id = 0;        // the request this report reflects
  std::uint64_t interruptions = 0;       // connections lost without being asked
  std::uint64_t backend_operations = 0;  // saturating
  bool busy = false;                     // inside a backend call
};

// Two locks, each held only for a copy, so a request never waits for a
// publication.
class MidiLifecycleShared {
 public:
  explicit MidiLifecycleShared(std::optional<std::string> initial_selector);

  // Actor side.
  void request_port(std::optional<std::string> selector, std::uint64_t selection_id);
  void request_refresh();
  void request_stop() noexcept { stop_.store(true, std::memory_order_release); }
  // Never waits: none when the report is being written or its lock is poisoned.
  std::optional<MidiLifecycleReport> report();

  // Worker side.
  MidiLifecycleRequest read_request();
  bool stop_requested() const noexcept { return stop_.load(std::memory_order_acquire); }
  void publish(const MidiLifecycleReport& next);

 private:
  Mutex<MidiLifecycleRequest> request_;
  std::atomic<bool> stop_{false};
  Mutex<MidiLifecycleReport> report_;
};

// The worker's state and its steps, driven by the worker thread (or by a test,
// one pass at a time, on a virtual clock).
class MidiLifecycleWorker {
 public:
  enum class Pass { Again, Sleep, Stop };

  MidiLifecycleWorker(std::shared_ptr<MidiLifecycleShared> shared, MidiRing::Producer ring,
                      std::shared_ptr<MidiConnectionGeneration> generation, std::unique_ptr<MidiBackend> backend,
                      std::shared_ptr<const Clock> clock);

  // Takes the request, settles the first status and publishes.
  void begin();
  // One pass of the loop. Again: start the next pass at once; Sleep: park
  // until sleep_deadline(); Stop: the stop flag was seen after a backend call.
  Pass pass();
  Instant sleep_deadline() const;
  // Disconnects, publishes Disconnected and releases the backend.
  void finish();

 private:
  Instant now() const noexcept { return clock_->now(); }
  bool selection_changed();
  bool connection_pending() const noexcept { return !connected_ && selector_.has_value(); }
  void take_request(const MidiLifecycleRequest& request);
  void list_ports();
  void connect();
  // Forgets the connected port, moves the generation on and closes the connection.
  void close_connection();
  void count_backend_operation() noexcept;
  void publish(bool busy);

  std::shared_ptr<MidiLifecycleShared> shared_;
  MidiRing::Producer ring_;
  std::shared_ptr<MidiConnectionGeneration> generation_;
  std::unique_ptr<MidiBackend> backend_;
  std::shared_ptr<const Clock> clock_;

  std::optional<std::string> selector_;
  std::uint64_t selection_id_ = 0;
  std::uint64_t refresh_id_ = 0;
  std::optional<MidiPortEntry> connected_;
  MidiInputStatus status_;
  std::vector<MidiPortEntry> ports_;
  Instant next_listing_{};
  Instant next_connection_{};
  Duration retry_delay_ = kMidiFirstRetryDelay;
  std::uint64_t interruptions_ = 0;
  std::uint64_t backend_operations_ = 0;
  std::uint64_t publications_ = 0;
};

// The actor's handle on the worker thread. Dropping it stops the worker.
class MidiLifecycle {
 public:
  MidiLifecycle(MidiLifecycle&& other) noexcept;
  MidiLifecycle& operator=(MidiLifecycle&&) = delete;
  ~MidiLifecycle();

  void request_port(std::optional<std::string> selector, std::uint64_t selection_id);
  void request_refresh();
  std::optional<MidiLifecycleReport> report();
  // Sets the stop flag, wakes the worker and joins it.
  void stop();

 private:
  friend Result<MidiLifecycle> spawn_midi_lifecycle(std::optional<std::string>, MidiRing::Producer,
                                                    std::shared_ptr<MidiConnectionGeneration>, MidiBackendFactory,
                                                    std::shared_ptr<const Clock>, const ThreadStarter&);
  MidiLifecycle(std::shared_ptr<MidiLifecycleShared> shared, Unparker unparker, Thread thread);

  std::shared_ptr<MidiLifecycleShared> shared_;
  Unparker unparker_;
  std::optional<Thread> thread_;
};

// Starts "tambrelo midi lifecycle" with the initial selector as the pending
// request. The backend is made by the factory on the worker thread.
Result<MidiLifecycle> spawn_midi_lifecycle(std::optional<std::string> initial_selector, MidiRing::Producer ring,
                                           std::shared_ptr<MidiConnectionGeneration> generation,
                                           MidiBackendFactory factory,
                                           std::shared_ptr<const Clock> clock = monotonic_clock(),
                                           const ThreadStarter& start_thread = &Thread::spawn);

}  // namespace tambrelo
