#pragma once
// Channels between threads: any number of senders, one receiver. Three forms:
//   bounded      a send finds room or reports Full (try) / waits for room;
//   unbounded    a send never waits;
//   rendezvous   capacity zero: a send hands the value over and learns
//                whether the receiver took it.
// Dropping the last Sender closes the channel for the receiver (values still
// queued are received first); dropping the Receiver closes it for every sender
// at once and releases what was queued. Timed waits read the channel's Clock;
// a deadline of Instant::max() waits without a time limit.
// A mutex and condition variables inside: never used on the audio thread.

#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <tl/expected.hpp>

#include "tambrelo/concurrency/clock.hpp"

namespace tambrelo {

enum class SendStatus : std::uint8_t {
  Sent,      // queued; for a rendezvous, taken by the receiver
  Full,      // try_send: no room (rendezvous: no receiver waiting)
  TimedOut,  // send_for/send_until: no room, or not taken, by the deadline
  Closed,    // the receiver is gone
};

enum class RecvError : std::uint8_t {
  Empty,     // try_recv: nothing waiting
  TimedOut,  // recv_for/recv_until: nothing arrived by the deadline
  Closed,    // every sender is gone and nothing is left
};

template <class T>
class Sender;
template <class T>
class Receiver;

template <class T>
struct ChannelEnds {
  Sender<T> sender;
  Receiver<T> receiver;
};

namespace detail {

inline constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

template <class T>
struct ChannelState {
  ChannelState(std::size_t cap, std::shared_ptr<const Clock> c) : capacity(cap), clock(std::move(c)) {}

  std::mutex mutex;
  std::condition_variable readable;  // a value, an offer, or the last sender gone
  std::condition_variable writable;  // room, a take, or the receiver gone
  const std::size_t capacity;        // 0: rendezvous
  const std::shared_ptr<const Clock> clock;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;

  // Rendezvous: one offered value at a time, numbered so a sender can tell
  // whether its own offer was taken.
  std::optional<T> offered;
  std::uint64_t offers = 0;
  std::uint64_t takes = 0;
  std::size_t receivers_waiting = 0;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Never waits. On anything but Sent the value is left with the caller.
  SendStatus try_send(T&& value) {
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive) {
      return SendStatus::Closed;
    }
    if (state_->capacity == 0) {
      // A waiting receiver checks for an offer before it gives up, so an
      // offer made while one waits is always taken.
      if (state_->receivers_waiting == 0 || state_->offered.has_value()) {
        return SendStatus::Full;
      }
      state_->offered.emplace(std::move(value));
      ++state_->offers;
      state_->readable.notify_one();
      return SendStatus::Sent;
    }
    if (state_->queue.size() >= state_->capacity) {
      return SendStatus::Full;
    }
    state_->queue.push_back(std::move(value));
    state_->readable.notify_one();
    return SendStatus::Sent;
  }

  // Waits for room (rendezvous: until the receiver took the value). False when
  // the receiver is gone; the value is then left with the caller.
  bool send(T&& value) { return send_until(std::move(value), Instant::max()) == SendStatus::Sent; }

  SendStatus send_for(T&& value, Duration timeout) {
    return send_until(std::move(value), deadline_after(state_->clock->now(), timeout));
  }

  // On anything but Sent the value is left with the caller: a rendezvous
  // offer that was not taken by the deadline is withdrawn.
  SendStatus send_until(T&& value, Instant deadline) {
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.capacity == 0) {
      return offer_until(lock, value, deadline);
    }
    while (s.receiver_alive && s.queue.size() >= s.capacity) {
      if (!wait(lock, s.writable, deadline)) {
        return SendStatus::TimedOut;
      }
    }
    if (!s.receiver_alive) {
      return SendStatus::Closed;
    }
    s.queue.push_back(std::move(value));
    s.readable.notify_one();
    return SendStatus::Sent;
  }

  bool receiver_alive() const {
    std::lock_guard lock(state_->mutex);
    return state_->receiver_alive;
  }

