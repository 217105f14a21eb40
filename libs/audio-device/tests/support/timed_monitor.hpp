#pragma once
// Records a sink's monitor (mono f32 at 48 kHz) with the sound server's own
// client library, at a small fragment size, and dates every sample: the
// steady-clock instant it entered the monitor, which for a null sink is the
// instant the sink took it from its streams.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace tambrelo::test {

class TimedMonitor {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  TimedMonitor();
  ~TimedMonitor();
  TimedMonitor(const TimedMonitor&) = delete;
  TimedMonitor& operator=(const TimedMonitor&) = delete;

  // Starts recording the source of that name ("ci.monitor"); false on failure.
  bool open(const std::string& source);
  // When the first sample above `level` (absolute) after `after` entered the
  // monitor, or none yet.
  std::optional<Instant> first_sound_after(Instant after, float level) const;
  // The source's latency as the server last reported it.
  std::chrono::microseconds source_latency() const;
  // A sink's own latency as the server reports it now, or none.
  std::optional<std::chrono::microseconds> sink_latency(const std::string& sink) const;

  static constexpr unsigned int kSampleRate = 48000;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tambrelo::test
