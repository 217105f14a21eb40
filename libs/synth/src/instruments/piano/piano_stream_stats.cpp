/*
 * Keeps playback and decoding counters that several threads can update without a lock. The event
 * counters go through a saturating increment, while the active-stream count moves up and down. The
 * explicit memory orders are relaxed, so a value read here says nothing about the state of the
 * other counters.
 */
#include "tambrelo/synth/instruments/piano/piano_stream_stats.hpp"

#include "tambrelo/base/saturating.hpp"

namespace tambrelo {

std::string_view fmt_stream_failure(StreamFailure failure) noexcept {
  switch (failure) {
    case StreamFailure::None: return "None";
    case StreamFailure::Open: return "Open";
    case StreamFailure::Probe: return "Probe";
    case StreamFailure::Decode: return "Decode";
    case StreamFailure::MetadataMismatch: return "MetadataMismatch";
    case StreamFailure::Packet: return "Packet";
    case StreamFailure::Truncated: return "Truncated";
  }
  return "None";
}

StreamFailure PianoStreamStats::last_decode_error() const noexcept {
  const std::uint8_t code = last_decode_error_.load(std::memory_order_relaxed);
  // A new failure with a code above 6 would read back as None until this bound is raised along
  // with the switch above.
  return code > 6 ? StreamFailure::None : static_cast<StreamFailure>(code);
}

void PianoStreamStats::add_underrun_frames(std::uint64_t frames) noexcept {
  saturating_increment_shared(underrun_frames_, frames);
}
void PianoStreamStats::count_dropped_start() noexcept { saturating_increment_shared(dropped_starts_); }
void PianoStreamStats::count_dropped_cancel() noexcept { saturating_increment_shared(dropped_cancels_); }
void PianoStreamStats::count_stale_frame() noexcept { saturating_increment_shared(stale_frames_); }

void PianoStreamStats::count_decode_attempt(bool on_worker) noexcept {
  saturating_increment_shared(on_worker ? worker_decode_packets_ : non_worker_decode_attempts_);
}

// The count and the code are two separate updates, so a reader may see the new count with the
// previous code.
void PianoStreamStats::record_decode_error(StreamFailure failure) noexcept {
  saturating_increment_shared(decode_errors_);
  last_decode_error_.store(static_cast<std::uint8_t>(failure), std::memory_order_relaxed);
}

// A plain add, because saturation would upset the balance: each amount added must later be removed
// exactly once.
void PianoStreamStats::add_active_streams(std::uint32_t count) noexcept {
  active_streams_.fetch_add(count, std::memory_order_relaxed);
}
void PianoStreamStats::remove_active_streams(std::uint32_t count) noexcept {
  active_streams_.fetch_sub(count, std::memory_order_relaxed);
}

}  // namespace tambrelo
