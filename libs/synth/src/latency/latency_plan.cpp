#include "tambrelo/synth/latency/latency_plan.hpp"

#include <cmath>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

float plan_latency(std::span<const TrackState> tracks) noexcept {
  // 1. Valid latencies
  for (const TrackState& track : tracks) {
    const float l = track.latency;
    if (!std::isfinite(l) || l < 0.0f || l > kMaxInstrumentLatency) {
      stop_program_fmt("invalid instrument latency: {}", l);
    }
  }
  // 2. The largest
  float max = 0.0f;
  for (const TrackState& track : tracks) max = std::max(max, track.latency);
  // 3. Room for the taps when some difference is fractional
  for (const TrackState& track : tracks) {
    const float d = max - track.latency;
    if (d - std::trunc(d) != 0.0f) return max + 32.0f;
  }
  return max;
}

}  // namespace tambrelo
