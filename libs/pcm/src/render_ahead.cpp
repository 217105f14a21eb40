/*
 * Renders audio on a worker thread ahead of playback and lets the device callback copy it out by
 * absolute frame number. The worker's loop renders until it is a fixed distance past the consumed
 * count, pushes numbered records into the ring and sleeps when far enough ahead; the reader
 * matches those numbers with the frame it expects next and stores the new consumed count, which
 * lets the worker go on. Starting builds ring, handle and worker, then waits on a promise that the
 * loop fulfils when the first look-ahead is full. Stopping goes through a flag in the shared
 * status, followed by a join.
 */
#include "tambrelo/pcm/render_ahead.hpp"

#include <algorithm>
#include <future>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "tambrelo/base/logging.hpp"
#include "tambrelo/base/saturating.hpp"
#include "tambrelo/base/thread_name.hpp"

namespace tambrelo {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr auto kWorkerPause = std::chrono::microseconds(250);
// Lies outside the RenderAheadError values, so one atomic word can hold either a normal end or an
// error case.
constexpr std::uint64_t kNormal = std::numeric_limits<std::uint64_t>::max();
}  // namespace

std::string display(const RenderAheadFailure& f) {
  switch (f.error) {
    case RenderAheadError::InvalidConfig: return "render-ahead requires 1..=4096 block frames and 2..=16 ahead blocks";
    case RenderAheadError::Spawn: return fmt::format("could not create render-ahead worker: {}", f.os_error);
    case RenderAheadError::StartTimeout:
      return "render-ahead worker did not prepare its initial audio within five seconds";
    case RenderAheadError::StoppedBeforePrepared:
      return "render-ahead worker stopped before preparing its initial audio";
    case RenderAheadError::Panicked: return "render-ahead source panicked";
    case RenderAheadError::Refused: return "render-ahead source refused the remaining audio";
    case RenderAheadError::OverReported:
      return fmt::format("render-ahead source reported {} completed frames for {} requested frames", f.reported,
                         f.requested);
    case RenderAheadError::ClockExhausted: return "render-ahead absolute frame clock is exhausted";
  }
  return "render-ahead source panicked";
}

RenderReceipt copy_render_receipt(const RenderReceipt& receipt) noexcept {
  RenderReceipt copy = receipt;
  // 3 is the highest WorkerState, so any larger byte is reported as EndedWithError.
  copy.state = std::min<std::uint8_t>(copy.state, 3);
  return copy;
}

// ---- the worker ---------------------------------------------------------------

class RenderAheadWorker {
 public:
  std::thread thread;
  std::mutex join_mutex;  // owner threads only
  // Written by the worker thread before it ends; read after the join.
  std::atomic<std::uint64_t> outcome{kNormal};
  // Set only when the source reports more frames than requested; they stay 0 for the other
  // outcomes.
  std::atomic<std::uint64_t> reported{0};
  std::atomic<std::uint64_t> requested{0};
  std::shared_ptr<RenderAheadStatus> status;

  std::optional<RenderAheadFailure> stop_and_join() {
    status->stop.store(1, std::memory_order_release);
    // A second caller waits here until the first join is done, then finds the thread no longer
    // joinable and only reads the outcome. The worker thread must not call this, as it would join
    // itself.
    std::lock_guard lock(join_mutex);
    if (thread.joinable()) thread.join();
    const std::uint64_t code = outcome.load(std::memory_order_acquire);
    if (code == kNormal) return std::nullopt;
    RenderAheadFailure failure;
    failure.error = static_cast<RenderAheadError>(code);
    failure.reported = reported.load(kRelaxed);
    failure.requested = requested.load(kRelaxed);
    return failure;
  }
};

namespace {

class RenderAheadLoop {
 public:
  RenderAheadLoop(std::unique_ptr<RenderAheadSource> source, RenderAheadConfig config, RenderAheadRing::Producer ring,
                  std::promise<void> notice, RenderAheadWorker& worker)
      : source_(std::move(source)),
        config_(config),
        ring_(std::move(ring)),
        status_(*ring_.extension()),
        notice_(std::move(notice)),
        worker_(worker),
        left_(config.block_frames),
        right_(config.block_frames),
        records_(config.block_frames) {}

