#pragma once
// The state of a running device stream as the interface shows it: one status
// byte, written by the stream's error path and read by the actor, and the
// count of the device's underruns.
//
//   0 no problem, 1 device gone, 2 backend error, 3 no playback clock,
//   4 no problem, above 4 unknown.
//
// Nothing in the program sets a status text, so the cell carries none.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "tambrelo/base/saturating.hpp"

namespace tambrelo {

// What the audio-output library reports about a running stream.
enum class StreamErrorKind : std::uint8_t {
  DeviceNotAvailable,  // the device has gone away
  BackendSpecific,     // any other backend error
};

class StreamStatusCell {
 public:
  std::uint8_t code() const noexcept { return code_.load(std::memory_order_acquire); }
  // any thread, the stream's callback thread included: one atomic store.
  void set_code(std::uint8_t code) noexcept { code_.store(code, std::memory_order_release); }

  // Callbacks in which the device reported that it ran out of samples. Not a
  // fault: the stream plays on. The host's callback thread counts.
  std::uint64_t device_underruns() const noexcept { return underruns_.load(std::memory_order_relaxed); }
  void count_device_underrun() noexcept { saturating_increment(underruns_); }

 private:
  std::atomic<std::uint8_t> code_{0};
  std::atomic<std::uint64_t> underruns_{0};
};

// The text the interface shows for a status code, or none.
std::optional<std::string> stream_status_message(std::uint8_t code);

// The stream error path's update: device gone sets 1, anything else 2. Never
// blocks and keeps nothing of the error's description.
void record_stream_error(StreamStatusCell& cell, StreamErrorKind kind) noexcept;

// The cell's text: always none, since no text is ever stored.
std::optional<std::string> read_stream_status_text(const StreamStatusCell& cell);

}  // namespace tambrelo
