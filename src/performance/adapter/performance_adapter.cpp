/*
 * Turns actions from named, pointer and indexed sources into input events, applies them to one
 * shared key state and builds the drawing snapshot from the result. An action first gets a numeric
 * source id, then becomes an event, and the batch that the key state returns drives the velocity
 * table. The snapshot joins that table with the key state, so events have to go through
 * apply_performance_action: applied straight to the state, they would leave old velocities behind.
 */
#include "performance/adapter/performance_adapter.hpp"

#include <optional>

#include <fmt/format.h>

namespace tambrelo {
namespace {

// The separator keeps label and index apart: "a1" with index 2 and "a" with index 12 would
// otherwise both become "a12" and share an id.
std::string indexed_key(const PerformanceAction& action) {
  return fmt::format("{}\x1f{}", action.label, action.source_index);
}

// A lookup that registers nothing, so the caller can tell a label without an id from a known one.
// Named and Pointer have fixed ids and do not reach the map.
std::optional<std::uint8_t> known_source_id(const PerformanceAdapter& adapter, const PerformanceAction& action) {
  switch (action.source) {
    case PerformanceSource::Named: return kNamedSourceId;
    case PerformanceSource::Pointer: return kPointerSourceId;
    case PerformanceSource::Indexed:
    case PerformanceSource::IndexedAlt: break;
  }
  const auto found = adapter.source_ids.find(indexed_key(action));
  if (found == adapter.source_ids.end()) {
    return std::nullopt;
  }
  return found->second;
}

InputEventKind event_kind(PerformanceActionKind kind) noexcept {
  switch (kind) {
    case PerformanceActionKind::NoteOn: return InputEventKind::NoteOn;
    case PerformanceActionKind::NoteOff: return InputEventKind::NoteOff;
    case PerformanceActionKind::Sustain: return InputEventKind::Sustain;
    case PerformanceActionKind::ReleaseSource: return InputEventKind::ReleaseSource;
    case PerformanceActionKind::Reset: return InputEventKind::Reset;
    case PerformanceActionKind::Panic: return InputEventKind::Panic;
  }
  return InputEventKind::None;  // a value outside the six, never applied
}

}  // namespace

std::uint8_t performance_source_id(PerformanceAdapter& adapter, const PerformanceAction& action) {
  if (const auto id = known_source_id(adapter, action)) {
    return *id;
  }
  const std::uint8_t id = adapter.next_source_id;
  adapter.source_ids.emplace(indexed_key(action), id);
  // The wrap skips 0 and 1, which belong to Named and Pointer; a plain increment of 255 in a byte
  // would give 0.
  adapter.next_source_id = id == 255 ? 2 : static_cast<std::uint8_t>(id + 1);
  return id;
}

NoteActionBatch action_to_input_event(PerformanceAdapter& adapter, PerformanceAction action) {
  InputEvent event;
  switch (action.kind) {
    case PerformanceActionKind::NoteOn:
    case PerformanceActionKind::NoteOff:
    case PerformanceActionKind::Sustain:
      // A Sustain action carries its pedal value in the note field: the computer keyboard puts 1
      // there for down and 0 for up. Velocity is passed on for a note-on only.
      event = InputEvent::of(event_kind(action.kind), performance_source_id(adapter, action), action.note,
                             action.kind == PerformanceActionKind::NoteOn ? action.velocity : 0.0f);
      break;
    case PerformanceActionKind::ReleaseSource: {
      const auto id = known_source_id(adapter, action);
      if (!id) {
        return {};
      }
      event = InputEvent::of(InputEventKind::ReleaseSource, *id);
      break;
    }
    case PerformanceActionKind::Reset:
    // The fixed 0 means that the action's label is neither looked up nor registered.
    case PerformanceActionKind::Panic: event = InputEvent::of(event_kind(action.kind), 0); break;
    default: return {};
  }
  return apply_performance_action(adapter, event);
}

NoteActionBatch apply_performance_action(PerformanceAdapter& adapter, const InputEvent& event) noexcept {
  // The state changes first, so the sounding() test below already answers for the time after the
  // event.
  NoteActionBatch batch = adapter.state.apply(event);
  for (const NoteAction& entry : batch.entries()) {
    switch (entry.op) {
      case NoteActionOp::NoteOn: adapter.velocities[entry.key] = entry.velocity; break;
      case NoteActionOp::NoteOff:
        // A key kept by the pedal keeps its velocity.
        if (!adapter.state.sounding(entry.key)) {
          adapter.velocities[entry.key] = 0.0f;
        }
        break;
      case NoteActionOp::AllNotesOff:
      case NoteActionOp::Reset: adapter.velocities.fill(0.0f); break;
      case NoteActionOp::Sustain:
      case NoteActionOp::Unset: break;
    }
  }
  return batch;
}

KeyboardSnapshot keyboard_snapshot(const PerformanceAdapter& adapter) {
  KeyboardSnapshot snapshot;
  for (std::uint8_t note = KeyboardSnapshot::kLowestNote; note <= KeyboardSnapshot::kHighestNote; ++note) {
    // A silent key keeps the defaults of KeyboardKey: velocity 0, not held, Silent. Notes outside
    // 21..108 are left out even if they sound.
    if (!adapter.state.sounding(note)) {
      continue;
    }
    KeyboardKey& key = snapshot.keys[note - KeyboardSnapshot::kLowestNote];
    key.velocity = adapter.velocities[note];
    key.held = adapter.state.held(note) ? 1 : 0;
    key.state = adapter.state.sustained(note) ? KeyDrawState::Sustained : KeyDrawState::Sounding;
  }
  snapshot.pedal_down = adapter.state.pedal_down();
  return snapshot;
}

std::size_t KeyboardSnapshot::sounding_count() const noexcept {
  std::size_t count = 0;
  for (const KeyboardKey& key : keys) {
    if (key.state != KeyDrawState::Silent) {
      ++count;
    }
  }
  return count;
}

}  // namespace tambrelo
