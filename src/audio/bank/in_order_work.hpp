#pragma once
// Loading the bank reads and decodes hundreds of files one at a time in
// their order, with progress, cancellation and the first failure all in that
// order. This runs the expensive part of each item (a file's hash, a
// prefix's decode) on the calling thread and on oneTBB's workers at once,
// while everything ordered stays on the calling thread:
//
//   admit(i)  calling thread, in order, before item i's work is handed out;
//             false ends the admission (item i gets no work);
//   work(i)   any thread, at most `window` items after the oldest untaken;
//   take(i)   calling thread, in order, once item i's work is done; false
//             stops everything (work not yet begun is skipped).
//
// Items admitted before a stop are still taken in order, so the caller sees
// exactly what a loop of admit, work and take would have shown it, except
// that up to `window` admissions run ahead of the takes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "tambrelo/base/handoff_order.hpp"

namespace tambrelo {

// A task of run_in_order as oneTBB holds it. oneTBB orders the task after the
// copy that publishes it, and the wait after the task, inside its own
// library; each copy and each run states that order where ThreadSanitizer
// sees it (see handoff_order.hpp), the finish through `finished`.
template <class Claim>
struct InOrderTask {
  const Claim* claim;
  std::atomic<std::size_t>* finished;
  std::size_t item;

  InOrderTask(const Claim& c, std::atomic<std::size_t>& f, std::size_t i) : claim(&c), finished(&f), item(i) {}
  InOrderTask(const InOrderTask& other) : claim(other.claim), finished(other.finished), item(other.item) {
    handoff_release(this);
  }
  InOrderTask& operator=(const InOrderTask&) = delete;

  void operator()() const {
    handoff_acquire(this);
    struct Finish {
      std::atomic<std::size_t>& finished;
      ~Finish() { finished.fetch_add(1, std::memory_order_release); }
    } finish{*finished};
    (void)(*claim)(item);
  }
};

// The machine's share for this thread: twice as many items in flight as
// oneTBB has threads for it (the process's CPU mask counts), so that no
// thread waits for the next admission.
inline std::size_t in_order_window() noexcept {
  const int threads = tbb::this_task_arena::max_concurrency();
  return threads > 1 ? 2 * static_cast<std::size_t>(threads) : 1;
}

template <class Admit, class Work, class Take>
void run_in_order(std::size_t n, std::size_t window, Admit&& admit, Work&& work, Take&& take) {
  enum : std::uint8_t { kFree, kClaimed, kDone };
  const std::unique_ptr<std::atomic<std::uint8_t>[]> state(new std::atomic<std::uint8_t>[n]);
  for (std::size_t i = 0; i < n; ++i) state[i].store(kFree, std::memory_order_relaxed);
  std::atomic<bool> stopping{false};
  // Whoever claims an item first does its work; the other finds it taken.
  const auto claim_and_run = [&](std::size_t i) {
    std::uint8_t expected = kFree;
    if (!state[i].compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel)) return false;
    // Done even when the work throws: nobody may wait for it forever (the
    // exception reaches the caller when the tasks are joined).
    struct Done {
      std::atomic<std::uint8_t>& state;
      ~Done() {
        state.store(kDone, std::memory_order_release);
        state.notify_all();
      }
    } done{state[i]};
    if (!stopping.load(std::memory_order_acquire)) work(i);
    return true;
  };

  tbb::task_group group;
  std::atomic<std::size_t> finished{0};
  // Every task refers to this frame: none may outlive it. The normal way out
  // waits below, where a task's exception reaches the caller; this waits
  // only while an exception of this thread unwinds the frame.
  struct Join {
    tbb::task_group& group;
    std::atomic<bool>& stopping;
    std::atomic<std::size_t>& finished;
    bool joined = false;
    // After the wait, however it ends: every task's finish is seen.
    struct SeeFinished {
      std::atomic<std::size_t>& finished;
      ~SeeFinished() { (void)finished.load(std::memory_order_acquire); }
    };
    void join() {
      stopping.store(true, std::memory_order_release);
      joined = true;
      const SeeFinished seen{finished};
      group.wait();
    }
    ~Join() {
      if (joined) return;
      stopping.store(true, std::memory_order_release);
      const SeeFinished seen{finished};
      try {
        group.wait();
      } catch (...) {  // the exception already unwinding is the one to report
      }
    }
  } join{group, stopping, finished};

  std::size_t admitted = 0;
  bool admitting = true;
  for (std::size_t i = 0; i < n; ++i) {
    while (admitting && admitted < n && admitted < i + window) {
      if (!admit(admitted)) {
        admitting = false;
        break;
      }
      const std::size_t j = admitted++;
      if (j > i) group.run(InOrderTask<decltype(claim_and_run)>(claim_and_run, finished, j));
    }
    if (i >= admitted) break;
    // Until item i is done, this thread works on the oldest unclaimed item
    // too, so that it never only waits while a worker runs ahead of it.
    while (state[i].load(std::memory_order_acquire) != kDone) {
      bool worked = false;
      for (std::size_t j = i; j < admitted && !worked; ++j) worked = claim_and_run(j);
      if (!worked) state[i].wait(kClaimed, std::memory_order_acquire);
    }
    if (!take(i)) break;
  }
  join.join();
}

}  // namespace tambrelo