  // The loop's outcome: kNormal or an error case.
  std::uint64_t run() {
    // With the default configuration this is 256 * 4 = 1024 frames.
    const std::uint64_t ahead = saturating_mul(config_.block_frames, config_.ahead_blocks);
    std::uint64_t o = 0;
    for (;;) {
      // 1.
      if (status_.stop.load(std::memory_order_acquire) != 0) return end_quietly(kNormal);
      // 2.
      if (o == std::numeric_limits<std::uint64_t>::max()) {
        return end_quietly(static_cast<std::uint64_t>(RenderAheadError::ClockExhausted));
      }
      // 3.
      const std::uint64_t target = saturating_add(status_.consumed.load(std::memory_order_acquire), ahead);
      // Enough is rendered. The first time this happens the state becomes Prepared before the
      // notice goes out, so the starting thread sees it on waking; the notice is then reset so
      // that it is given once.
      if (o >= target) {
        if (notice_) {
          status_.worker_state.store(static_cast<std::uint8_t>(WorkerState::Prepared), std::memory_order_release);
          notice_->set_value();
          notice_.reset();
        }
        std::this_thread::sleep_for(kWorkerPause);
        continue;
      }
      // 4.
      const std::uint64_t n = std::min(config_.block_frames, target - o);
      const auto t0 = std::chrono::steady_clock::now();
      const SourceRender rendered =
          source_->render_for_source(std::span(left_).first(n), std::span(right_).first(n), n);
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
      status_.last_render_us.store(static_cast<std::uint64_t>(std::max<std::int64_t>(us.count(), 0)), kRelaxed);
      // 5.
      if (rendered.frames > n) {
        // Nothing of such a block is pushed. The relaxed stores become visible through the later
        // release store of the outcome and the join.
        worker_.reported.store(rendered.frames, kRelaxed);
        worker_.requested.store(n, kRelaxed);
        return finish(static_cast<std::uint64_t>(RenderAheadError::OverReported));
      }
      for (std::uint64_t i = 0; i < rendered.frames; ++i) records_[i] = {o + i, left_[i], right_[i]};
      // 6.
      push(rendered.frames);
      // 7.
      o += rendered.frames;
      // Counts rendered frames, including those that push() dropped as stale, and is raised only
      // after push() has returned.
      status_.produced.store(o, std::memory_order_release);
      // 8.
      if (rendered.fault || rendered.frames < n) {
        return finish(static_cast<std::uint64_t>(RenderAheadError::Refused));
      }
    }
  }

  void drop_source() { source_.reset(); }
  void drop_notice() { notice_.reset(); }

 private:
  void push(std::uint64_t count) {
    std::uint64_t next = 0;
    while (next < count && status_.stop.load(std::memory_order_acquire) == 0) {
      const std::uint64_t consumed = status_.consumed.load(std::memory_order_acquire);
      std::uint64_t stale = 0;
      // Playback may have passed these frames while the worker rendered or waited. With 500
      // consumed, a block of frames 256 to 511 loses its first 244 records and keeps 12.
      while (next < count && records_[next].frame < consumed) {
        ++next;
        ++stale;
      }
      if (stale > 0) status_.stale_frames.fetch_add(stale, kRelaxed);
      const std::uint64_t remaining = count - next;
      if (remaining == 0) break;
      // Waits until the whole remainder fits. The consumed count is read again on each pass, so
      // records that grow late during the wait are dropped rather than pushed.
      if (ring_.capacity() - ring_.size() >= remaining) {
        next += ring_.push_slice(std::span<const FrameRecord>(records_).subspan(next, remaining));
        continue;
      }
      std::this_thread::sleep_for(kWorkerPause);
    }
  }

  // Cases 5 and 6: the state first, then the notice when still held.
  std::uint64_t finish(std::uint64_t code) {
    // The notice is fulfilled even on these errors, so a source that ends during the first
    // look-ahead still yields a started handle; the error shows in its state and when it is
    // joined.
    status_.worker_state.store(static_cast<std::uint8_t>(WorkerState::EndedWithError), std::memory_order_release);
    if (notice_) {
      notice_->set_value();
      notice_.reset();
    }
    return code;
  }
  std::uint64_t end_quietly(std::uint64_t code) {
    // Dropping an unfulfilled promise makes the waiting get() throw, which tells the start that
    // nothing was prepared. After Prepared the notice is already gone and this does nothing.
    notice_.reset();
    return code;
  }

