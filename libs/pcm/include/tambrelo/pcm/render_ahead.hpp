#pragma once
// Rendering ahead of the device: a worker thread "audio-render-ahead" renders
// a fixed number of blocks ahead of playback into a ring of frame records with
// absolute frame numbers; the device callback only copies frames out and
// fills gaps with silence, never waiting.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include <tl/expected.hpp>

#include "tambrelo/pcm/frame_clock.hpp"
#include "tambrelo/pcm/pcm_error.hpp"
#include "tambrelo/realtime/spsc_ring.hpp"

namespace tambrelo {

struct RenderAheadConfig {
  std::uint64_t block_frames = 256;  // 1..=4096
  std::uint64_t ahead_blocks = 4;    // 2..=16
};

enum class RenderAheadError : std::uint64_t {
  InvalidConfig = 0,
  Spawn = 1,
  StartTimeout = 2,
  StoppedBeforePrepared = 3,
  Panicked = 4,
  Refused = 5,
  OverReported = 6,
  ClockExhausted = 7,
};

// The error with what its text names: the reported and requested frames of
// case 6, the operating-system error of case 1.
struct RenderAheadFailure {
  RenderAheadError error = RenderAheadError::Panicked;
  std::uint64_t reported = 0;
  std::uint64_t requested = 0;
  std::string os_error;
  friend bool operator==(const RenderAheadFailure&, const RenderAheadFailure&) = default;
};
std::string display(const RenderAheadFailure& failure);

struct FrameRecord {
  std::uint64_t frame = 0;
  float left = 0.0f;
  float right = 0.0f;
};
static_assert(sizeof(FrameRecord) == 16);

enum class WorkerState : std::uint8_t { Starting = 0, Prepared = 1, EndedOnRequest = 2, EndedWithError = 3 };

// The ring's extension, shared with any watcher.
struct RenderAheadStatus {
  std::atomic<std::uint64_t> produced{0};
  std::atomic<std::uint64_t> consumed{0};
  std::atomic<std::uint64_t> missing_frames{0};
  std::atomic<std::uint64_t> underrun_callbacks{0};
  std::atomic<std::uint64_t> stale_frames{0};
  std::atomic<std::uint64_t> last_render_us{0};
  std::atomic<std::uint8_t> worker_state{0};
  std::atomic<std::uint8_t> stop{0};

  WorkerState state() const noexcept { return static_cast<WorkerState>(worker_state.load(std::memory_order_acquire)); }
};

using RenderAheadRing = SpscRing<FrameRecord, std::shared_ptr<RenderAheadStatus>>;

// What the worker renders through; the engine's renderer implements it. It
// may throw: the worker ends with "render-ahead source panicked".
struct SourceRender {
  std::uint64_t frames = 0;
  bool fault = false;
};
class RenderAheadSource {
 public:
  virtual ~RenderAheadSource() = default;
  virtual SourceRender render_for_source(std::span<float> left, std::span<float> right, std::uint64_t frames) = 0;
};

struct RenderAheadStartOptions {
  // How long the start waits for the first full look-ahead.
  std::chrono::milliseconds start_limit{5000};
  // The ring's status record, when the caller wants to hold it before the
  // worker runs; a new one otherwise.
  std::shared_ptr<RenderAheadStatus> status;
};

// The worker thread and its outcome; joined only by owner threads.
class RenderAheadWorker;

// The engine's 56-byte source status record: six words and a state byte.
struct RenderReceipt {
  std::array<std::uint64_t, 6> words{};
  std::uint8_t state = 0;
  friend bool operator==(const RenderReceipt&, const RenderReceipt&) = default;
};
// A copy with the state clamped to at most 3.
RenderReceipt copy_render_receipt(const RenderReceipt& receipt) noexcept;

// The owning side's view of a running worker: its status and its stop. Both
// the watch and the handle may stop and join; the later call only reads the
// outcome.
class RenderAheadWatch {
 public:
  RenderAheadWatch() = default;
  RenderAheadWatch(std::shared_ptr<RenderAheadWorker> worker, std::shared_ptr<RenderAheadStatus> status)
      : worker_(std::move(worker)), status_(std::move(status)) {}
  explicit operator bool() const noexcept { return status_ != nullptr; }
  std::optional<RenderAheadFailure> stop_and_join();
  WorkerState state() const noexcept { return status_->state(); }
  // Produced, consumed, missing, underruns, stale, last render time; state.
  RenderReceipt receipt() const noexcept;

 private:
  std::shared_ptr<RenderAheadWorker> worker_;
  std::shared_ptr<RenderAheadStatus> status_;
};

class RenderAheadHandle {
 public:
  static constexpr std::size_t kCacheRecords = 256;

  // A reader over a ring with no worker behind it (the worker's producer side
  // is someone else's).
  RenderAheadHandle(RenderAheadRing::Consumer ring, std::optional<FrameClockPublisher> clock = std::nullopt);
  RenderAheadHandle(const RenderAheadHandle&) = delete;
  RenderAheadHandle& operator=(const RenderAheadHandle&) = delete;
  // Stops and joins the worker: drop it on an owner thread, never the audio thread.
  ~RenderAheadHandle();

  // Sets the stop flag and waits for the worker; none for a normal end.
  std::optional<RenderAheadFailure> stop_and_join();

  // audio thread: the next block's driver playback instant.
  void set_playback_instant(std::optional<ClockInstant> instant) noexcept { pending_instant_ = instant; }
  const std::shared_ptr<RenderAheadStatus>& status() const noexcept { return status_; }
  RenderAheadWatch watch() const { return RenderAheadWatch(worker_, status_); }
  std::uint64_t next_expected() const noexcept { return next_expected_; }
  FrameClockPublisher* frame_clock() noexcept { return clock_ ? &*clock_ : nullptr; }

 private:
  friend void render_ahead_read(RenderAheadHandle& handle, std::span<float> left, std::span<float> right) noexcept;
  friend tl::expected<std::unique_ptr<RenderAheadHandle>, PcmError> start_render_ahead(
      std::unique_ptr<RenderAheadSource>, RenderAheadConfig, std::optional<FrameClockPublisher>,
      std::optional<ClockInstant>, RenderAheadStartOptions);

  std::optional<FrameClockPublisher> clock_;
  std::optional<ClockInstant> pending_instant_;
  RenderAheadRing::Consumer ring_;
  std::shared_ptr<RenderAheadStatus> status_;
  std::array<FrameRecord, kCacheRecords> cache_{};
  std::uint64_t cache_read_ = 0;
  std::uint64_t cache_fill_ = 0;
  std::uint64_t next_expected_ = 0;
  std::shared_ptr<RenderAheadWorker> worker_;
};

// audio thread: always fills both buffers; frames the worker has not
// delivered are silence and counted.
void render_ahead_read(RenderAheadHandle& handle, std::span<float> left, std::span<float> right) noexcept;

// Starts the worker and waits for its first look-ahead. The frame clock and
// the pending playback instant move to the handle; on every failure the clock
// is closed and the failure comes back as InvalidInput with its text.
tl::expected<std::unique_ptr<RenderAheadHandle>, PcmError> start_render_ahead(
    std::unique_ptr<RenderAheadSource> source, RenderAheadConfig config, std::optional<FrameClockPublisher> clock,
    std::optional<ClockInstant> pending_instant, RenderAheadStartOptions options = {});

}  // namespace tambrelo
