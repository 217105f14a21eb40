#pragma once
// The performance actor's view of all input sources: which source id each
// source has, the key and pedal state they share, and the last velocity of
// every sounding key. Owned by the actor thread.

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "performance/adapter/keyboard_snapshot.hpp"
#include "performance/performance_action.hpp"
#include "tambrelo/midi/input/state/input_key_state.hpp"

namespace tambrelo {

struct PerformanceAdapter {
  InputKeyState state;
  // Indexed labels ("text" U+001F "index") to their id; never shrinks.
  std::unordered_map<std::string, std::uint8_t> source_ids;
  std::uint8_t next_source_id = 2;
  // Last note-on velocity of each sounding key, 0 for silent keys.
  std::array<float, InputKeyState::kKeys> velocities{};
};

// 0 for Named, 1 for Pointer; Indexed and IndexedAlt labels get the next free
// id on first sight. Ids are never reclaimed: after 254 distinct labels the
// counter wraps to 2 and later labels share ids with earlier ones.
std::uint8_t performance_source_id(PerformanceAdapter& adapter, const PerformanceAction& action);

// Maps the action to an input event and applies it. A ReleaseSource of a label
// never seen before changes nothing and allocates no id.
NoteActionBatch action_to_input_event(PerformanceAdapter& adapter, PerformanceAction action);

// Applies an event to the key state and keeps the velocities in step.
NoteActionBatch apply_performance_action(PerformanceAdapter& adapter, const InputEvent& event) noexcept;

KeyboardSnapshot keyboard_snapshot(const PerformanceAdapter& adapter);

}  // namespace tambrelo