  std::unique_ptr<RenderAheadSource> source_;
  RenderAheadConfig config_;
  RenderAheadRing::Producer ring_;
  // Bound through ring_, so it must stay declared after it.
  RenderAheadStatus& status_;
  std::optional<std::promise<void>> notice_;
  RenderAheadWorker& worker_;
  std::vector<float> left_;
  std::vector<float> right_;
  std::vector<FrameRecord> records_;
};

// The shared pointer keeps the worker record alive for a detached thread after a failed start,
// which the loop's reference to it relies on.
void worker_main(std::shared_ptr<RenderAheadWorker> worker, std::unique_ptr<RenderAheadLoop> loop) {
  set_current_thread_name("audio-render-ahead");
  std::uint64_t code = kNormal;
  try {
    code = loop->run();
  } catch (...) {
    code = static_cast<std::uint64_t>(RenderAheadError::Panicked);
    log_target("tambrelo::pcm::render_ahead")
        ->error("render-ahead source panicked on thread {}", current_thread_name());
  }
  // Still held only if run() threw before the first look-ahead was full; the start then wakes with
  // a broken promise.
  loop->drop_notice();
  RenderAheadStatus& status = *worker->status;
  if (code != kNormal) {
    // Errors show before the source is destroyed, as its destructor may take a while.
    // EndedOnRequest is stored only afterwards, so whoever sees it knows the source is gone.
    status.worker_state.store(static_cast<std::uint8_t>(WorkerState::EndedWithError), std::memory_order_release);
  }
  worker->outcome.store(code, std::memory_order_release);
  loop->drop_source();
  status.worker_state.store(
      static_cast<std::uint8_t>(code == kNormal ? WorkerState::EndedOnRequest : WorkerState::EndedWithError),
      std::memory_order_release);
}

RenderAheadFailure failure_of(RenderAheadError error) {
  RenderAheadFailure failure;
  failure.error = error;
  return failure;
}

PcmError start_failure(RenderAheadFailure failure) { return PcmError::invalid_input(display(failure)); }

}  // namespace

// ---- the handle -----------------------------------------------------------------

RenderAheadHandle::RenderAheadHandle(RenderAheadRing::Consumer ring, std::optional<FrameClockPublisher> clock)
    : clock_(std::move(clock)), ring_(std::move(ring)), status_(ring_.extension()) {}

std::optional<RenderAheadFailure> RenderAheadWatch::stop_and_join() {
  // No worker also gives none, so this result alone does not prove that a worker ran and ended
  // normally.
  if (!worker_) return std::nullopt;
  return worker_->stop_and_join();
}

RenderReceipt RenderAheadWatch::receipt() const noexcept {
  const RenderAheadStatus& s = *status_;
  RenderReceipt r;
  // The counters are loaded one by one while both threads may be changing them, so they need not
  // belong to the same moment.
  r.words = {s.produced.load(kRelaxed),           s.consumed.load(kRelaxed),     s.missing_frames.load(kRelaxed),
             s.underrun_callbacks.load(kRelaxed), s.stale_frames.load(kRelaxed), s.last_render_us.load(kRelaxed)};
  r.state = s.worker_state.load(std::memory_order_acquire);
  return copy_render_receipt(r);
}

// Can block for as long as a render call in progress takes, and discards the outcome; call
// stop_and_join() first if it matters.
RenderAheadHandle::~RenderAheadHandle() { (void)stop_and_join(); }

std::optional<RenderAheadFailure> RenderAheadHandle::stop_and_join() {
  if (!worker_) return std::nullopt;
  return worker_->stop_and_join();
}

