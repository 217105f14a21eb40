/*
 * Keeps the notes that are sounding or kept alive by a pedal or latch, oldest first, and picks the
 * one to play. Entries fill the front of a fixed array without gaps, and the other methods rely on
 * that order. A released note stays while the pedal is down or a latch holds it; remove_released
 * and release_latch take it out later.
 */
#include "tambrelo/synth/voice/held_note_stack.hpp"

#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

std::size_t HeldNoteStack::occupied_count() const noexcept {
  TAMBRELO_INVARIANT(count_ <= kCapacity, "index out of bounds");
  for (std::size_t i = 0; i < count_; ++i) {
    TAMBRELO_INVARIANT(slots_[i].note.tag != MonoNoteTag::Empty, "occupied");
  }
  return count_;
}

std::span<const HeldNote> HeldNoteStack::entries() const noexcept { return std::span(slots_).first(occupied_count()); }

std::span<HeldNote> HeldNoteStack::entries() noexcept { return std::span(slots_).first(occupied_count()); }

bool HeldNoteStack::contains(const NoteSelector& selector) const noexcept {
  for (const HeldNote& entry : entries()) {
    if (same_note(entry.selector, selector)) return true;
  }
  return false;
}

// Shifts later entries down by one, which keeps the order of arrival. The index must be below
// count_, since count_ drops in any case.
void HeldNoteStack::remove_at(std::size_t index) noexcept {
  for (std::size_t i = index; i + 1 < count_; ++i) slots_[i] = slots_[i + 1];
  --count_;
  slots_[count_] = HeldNote{};
}

bool HeldNoteStack::push(const MonoNote& note, const NoteSelector& selector,
                         const std::array<float, 4>& expression) noexcept {
  // The same note leaves its old place.
  const std::span<const HeldNote> now = entries();
  std::size_t identified = 0;
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (same_note(now[i].selector, selector)) {
      remove_at(i);
      break;
    }
  }
  // Counted after the old entry is gone, so a repeated note can take its own place again even in a
  // full stack.
  for (const HeldNote& entry : entries()) identified += entry.note.tag == MonoNoteTag::Identified ? 1 : 0;
  if (count_ == kCapacity) return false;
  if (note.tag == MonoNoteTag::Identified && identified >= kMaxIdentified) return false;
  slots_[count_] = HeldNote{note, selector, expression, 1, 0, 0};
  ++count_;
  return true;
}

bool HeldNoteStack::release(const NoteSelector& selector, bool pedal, std::uint8_t latch,
                            std::uint8_t latch_source) noexcept {
  const std::span<HeldNote> now = entries();
  for (std::size_t i = 0; i < now.size(); ++i) {
    HeldNote& entry = now[i];
    // push removes an earlier entry of the same note, so the first match is enough.
    if (!same_note(entry.selector, selector)) continue;
    entry.held = 0;
    entry.latched = latch;
    entry.latch_source = latch_source;
    if (!pedal && latch == 0) remove_at(i);
    return true;
  }
  return false;
}

void HeldNoteStack::remove_released() noexcept {
  // Walks from the end, because remove_at moves later entries down and a forward walk would skip
  // the one after each removal.
  for (std::size_t i = entries().size(); i-- > 0;) {
    if (slots_[i].held == 0 && slots_[i].latched == 0) remove_at(i);
  }
}

void HeldNoteStack::release_latch(std::uint8_t source, bool pedal) noexcept {
  for (std::size_t i = entries().size(); i-- > 0;) {
    HeldNote& entry = slots_[i];
    if (entry.latched == 0 || entry.latch_source != source) continue;
    entry.latched = 0;
    // A key still down keeps its entry, and so does a released one while the pedal is down.
    if (!pedal && entry.held == 0) remove_at(i);
  }
}

const HeldNote* HeldNoteStack::select(std::uint8_t priority) const noexcept {
  const std::span<const HeldNote> now = entries();
  bool any_held = false;
  for (const HeldNote& entry : now) any_held = any_held || entry.held != 0;
  const HeldNote* pick = nullptr;
  for (const HeldNote& entry : now) {
    // Pedalled or latched notes count only when no key is down.
    if (any_held && entry.held == 0) continue;
    // For keys 60, 64 and 62 in that order, priority 0 picks 62 (latest), 1 picks 64 (highest) and
    // 2 picks 60 (lowest). Equal keys go to the later entry; any other priority keeps the oldest
    // candidate. An empty stack gives null.
    if (pick == nullptr || priority == 0 || (priority == 1 && entry.note.key >= pick->note.key) ||
        (priority == 2 && entry.note.key <= pick->note.key)) {
      pick = &entry;
    }
  }
  return pick;
}

void HeldNoteStack::clear() noexcept {
  for (std::size_t i = 0; i < count_; ++i) slots_[i] = HeldNote{};
  count_ = 0;
}

}  // namespace tambrelo
