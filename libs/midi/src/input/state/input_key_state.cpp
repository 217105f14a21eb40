/*
 * Keeps which sources hold each key and the pedal, and turns input events into the note actions
 * the engine must see. apply picks one handler by event kind; the handlers change the holder sets
 * first, then bring the sounding and sustained flags in line. A note-off is reported only when a
 * key's last holder lets go, and a pedal action only when the pedal as a whole goes up or down. A
 * key without a holder may still sound, but only while the pedal is down, and is then marked
 * sustained.
 */
#include "tambrelo/midi/input/state/input_key_state.hpp"

#include <algorithm>
#include <cmath>

namespace tambrelo {

NoteActionBatch InputKeyState::apply(const InputEvent& event) noexcept {
  switch (event.kind) {
    case InputEventKind::NoteOn: return note_on(event.source_id, event.note, event.velocity);
    case InputEventKind::NoteOff: return note_off(event.source_id, event.note);
    case InputEventKind::Sustain: return sustain(event.source_id, event.note != 0);
    case InputEventKind::ReleaseSource: return release_source(event.source_id);
    case InputEventKind::Reset: return reset();
    case InputEventKind::Panic: return panic();
    case InputEventKind::None: break;
  }
  return {};
}

NoteActionBatch InputKeyState::note_on(std::uint8_t id, std::uint8_t key, float velocity) noexcept {
  if (key >= kKeys) {
    return {};
  }
  // Zero, negative, NaN or infinite: the gesture can only mean a release.
  if (!(std::isfinite(velocity) && velocity > 0.0f)) {
    return note_off(id, key);
  }
  // Also for a key that is already held: the re-strike reaches the engine.
  key_holders_[key].add(id);
  sounding_[key] = true;
  sustained_[key] = false;
  NoteActionBatch batch;
  batch.push({NoteActionOp::NoteOn, key, std::min(velocity, 1.0f)});
  return batch;
}

NoteActionBatch InputKeyState::note_off(std::uint8_t id, std::uint8_t key) noexcept {
  // Only a holder can release, so a second note-off, or one from another source, changes nothing.
  if (key >= kKeys || !key_holders_[key].contains(id)) {
    return {};
  }
  key_holders_[key].remove(id);
  if (key_holders_[key].any()) {
    return {};
  }
  if (pedal_down()) {
    sustained_[key] = sounding_[key];
  } else {
    sounding_[key] = false;
    sustained_[key] = false;
  }
  // Emitted under the pedal too: the engine applies the pedal itself.
  NoteActionBatch batch;
  batch.push({NoteActionOp::NoteOff, key, 0.0f});
  return batch;
}

NoteActionBatch InputKeyState::sustain(std::uint8_t id, bool down) noexcept {
  const bool was_down = pedal_down();
  if (down) {
    pedal_holders_.add(id);
  } else {
    pedal_holders_.remove(id);
  }
  const bool is_down = pedal_down();
  NoteActionBatch batch;
  if (was_down == is_down) {
    return batch;
  }
  // Pedal down needs no pass over the keys: while the pedal was up, a key nobody held was already
  // silent.
  if (!is_down) {
    settle_unheld_keys();
  }
  batch.push({NoteActionOp::Sustain, static_cast<std::uint8_t>(is_down ? 1 : 0), 0.0f});
  return batch;
}

NoteActionBatch InputKeyState::release_source(std::uint8_t id) noexcept {
  const bool was_down = pedal_down();
  NoteActionBatch batch;
  for (std::size_t key = 0; key < kKeys; ++key) {
    if (key_holders_[key].contains(id)) {
      key_holders_[key].remove(id);
      if (!key_holders_[key].any()) {
        batch.push({NoteActionOp::NoteOff, static_cast<std::uint8_t>(key), 0.0f});
      }
    }
  }
  // The pedal share goes before settling, because settling reads the pedal: once the last share is
  // gone, the keys just released fall silent instead of staying sustained.
  pedal_holders_.remove(id);
  settle_unheld_keys();
  if (was_down && !pedal_down()) {
    batch.push({NoteActionOp::Sustain, 0, 0.0f});
  }
  return batch;
}

NoteActionBatch InputKeyState::reset() noexcept {
  // Both flags are read before the state is replaced; afterwards they would be false and no action
  // would go out.
  const bool was_down = pedal_down();
  const bool any_sounding = sounding_.any();
  *this = InputKeyState{};
  NoteActionBatch batch;
  if (was_down) {
    batch.push({NoteActionOp::Sustain, 0, 0.0f});
  }
  if (any_sounding) {
    batch.push({NoteActionOp::AllNotesOff, 0, 0.0f});
  }
  return batch;
}

// One Reset action goes out even when nothing is held, unlike reset(), which may return an empty
// batch.
NoteActionBatch InputKeyState::panic() noexcept {
  *this = InputKeyState{};
  NoteActionBatch batch;
  batch.push({NoteActionOp::Reset, 0, 0.0f});
  return batch;
}

// Recomputes the flags of keys nobody holds and leaves held keys alone. It must run after the
// holder sets are final.
void InputKeyState::settle_unheld_keys() noexcept {
  const bool down = pedal_down();
  for (std::size_t key = 0; key < kKeys; ++key) {
    if (key_holders_[key].any()) {
      continue;
    }
    if (down) {
      sustained_[key] = sounding_[key];
    } else {
      sounding_[key] = false;
      sustained_[key] = false;
    }
  }
}

}  // namespace tambrelo
