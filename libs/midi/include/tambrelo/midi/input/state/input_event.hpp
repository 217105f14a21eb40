#pragma once
// One input gesture after its source has been mapped to a source id. Packs
// into one 64-bit word (kind in the lowest byte, then source id, then note,
// the velocity's bits in the upper half), so buffers of events never allocate.
//
// Source ids: 0 every named source (computer keyboard, focus releases,
// self-tests), 1 the pointer, 2..255 allocated labels and MIDI channels
// (input * 16 + channel + 2); the two share one id space.

#include <bit>
#include <cstdint>

namespace tambrelo {

enum class InputEventKind : std::uint8_t {
  NoteOn = 0,
  NoteOff = 1,
  Sustain = 2,        // note 1 pedal down, 0 pedal up
  ReleaseSource = 3,  // everything the source holds, keys and pedal
  Reset = 4,
  Panic = 5,
  None = 6,  // never applied
};

inline constexpr std::uint8_t kNamedSourceId = 0;
inline constexpr std::uint8_t kPointerSourceId = 1;

struct InputEvent {
  InputEventKind kind = InputEventKind::None;
  std::uint8_t source_id = 0;
  std::uint8_t note = 0;
  std::uint8_t reserved = 0;
  float velocity = 0.0f;  // NoteOn only

  static constexpr InputEvent of(InputEventKind kind, std::uint8_t source_id, std::uint8_t note = 0,
                                 float velocity = 0.0f) noexcept {
    return InputEvent{kind, source_id, note, 0, velocity};
  }

  constexpr std::uint64_t to_bits() const noexcept {
    return static_cast<std::uint64_t>(kind) | static_cast<std::uint64_t>(source_id) << 8 |
           static_cast<std::uint64_t>(note) << 16 |
           static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(velocity)) << 32;
  }

  static constexpr InputEvent from_bits(std::uint64_t bits) noexcept {
    return InputEvent{static_cast<InputEventKind>(bits & 0xFF), static_cast<std::uint8_t>(bits >> 8),
                      static_cast<std::uint8_t>(bits >> 16), 0,
                      std::bit_cast<float>(static_cast<std::uint32_t>(bits >> 32))};
  }
};

static_assert(sizeof(InputEvent) == 8);

}  // namespace tambrelo
