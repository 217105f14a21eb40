#pragma once
// Owned boxes that the audio thread gives up travel back through a RetireRing
// to the thread that may free them; a one-box hand-over slot runs the other way.
//
//   retiring side (audio thread):  RetireSlot  -- producer of the ring
//   owning side (product thread):  RetireOwner -- consumer of the ring

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "tambrelo/realtime/spsc_ring.hpp"

namespace tambrelo {

template <class T>
struct RetireExtension {
  RetireExtension() = default;
  RetireExtension(const RetireExtension&) = delete;
  RetireExtension& operator=(const RetireExtension&) = delete;
  // The last handle frees a box still waiting in the hand-over slot; the ring's
  // slot array frees the boxes still stored.
  ~RetireExtension() { delete handover.exchange(nullptr, std::memory_order_acquire); }

  std::atomic<T*> handover{nullptr};
  // 1 while the retiring side holds a box that the ring refused. Written only
  // by the retiring side.
  std::atomic<std::uint64_t> backlog{0};
};

template <class T>
using RetireRing = SpscRing<std::unique_ptr<T>, RetireExtension<T>>;

// Retiring side. Holds at most one box that a push refused.
template <class T>
class RetireSlot {
 public:
  RetireSlot() = default;
  explicit RetireSlot(typename RetireRing<T>::Producer ring) : ring_(std::move(ring)) {}
  RetireSlot(RetireSlot&&) noexcept = default;
  RetireSlot& operator=(RetireSlot&& other) noexcept {
    if (this != &other) {
      finish();
      ring_ = std::move(other.ring_);
      pending_ = std::move(other.pending_);
    }
    return *this;
  }
  RetireSlot(const RetireSlot&) = delete;
  RetireSlot& operator=(const RetireSlot&) = delete;
  ~RetireSlot() { finish(); }

  // audio thread: gives a box up. A refused box becomes the pending box.
  void retire(std::unique_ptr<T> box) noexcept {
    if (ring_.try_push(std::move(box))) {
      pending_.reset();  // never holds anything here: callers flush first
      backlog().store(0, std::memory_order_release);
    } else {
      pending_ = std::move(box);
      backlog().store(1, std::memory_order_release);
    }
  }

  // audio thread, start of every block: retries the pending box. True when
  // nothing is pending afterwards, so steps that would retire another box may run.
  bool flush() noexcept {
    if (!pending_) return true;
    if (ring_.try_push(std::move(pending_))) {
      pending_.reset();
      backlog().store(0, std::memory_order_release);
      return true;
    }
    return false;
  }

  bool has_pending() const noexcept { return pending_ != nullptr; }

  // audio thread: takes the box the owning side left, unless a box is pending
  // (its contents would need retiring too).
  std::unique_ptr<T> take_handover() noexcept {
    if (pending_) return nullptr;
    return std::unique_ptr<T>(ring_.extension().handover.exchange(nullptr, std::memory_order_acq_rel));
  }

  const typename RetireRing<T>::Producer& ring() const noexcept { return ring_; }

 private:
  std::atomic<std::uint64_t>& backlog() noexcept { return ring_.extension().backlog; }

  // Destruction may run on any thread; no audio deadline applies, so a box the
  // ring refuses is freed here.
  void finish() noexcept {
    if (!ring_) return;
    if (pending_) {
      if (!ring_.try_push(std::move(pending_))) pending_.reset();
      pending_.reset();
    }
    backlog().store(0, std::memory_order_release);
    ring_ = {};
  }

  typename RetireRing<T>::Producer ring_;
  std::unique_ptr<T> pending_;
};

// Owning side: frees what comes back and deposits boxes into the hand-over slot.
template <class T>
class RetireOwner {
 public:
  RetireOwner() = default;
  explicit RetireOwner(typename RetireRing<T>::Consumer ring) : ring_(std::move(ring)) {}

  // Pops and frees boxes until the ring is empty or its flag is taken.
  // Returns how many were freed.
  std::uint64_t drain() {
    std::uint64_t freed = 0;
    while (auto box = ring_.try_pop()) {
      box->reset();
      ++freed;
    }
    return freed;
  }

  // Drains, then leaves the box in the hand-over slot if it is empty; gives the
  // box back when the slot is still occupied.
  std::unique_ptr<T> deposit(std::unique_ptr<T> box) {
    drain();
    T* expected = nullptr;
    if (ring_.extension().handover.compare_exchange_strong(expected, box.get(), std::memory_order_acq_rel)) {
      (void)box.release();
      return nullptr;
    }
    return box;
  }

  bool retiring_side_has_backlog() const noexcept {
    return ring_.extension().backlog.load(std::memory_order_acquire) != 0;
  }

  const typename RetireRing<T>::Consumer& ring() const noexcept { return ring_; }
  typename RetireRing<T>::Consumer& ring() noexcept { return ring_; }

 private:
  typename RetireRing<T>::Consumer ring_;
};

// A new retire ring with its two sides.
template <class T>
std::pair<RetireSlot<T>, RetireOwner<T>> make_retire_ring(std::uint64_t capacity) {
  auto [producer, consumer] = RetireRing<T>::with_capacity(capacity);
  return {RetireSlot<T>(std::move(producer)), RetireOwner<T>(std::move(consumer))};
}

}  // namespace tambrelo