 private:
  friend struct ChannelFactory;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  // Waits once; false when the deadline has passed.
  bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& signal, Instant deadline) {
    if (deadline == Instant::max()) {
      signal.wait(lock);
      return true;
    }
    if (state_->clock->now() >= deadline) {
      return false;
    }
    state_->clock->wait_until(signal, lock, deadline);
    return true;
  }

  SendStatus offer_until(std::unique_lock<std::mutex>& lock, T& value, Instant deadline) {
    auto& s = *state_;
    while (s.receiver_alive && s.offered.has_value()) {
      if (!wait(lock, s.writable, deadline)) {
        return SendStatus::TimedOut;
      }
    }
    if (!s.receiver_alive) {
      return SendStatus::Closed;
    }
    s.offered.emplace(std::move(value));
    const std::uint64_t ticket = ++s.offers;
    s.readable.notify_one();
    while (s.receiver_alive && s.takes < ticket) {
      if (!wait(lock, s.writable, deadline)) {
        break;
      }
    }
    if (s.takes >= ticket) {
      return SendStatus::Sent;
    }
    // Not taken: withdraw the offer and give the value back.
    value = std::move(*s.offered);
    s.offered.reset();
    s.writable.notify_all();
    return s.receiver_alive ? SendStatus::TimedOut : SendStatus::Closed;
  }

  void release() noexcept {
    if (!state_) {
      return;
    }
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) {
      state_->readable.notify_all();
    }
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  tl::expected<T, RecvError> try_recv() {
    std::unique_lock lock(state_->mutex);
    if (auto value = take(lock)) {
      return std::move(*value);
    }
    return tl::unexpected(state_->senders == 0 ? RecvError::Closed : RecvError::Empty);
  }

  tl::expected<T, RecvError> recv() { return recv_until(Instant::max()); }

  tl::expected<T, RecvError> recv_for(Duration timeout) {
    return recv_until(deadline_after(state_->clock->now(), timeout));
  }

  tl::expected<T, RecvError> recv_until(Instant deadline) {
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    ++s.receivers_waiting;
    struct Leave {
      std::size_t& waiting;
      ~Leave() { --waiting; }
    } leave{s.receivers_waiting};
    while (true) {
      // An offer or a value is taken before the deadline or closure is looked
      // at, so a rendezvous sender never offers to a receiver that leaves.
      if (auto value = take(lock)) {
        return std::move(*value);
      }
      if (s.senders == 0) {
        return tl::unexpected(RecvError::Closed);
      }
      if (deadline == Instant::max()) {
        s.readable.wait(lock);
        continue;
      }
      if (s.clock->now() >= deadline) {
        return tl::unexpected(RecvError::TimedOut);
      }
      s.clock->wait_until(s.readable, lock, deadline);
    }
  }

  // Values waiting now (a rendezvous offer counts as one).
  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size() + (state_->offered.has_value() ? 1 : 0);
  }

 private:
  friend struct ChannelFactory;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::optional<T> take(std::unique_lock<std::mutex>&) {
    auto& s = *state_;
    if (s.offered.has_value()) {
      std::optional<T> value(std::move(*s.offered));
      s.offered.reset();
      s.takes = s.offers;
      s.writable.notify_all();
      return value;
    }
    if (!s.queue.empty()) {
      std::optional<T> value(std::move(s.queue.front()));
      s.queue.pop_front();
      s.writable.notify_one();
      return value;
    }
    return std::nullopt;
  }

  void release() noexcept {
    if (!state_) {
      return;
    }
    std::deque<T> released;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      released.swap(state_->queue);
      state_->writable.notify_all();
    }
    // Queued values are destroyed outside the lock. A rendezvous offer stays
    // for its sender to withdraw.
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

struct ChannelFactory {
  template <class T>
  static ChannelEnds<T> make(std::size_t capacity, std::shared_ptr<const Clock> clock) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity, std::move(clock));
    return ChannelEnds<T>{Sender<T>(state), Receiver<T>(state)};
  }
};

// capacity >= 1; a capacity of 0 is taken as 1 (use rendezvous_channel for a
// hand-over).
template <class T>
ChannelEnds<T> bounded_channel(std::size_t capacity, std::shared_ptr<const Clock> clock = monotonic_clock()) {
  return ChannelFactory::make<T>(capacity == 0 ? 1 : capacity, std::move(clock));
}

template <class T>
ChannelEnds<T> unbounded_channel(std::shared_ptr<const Clock> clock = monotonic_clock()) {
  return ChannelFactory::make<T>(detail::kUnbounded, std::move(clock));
}

template <class T>
ChannelEnds<T> rendezvous_channel(std::shared_ptr<const Clock> clock = monotonic_clock()) {
  return ChannelFactory::make<T>(0, std::move(clock));
}

}  // namespace tambrelo
