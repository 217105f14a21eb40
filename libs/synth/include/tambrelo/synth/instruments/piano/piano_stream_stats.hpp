#pragma once
// The streamed piano's shared counters: written by the decode workers and the
// voices (any thread, lock-free, saturating), read by the status display and
// the self-tests with plain atomic loads.

#include <atomic>
#include <cstdint>
#include <string_view>

namespace tambrelo {

// Why a stream failed.
enum class StreamFailure : std::uint8_t {
  None = 0,
  Open = 1,
  Probe = 2,
  Decode = 3,
  MetadataMismatch = 4,
  Packet = 5,
  Truncated = 6,
};

// "None", "Open", "Probe", "Decode", "MetadataMismatch", "Packet", "Truncated";
// a code above 6 reads "None".
std::string_view fmt_stream_failure(StreamFailure failure) noexcept;

class PianoStreamStats {
 public:
  // Output frames for which a voice found its tail ring empty or busy.
  std::uint64_t underrun_frames() const noexcept { return underrun_frames_.load(std::memory_order_relaxed); }
  // Start and stop commands that did not fit into the command ring.
  std::uint64_t dropped_starts() const noexcept { return dropped_starts_.load(std::memory_order_relaxed); }
  std::uint64_t dropped_cancels() const noexcept { return dropped_cancels_.load(std::memory_order_relaxed); }
  // Failed opens and failed decode passes.
  std::uint64_t decode_errors() const noexcept { return decode_errors_.load(std::memory_order_relaxed); }
  // Tail frames a voice discarded because they carried an older generation.
  std::uint64_t stale_frames() const noexcept { return stale_frames_.load(std::memory_order_relaxed); }
  // Packet decode attempts on a decode worker, and on any other thread (0
  // in correct operation).
  std::uint64_t worker_decode_packets() const noexcept {
    return worker_decode_packets_.load(std::memory_order_relaxed);
  }
  std::uint64_t non_worker_decode_attempts() const noexcept {
    return non_worker_decode_attempts_.load(std::memory_order_relaxed);
  }
  // Slots with an open decoder, over every worker of the bank.
  std::uint32_t active_streams() const noexcept { return active_streams_.load(std::memory_order_relaxed); }
  // The most recent failure; a stored code above 6 reads None.
  StreamFailure last_decode_error() const noexcept;

  void add_underrun_frames(std::uint64_t frames) noexcept;
  void count_dropped_start() noexcept;
  void count_dropped_cancel() noexcept;
  void count_stale_frame() noexcept;
  void count_decode_attempt(bool on_worker) noexcept;
  // Counts the failure and keeps it as the most recent.
  void record_decode_error(StreamFailure failure) noexcept;
  // Each worker adds or removes only its own share.
  void add_active_streams(std::uint32_t count) noexcept;
  void remove_active_streams(std::uint32_t count) noexcept;

 private:
  std::atomic<std::uint64_t> underrun_frames_{0};
  std::atomic<std::uint64_t> dropped_starts_{0};
  std::atomic<std::uint64_t> dropped_cancels_{0};
  std::atomic<std::uint64_t> decode_errors_{0};
  std::atomic<std::uint64_t> stale_frames_{0};
  std::atomic<std::uint64_t> worker_decode_packets_{0};
  std::atomic<std::uint64_t> non_worker_decode_attempts_{0};
  std::atomic<std::uint32_t> active_streams_{0};
  std::atomic<std::uint8_t> last_decode_error_{0};
};

}  // namespace tambrelo
