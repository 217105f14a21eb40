#pragma once
// One musical gesture from the interface to the performance actor, moved by
// value through the action channel. Flat layout: the source's form and index
// sit beside the kind, its text last.

#include <cstdint>
#include <string>

namespace tambrelo {

// Exactly the six gestures; the input event's kinds add a seventh, "none",
// which no action is.
enum class PerformanceActionKind : std::uint8_t {
  NoteOn = 0,
  NoteOff = 1,
  Sustain = 2,        // note 1 pedal down, 0 pedal up
  ReleaseSource = 3,  // everything the source holds, keys and pedal
  Reset = 4,
  Panic = 5,
};

// Who produced a gesture; decides its source id. Named: every label is source
// 0. Indexed and IndexedAlt: a label and an index, one id per distinct pair,
// both forms in one key space. Pointer: the on-screen keyboard, source 1.
enum class PerformanceSource : std::uint8_t {
  Named = 0,
  Indexed = 1,
  IndexedAlt = 2,
  Pointer = 3,
};

struct PerformanceAction {
  PerformanceActionKind kind = PerformanceActionKind::NoteOn;
  std::uint8_t note = 0;  // MIDI note; for Sustain 1 down, 0 up
  PerformanceSource source = PerformanceSource::Named;
  std::uint8_t source_index = 0;  // Indexed, IndexedAlt
  float velocity = 0.0f;          // NoteOn, 0..1 as the producer gives it
  std::string label;              // Named, Indexed, IndexedAlt

  static PerformanceAction named(PerformanceActionKind kind, std::uint8_t note, float velocity, std::string label) {
    return {kind, note, PerformanceSource::Named, 0, velocity, std::move(label)};
  }
  static PerformanceAction pointer(PerformanceActionKind kind, std::uint8_t note, float velocity) {
    return {kind, note, PerformanceSource::Pointer, 0, velocity, {}};
  }
  static PerformanceAction indexed(PerformanceActionKind kind, std::uint8_t note, float velocity, std::string label,
                                   std::uint8_t index, bool alternate = false) {
    return {kind,  note,     alternate ? PerformanceSource::IndexedAlt : PerformanceSource::Indexed,
            index, velocity, std::move(label)};
  }
};

static_assert(sizeof(PerformanceAction) == 40);

}  // namespace tambrelo
