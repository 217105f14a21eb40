#pragma once
// A track's alignment to the plan latency: the delay line that makes up the
// difference and the storage reservation that pays for its ring.

#include <memory>
#include <optional>

#include <tl/expected.hpp>

#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/synth/latency/latency_delay.hpp"

namespace tambrelo {

inline constexpr float kMaxInstrumentLatency = 65536.0f;

struct TrackAlignment {
  std::optional<LatencyDelay> latency_line;
  float latency = 0.0f;  // the track's own latency
  float delay = 0.0f;    // plan latency minus latency
  std::optional<SynthesisReservation> reservation;

  TrackAlignment() = default;
  // Without a pool; stops the program on input try_new refuses.
  TrackAlignment(float latency, float plan_latency);
  // The ring is freed before the reservation that pays for it is released,
  // so the pool never counts less than is allocated. Assignment replaces the
  // line first, then the reservation, which keeps the same order.
  TrackAlignment(TrackAlignment&&) noexcept = default;
  TrackAlignment& operator=(TrackAlignment&&) noexcept = default;
  ~TrackAlignment() { latency_line.reset(); }

  // Layout(InvalidShape) for invalid latencies or a fractional delay too short
  // for the taps, Layout(CapacityOverflow) for rings beyond 60 bits, or the
  // pool's refusal of the ring's storage.
  static tl::expected<TrackAlignment, ReservationError> try_new(float latency, float plan_latency,
                                                                const std::shared_ptr<ResourcePool>& pool);

  LatencyDelay* line() noexcept { return latency_line ? &*latency_line : nullptr; }
};

}  // namespace tambrelo
