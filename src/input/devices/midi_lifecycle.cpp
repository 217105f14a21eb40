/*
 * Keeps one MIDI connection and a port list in step with the latest request, on a single worker
 * thread. The handle writes a request into the shared state and unparks the worker, which compares
 * the request's ids with those it last took. A pass then lists the ports and connects if either is
 * due, and publishes reports that the handle copies out. Listing and connecting may block, so the
 * stop flag and the selection are read again after them. begin() has to run before the first pass;
 * after finish() the backend is gone and no pass may follow.
 */
#include "input/devices/midi_lifecycle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/saturating.hpp"

namespace tambrelo {

std::uint32_t advance_midi_generation(MidiConnectionGeneration& generation) noexcept {
  // fetch_add returns the value before the addition, so the + 1 gives the caller the value just
  // stored. At 0xFFFFFFFF both wrap to 0.
  return generation.fetch_add(1, std::memory_order_acq_rel) + 1;
}

// ---- Shared state -----------------------------------------------------------

MidiLifecycleShared::MidiLifecycleShared(std::optional<std::string> initial_selector)
    : request_(MidiLifecycleRequest{std::move(initial_selector), 0, 0}) {}

// Selector and id change under one lock, so the worker cannot pair a new id with an old selector.
// It compares only the id: a selector written under the id already taken goes unnoticed, and the
// initial request has id 0.
void MidiLifecycleShared::request_port(std::optional<std::string> selector, std::uint64_t selection_id) {
  auto request = request_.lock();
  request->selector = std::move(selector);
  request->selection_id = selection_id;
}

void MidiLifecycleShared::request_refresh() {
  auto request = request_.lock();
  // Refreshes that arrive before the next pass merge into one, because the worker only sees that
  // the id differs.
  saturating_increment(request->refresh_id);
}

std::optional<MidiLifecycleReport> MidiLifecycleShared::report() {
  auto guard = report_.try_lock();
  if (!guard || guard->poisoned()) {
    return std::nullopt;
  }
  return **guard;
}

MidiLifecycleRequest MidiLifecycleShared::read_request() { return *request_.lock(); }

void MidiLifecycleShared::publish(const MidiLifecycleReport& next) {
  auto report = report_.lock();
  *report = next;
}

// ---- Worker -----------------------------------------------------------------

MidiLifecycleWorker::MidiLifecycleWorker(std::shared_ptr<MidiLifecycleShared> shared, MidiRing::Producer ring,
                                         std::shared_ptr<MidiConnectionGeneration> generation,
                                         std::unique_ptr<MidiBackend> backend, std::shared_ptr<const Clock> clock)
    : shared_(std::move(shared)),
      ring_(std::move(ring)),
      generation_(std::move(generation)),
      backend_(std::move(backend)),
      clock_(std::move(clock)) {
  // Reads the member, since the parameter has already been moved from.
  TAMBRELO_INVARIANT(backend_ != nullptr, "MIDI backend factory returned a backend");
}

void MidiLifecycleWorker::begin() {
  take_request(shared_->read_request());
  publish(false);
}

// Leaves connected_ alone, so a caller that holds a connection closes it first. Taking refresh_id
// as well keeps a refresh made before this request from being handled a second time.
void MidiLifecycleWorker::take_request(const MidiLifecycleRequest& request) {
  selector_ = request.selector;
  selection_id_ = request.selection_id;
  refresh_id_ = request.refresh_id;
  retry_delay_ = kMidiFirstRetryDelay;
  // Both are due at once, so the next pass lists the ports and then tries the selector.
  next_listing_ = next_connection_ = now();
  status_ = selector_ ? MidiInputStatus::connecting(*selector_) : MidiInputStatus::disconnected();
}

bool MidiLifecycleWorker::selection_changed() { return shared_->read_request().selection_id != selection_id_; }

MidiLifecycleWorker::Pass MidiLifecycleWorker::pass() {
  const MidiLifecycleRequest request = shared_->read_request();

  // A new port request: close the old connection (not an interruption) and
  // start over at once.
  if (request.selection_id != selection_id_) {
    // Closed before take_request(), so the busy report goes out under the old selection id.
    if (connected_) {
      close_connection();
    }
    take_request(request);
    publish(false);
    return Pass::Again;
  }

  // A refresh lists at once and retries a pending connection at once; the
  // retry delay stays.
  if (request.refresh_id != refresh_id_) {
    refresh_id_ = request.refresh_id;
    next_listing_ = now();
    if (connection_pending()) {
      next_connection_ = now();
    }
  }

  if (now() >= next_listing_) {
    // Set before the call, so the interval runs from the start of the listing: one that takes 0.5
    // s leaves 1.5 s until the next.
    next_listing_ = now() + kMidiListingInterval;
    count_backend_operation();
    publish(true);
    Result<std::vector<MidiPortEntry>> listed = backend_->list_ports();
    if (shared_->stop_requested()) {
      return Pass::Stop;
    }
    // The listing can be dropped here because take_request() makes a new one due at once.
    if (selection_changed()) {
      return Pass::Again;
    }
    if (!listed) {
      // A failed listing says nothing about which ports remain, so the list is emptied and a
      // current connection counts as lost.
      ports_.clear();
      const bool lost = connected_.has_value();
      status_ = MidiInputStatus::interrupted(listed.error().message);
      next_connection_ = now() + retry_delay_;
      if (lost) {
        ++interruptions_;
        close_connection();
      }
    } else {
      ports_ = std::move(*listed);
      // Without a connection nothing can have vanished, so that case passes as still listed.
      const bool still_listed =
          !connected_ || std::any_of(ports_.begin(), ports_.end(),
                                     [this](const MidiPortEntry& port) { return port.id == connected_->id; });
      if (!still_listed) {
        ++interruptions_;
        // The text needs connected_->name, so it is built before close_connection() resets
        // connected_. The busy report published there then already shows the interruption.
        status_ =
            MidiInputStatus::interrupted(fmt::format("MIDI device disconnected: {}; reconnecting", connected_->name));
        next_connection_ = now() + retry_delay_;
        close_connection();
      }
    }
    publish(false);
  }

  // Catches a request made since the last look, for instance while close_connection() was blocked,
  // before an outdated selector is tried.
  if (selection_changed()) {
    return Pass::Again;
  }

  if (connection_pending() && now() >= next_connection_) {
    connect();
    if (shared_->stop_requested()) {
      return Pass::Stop;
    }
    if (selection_changed()) {
      return Pass::Again;
    }
  }
  return Pass::Sleep;
}

// Needs connection_pending() to hold, as selector_ is dereferenced unchecked. The generation moves
// on before the backend is called, so the new connection has its tag before its first record.
void MidiLifecycleWorker::connect() {
  const std::uint32_t tag = advance_midi_generation(*generation_);
  status_ = MidiInputStatus::connecting(*selector_);
  count_backend_operation();
  publish(true);
  Result<MidiPortEntry> result = backend_->connect(*selector_, ring_, tag);

  // Asked for something else (or to stop) meanwhile: the connection is not
  // wanted, and its records must not match.
  if (shared_->stop_requested() || selection_changed()) {
    // connected_ was not set, so finish() or the next pass will not close this connection again. A
    // failed attempt left nothing to close.
    if (result) {
      advance_midi_generation(*generation_);
      count_backend_operation();
      backend_->disconnect();
    }
    return;
  }

  if (result) {
    // Copies the name before the next line moves the entry away.
    status_ = MidiInputStatus::connected(result->name);
    connected_ = std::move(*result);
    retry_delay_ = kMidiFirstRetryDelay;
  } else {
    status_ = MidiInputStatus::interrupted(std::move(result.error().message));
    // Counted from the end of the failed attempt.
    next_connection_ = now() + retry_delay_;
    // Doubled after use: failures in a row wait 250 ms, 500 ms, 1 s, 2 s, 4 s, then 8 s from there
    // on.
    retry_delay_ = std::min<Duration>(retry_delay_ * 2, kMidiLongestRetryDelay);
  }
  publish(false);
}

Instant MidiLifecycleWorker::sleep_deadline() const {
  Instant wake = next_listing_;
  // Once connected, next_connection_ lies in the past; counting it then would keep the worker from
  // sleeping at all.
  if (connection_pending()) {
    wake = std::min(wake, next_connection_);
  }
  // Every request, refresh and stop unparks the worker, so nothing else is
  // due before this: a shorter sleep would only wake an idle program.
  return wake;
}

// Disconnects while the backend still exists, then releases it on the worker thread, where the
// factory made it.
void MidiLifecycleWorker::finish() {
  if (connected_) {
    close_connection();
  }
  status_ = MidiInputStatus::disconnected();
  publish(false);
  backend_.reset();
}

// The generation moves on before disconnect(), so records the callback pushes while the port is
// closing no longer match.
void MidiLifecycleWorker::close_connection() {
  connected_.reset();
  advance_midi_generation(*generation_);
  count_backend_operation();
  publish(true);
  backend_->disconnect();
}

void MidiLifecycleWorker::count_backend_operation() noexcept { saturating_increment(backend_operations_); }

void MidiLifecycleWorker::publish(bool busy) {
  saturating_increment(publications_);
  // Filled in before the shared lock is taken, which keeps the lock held for one assignment only.
  MidiLifecycleReport report;
  report.status = status_;
  report.ports = ports_;
  if (connected_) {
    report.connected_id = connected_->id;
  }
  report.publications = publications_;
  report.selection_id = selection_id_;
  report.interruptions = interruptions_;
  report.backend_operations = backend_operations_;
  report.busy = busy;
  shared_->publish(report);
  ring_.extension().ring_reader();
}

// ---- Handle -----------------------------------------------------------------

MidiLifecycle::MidiLifecycle(std::shared_ptr<MidiLifecycleShared> shared, Unparker unparker, Thread thread)
    : shared_(std::move(shared)), unparker_(std::move(unparker)), thread_(std::move(thread)) {}

// A moved-from handle has no thread left to stop.
MidiLifecycle::MidiLifecycle(MidiLifecycle&& other) noexcept
    : shared_(std::move(other.shared_)),
      unparker_(std::move(other.unparker_)),
      thread_(std::exchange(other.thread_, std::nullopt)) {}

MidiLifecycle::~MidiLifecycle() { stop(); }

void MidiLifecycle::request_port(std::optional<std::string> selector, std::uint64_t selection_id) {
  // Written before the unpark; the other way round the worker could wake, find nothing new and
  // park again.
  shared_->request_port(std::move(selector), selection_id);
  unparker_.unpark();
}

void MidiLifecycle::request_refresh() {
  shared_->request_refresh();
  unparker_.unpark();
}

std::optional<MidiLifecycleReport> MidiLifecycle::report() { return shared_->report(); }

void MidiLifecycle::stop() {
  // Makes a second stop(), or the destructor after one, do nothing. It also comes before shared_
  // is used, which is null in a moved-from handle.
  if (!thread_) {
    return;
  }
  shared_->request_stop();
  unparker_.unpark();
  // Waits for a backend call in progress to return and for finish() to run.
  thread_->join();
  thread_.reset();
}

Result<MidiLifecycle> spawn_midi_lifecycle(std::optional<std::string> initial_selector, MidiRing::Producer ring,
                                           std::shared_ptr<MidiConnectionGeneration> generation,
                                           MidiBackendFactory factory, std::shared_ptr<const Clock> clock,
                                           const ThreadStarter& start_thread) {
  auto shared = std::make_shared<MidiLifecycleShared>(std::move(initial_selector));
  Parker parker(clock);
  // Taken now because the parker itself moves into the thread's function below.
  Unparker unparker = parker.unparker();
  Result<Thread> thread =
      start_thread("tambrelo midi lifecycle", [shared, ring = std::move(ring), generation = std::move(generation),
                                               factory = std::move(factory), clock = std::move(clock),
                                               parker = std::move(parker)]() mutable {
        MidiLifecycleWorker worker(shared, std::move(ring), std::move(generation), factory(), std::move(clock));
        worker.begin();
        // A stop requested before the first pass goes straight to finish(), with no listing or
        // connection tried.
        while (!shared->stop_requested()) {
          const MidiLifecycleWorker::Pass pass = worker.pass();
          if (pass == MidiLifecycleWorker::Pass::Stop) {
            break;
          }
          if (pass == MidiLifecycleWorker::Pass::Sleep) {
            parker.park_until(worker.sleep_deadline());
          }
        }
        worker.finish();
      });
  if (!thread) {
    return fail(fmt::format("cannot start MIDI lifecycle worker: {}", thread.error().message));
  }
  return MidiLifecycle(std::move(shared), std::move(unparker), std::move(*thread));
}

}  // namespace tambrelo
