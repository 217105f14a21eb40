#pragma once
// The notes a mono voice keeps: those held, kept by the pedal or kept by a
// latch, oldest first, in a fixed array of 192 slots (at most 64 of them
// identified notes). Which of them sounds is chosen by the note priority.
// Every operation is one walk over the occupied slots; nothing allocates.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tambrelo {

// Which note: a key, a note identity, or none.
struct NoteSelector {
  enum class Kind : std::uint8_t { Key = 0, Identity = 1, None = 2 };
  Kind kind = Kind::None;
  std::uint8_t key = 0;        // Key
  std::uint64_t identity = 0;  // Identity

  static constexpr NoteSelector of_key(std::uint8_t k) noexcept { return {Kind::Key, k, 0}; }
  static constexpr NoteSelector of_identity(std::uint64_t id) noexcept { return {Kind::Identity, 0, id}; }
  static constexpr NoteSelector none() noexcept { return {}; }
};

// Both keys with the same key, or both identities with the same identity; none
// names no note, not even none.
constexpr bool same_note(const NoteSelector& a, const NoteSelector& b) noexcept {
  if (a.kind != b.kind) return false;
  if (a.kind == NoteSelector::Kind::Key) return a.key == b.key;
  return a.kind == NoteSelector::Kind::Identity && a.identity == b.identity;
}

enum class MonoNoteTag : std::uint32_t { Key = 0, Identified = 1, Empty = 2 };

// What a start needs.
struct MonoNote {
  MonoNoteTag tag = MonoNoteTag::Empty;
  std::array<float, 4> base_expression{};  // identified notes; zero for key notes
  float cents = 0.0f;
  float velocity = 0.0f;
  std::uint8_t key = 0;
};

struct HeldNote {
  MonoNote note;
  NoteSelector selector;
  std::array<float, 4> expression{};  // the note's per-note expression
  std::uint8_t held = 0;              // the key (or identity) is down
  std::uint8_t latched = 0;           // a latch keeps it after its release
  std::uint8_t latch_source = 0;
};

class HeldNoteStack {
 public:
  static constexpr std::size_t kCapacity = 192;
  static constexpr std::size_t kMaxIdentified = 64;

  // An earlier entry of the same note leaves first. False, storing nothing,
  // when the stack is full or an identified note finds 64 identified entries.
  bool push(const MonoNote& note, const NoteSelector& selector, const std::array<float, 4>& expression) noexcept;
  // The first entry of the note is no longer held (latched as asked); it leaves
  // unless the pedal or the latch keeps it. False when no entry has the note.
  bool release(const NoteSelector& selector, bool pedal, std::uint8_t latch, std::uint8_t latch_source) noexcept;
  // Every entry neither held nor latched leaves; the rest keep their order.
  void remove_released() noexcept;
  // The source's latches end; with the pedal up their entries that are not
  // held leave.
  void release_latch(std::uint8_t source, bool pedal) noexcept;
  // Among the held entries (or all when none is held), oldest first: priority
  // 0 the last played, 1 the highest key, 2 the lowest key, ties going to the
  // later entry. Null when the stack is empty.
  const HeldNote* select(std::uint8_t priority) const noexcept;
  void clear() noexcept;

  std::size_t size() const noexcept { return count_; }
  // The occupied entries, oldest first (a stop if one is empty).
  std::span<const HeldNote> entries() const noexcept;
  std::span<HeldNote> entries() noexcept;
  // Whether an occupied entry carries the note.
  bool contains(const NoteSelector& selector) const noexcept;

 private:
  void remove_at(std::size_t index) noexcept;
  std::size_t occupied_count() const noexcept;

  std::array<HeldNote, kCapacity> slots_{};
  std::size_t count_ = 0;
};

}  // namespace tambrelo
