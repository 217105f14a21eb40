#pragma once
// The engine's plan latency: the largest track latency, raised by 32 frames
// when some track would need a fractional delay (the taps' centre lies 31
// frames plus the fraction into their window).

#include <span>

#include "tambrelo/synth/engine/track_state.hpp"

namespace tambrelo {

// Stops the program with "invalid instrument latency: {}" for a latency that
// is not finite or lies outside 0..=65536.
float plan_latency(std::span<const TrackState> tracks) noexcept;

}  // namespace tambrelo
