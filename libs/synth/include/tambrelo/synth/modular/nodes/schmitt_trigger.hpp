#pragma once
// The edge detector of every clock, trigger and reset input of the clocked
// control nodes: one latch byte per input, high at threshold + width / 2 or
// more, low again below threshold - width / 2. An unconnected or non-finite
// input clears the latch and gives no edge. Audio thread.

#include <cmath>
#include <cstdint>

namespace tambrelo {

struct SchmittEdge {
  bool rising = false;
  bool falling = false;
  bool high = false;   // the latch after the update
  bool valid = false;  // connected and finite
};

// Thresholds in the input's width, so binary64 clocks compare in binary64.
template <class T>
inline SchmittEdge schmitt_trigger(std::uint8_t& latch, T input, bool connected, float threshold,
                                   float width) noexcept {
  if (!connected || !std::isfinite(input)) {
    latch = 0;
    return {};
  }
  const T half = static_cast<T>(width) / T(2);
  SchmittEdge edge;
  edge.valid = true;
  if (latch == 0) {
    if (input >= static_cast<T>(threshold) + half) {
      latch = 1;
      edge.rising = true;
    }
  } else if (input < static_cast<T>(threshold) - half) {
    latch = 0;
    edge.falling = true;
  }
  edge.high = latch != 0;
  return edge;
}

// Resets with a fixed threshold of 0.5 and no width.
template <class T>
inline SchmittEdge reset_trigger(std::uint8_t& latch, T input, bool connected) noexcept {
  return schmitt_trigger(latch, input, connected, 0.5f, 0.0f);
}

}  // namespace tambrelo
