#pragma once
// Small status builders for the interface's tests: the keyboard as the actor
// would publish it, from held and pedal-kept notes.

#include <cstdint>
#include <initializer_list>

#include "performance/adapter/keyboard_snapshot.hpp"

namespace tambrelo::test {

// Held notes sound at the velocity; kept notes sound on the pedal alone,
// which is then down.
inline KeyboardSnapshot keyboard_with(std::initializer_list<std::uint8_t> held,
                                      std::initializer_list<std::uint8_t> kept = {}, float velocity = 0.8f) {
  KeyboardSnapshot snapshot;
  for (std::uint8_t note : held) snapshot.keys[note - KeyboardSnapshot::kLowestNote] = {velocity, 1, KeyDrawState::Sounding};
  for (std::uint8_t note : kept) {
    snapshot.keys[note - KeyboardSnapshot::kLowestNote] = {velocity, 0, KeyDrawState::Sustained};
  }
  snapshot.pedal_down = kept.size() > 0;
  return snapshot;
}

}  // namespace tambrelo::test