void render_ahead_read(RenderAheadHandle& h, std::span<float> left, std::span<float> right) noexcept {
  // 1., 2.
  const std::optional<ClockInstant> instant = h.pending_instant_;
  // The instant belongs to one block only; without a new one the next block is published without a
  // driver time.
  h.pending_instant_.reset();
  const std::uint64_t frames = std::min(left.size(), right.size());
  // Published before copying, with the number of the first frame this call will play.
  if (h.clock_) (void)h.clock_->publish(h.next_expected_, frames, std::chrono::steady_clock::now(), instant);
  // 3.
  std::fill(left.begin(), left.end(), 0.0f);
  // Silence first: gaps and undelivered frames need no further writes below.
  std::fill(right.begin(), right.end(), 0.0f);
  // 4.
  std::uint64_t position = 0;
  std::uint64_t delivered = 0;
  std::uint64_t stale = 0;
  // Bounds the passes in one call even if the worker refills the ring meanwhile. Frames not
  // reached by then stay silent.
  std::uint64_t budget = saturating_add(h.ring_.capacity(), frames);
  while (position < frames && budget > 0) {
    // Records left over from the previous call are used before the ring is touched again.
    if (h.cache_read_ == h.cache_fill_) {
      h.cache_read_ = 0;
      h.cache_fill_ = h.ring_.pop_slice(h.cache_, RenderAheadHandle::kCacheRecords);
      if (h.cache_fill_ == 0) break;
    }
    const FrameRecord& record = h.cache_[h.cache_read_];
    --budget;
    if (record.frame < h.next_expected_) {
      ++stale;
      ++h.cache_read_;
    } else if (record.frame == h.next_expected_) {
      left[position] = record.left;
      right[position] = record.right;
      ++position;
      ++delivered;
      ++h.next_expected_;
      ++h.cache_read_;
    } else {
      // The record is early, so it stays in the cache while silence covers the gap. Expecting
      // frame 100 and finding 110 skips 10 positions, and the next pass delivers it; if the gap
      // outlasts the buffer, it waits for a later call.
      const std::uint64_t gap = std::min(record.frame - h.next_expected_, frames - position);
      position += gap;
      h.next_expected_ += gap;
    }
  }
  // 5.
  h.next_expected_ += frames - position;
  RenderAheadStatus& status = *h.status_;
  if (delivered < frames) {
    // A callback of 256 frames that got 200 adds 56 missing frames and one underrun.
    status.missing_frames.fetch_add(frames - delivered, kRelaxed);
    status.underrun_callbacks.fetch_add(1, kRelaxed);
  }
  if (stale > 0) status.stale_frames.fetch_add(stale, kRelaxed);
  // Moves the worker's target forward and tells it which records are too late to push.
  status.consumed.store(h.next_expected_, std::memory_order_release);
}

// ---- starting ---------------------------------------------------------------------

tl::expected<std::unique_ptr<RenderAheadHandle>, PcmError> start_render_ahead(
    std::unique_ptr<RenderAheadSource> source, RenderAheadConfig config, std::optional<FrameClockPublisher> clock,
    std::optional<ClockInstant> pending_instant, RenderAheadStartOptions options) {
  // 2. The clock is taken: every failure below drops it, which closes it.
  // 3.
  if (config.block_frames < 1 || config.block_frames > 4096 || config.ahead_blocks < 2 || config.ahead_blocks > 16) {
    return tl::unexpected(start_failure(failure_of(RenderAheadError::InvalidConfig)));
  }
  // 4.
  auto status = options.status ? options.status : std::make_shared<RenderAheadStatus>();
  auto [producer, consumer] =
      RenderAheadRing::with_capacity(saturating_mul(config.block_frames, config.ahead_blocks), status);
  auto handle = std::make_unique<RenderAheadHandle>(std::move(consumer), std::move(clock));
  handle->pending_instant_ = pending_instant;
  auto worker = std::make_shared<RenderAheadWorker>();
  worker->status = status;
  std::promise<void> notice;
  std::future<void> started = notice.get_future();
  auto loop =
      std::make_unique<RenderAheadLoop>(std::move(source), config, std::move(producer), std::move(notice), *worker);
  try {
    // The thread gets its own shared pointer to the worker, while handle->worker_ stays unset
    // until success. On a failure below, the handle's destructor therefore does not join.
    worker->thread = std::thread(worker_main, worker, std::move(loop));
  } catch (const std::system_error& error) {
    return tl::unexpected(start_failure({RenderAheadError::Spawn, 0, 0, error.what()}));
  }
  // 5.
  if (started.wait_for(options.start_limit) != std::future_status::ready) {
    status->stop.store(1, std::memory_order_release);
    // Joining here would wait for a render call that may be what is taking too long.
    worker->thread.detach();  // it ends by itself once it sees the stop flag
    return tl::unexpected(start_failure(failure_of(RenderAheadError::StartTimeout)));
  }
  try {
    started.get();
  } catch (const std::future_error&) {
    // Closed without a notice.
    const auto failure = worker->stop_and_join();
    RenderAheadFailure reported = failure_of(RenderAheadError::StoppedBeforePrepared);
    if (failure && failure->error == RenderAheadError::ClockExhausted)
      reported.error = RenderAheadError::ClockExhausted;
    else if (failure)
      reported.error = RenderAheadError::Panicked;
    return tl::unexpected(start_failure(reported));
  }
  handle->worker_ = std::move(worker);
  return handle;
}

}  // namespace tambrelo
