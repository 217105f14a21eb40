#pragma once
// Park and unpark: a thread parks until another unparks it or a deadline
// passes. An unpark that comes first is kept as one token, so the next park
// returns at once; several unparks before a park count as one.

#include <condition_variable>
#include <memory>
#include <mutex>

#include "tambrelo/concurrency/clock.hpp"

namespace tambrelo {

class Unparker;

// Owned by the thread that parks.
class Parker {
 public:
  explicit Parker(std::shared_ptr<const Clock> clock = monotonic_clock());

  void park();
  // True when unparked, false when the deadline passed first.
  bool park_until(Instant deadline);
  bool park_for(Duration timeout);

  Unparker unparker() const;

 private:
  struct State {
    explicit State(std::shared_ptr<const Clock> c) : clock(std::move(c)) {}
    std::mutex mutex;
    std::condition_variable signal;
    bool token = false;
    const std::shared_ptr<const Clock> clock;
  };
  friend class Unparker;

  std::shared_ptr<State> state_;
};

// Shared with the threads that wake the parker; copyable.
class Unparker {
 public:
  void unpark() const;

 private:
  friend class Parker;
  explicit Unparker(std::shared_ptr<Parker::State> state) : state_(std::move(state)) {}
  std::shared_ptr<Parker::State> state_;
};

}  // namespace tambrelo
