#pragma once
// A mutex around a value that remembers a holder that failed: a guard released
// while an exception unwinds through it marks the mutex poisoned, and every
// later lock reports it. The value stays reachable; the caller decides whether
// to use it or to leave it alone.

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace tambrelo {

template <class T>
class Mutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_),
          poisoned_(other.poisoned_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
    }

    // True when an earlier holder failed while holding the lock.
    bool poisoned() const noexcept { return poisoned_; }

    T& operator*() noexcept { return owner_->value_; }
    T* operator->() noexcept { return &owner_->value_; }
    const T& operator*() const noexcept { return owner_->value_; }
    const T* operator->() const noexcept { return &owner_->value_; }

   private:
    friend class Mutex;
    Guard(Mutex& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner),
          lock_(std::move(lock)),
          exceptions_at_entry_(std::uncaught_exceptions()),
          poisoned_(owner.poisoned_.load(std::memory_order_acquire)) {}

    Mutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
    bool poisoned_;
  };

  template <class... Args>
  explicit Mutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  Guard lock() { return Guard(*this, std::unique_lock(mutex_)); }

  // Never waits: nothing when another thread holds the lock.
  std::optional<Guard> try_lock() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
      return std::nullopt;
    }
    return Guard(*this, std::move(lock));
  }

  bool is_poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace tambrelo
