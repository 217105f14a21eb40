#include "tambrelo/synth/voice/hold_adapter.hpp"

#include <utility>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

HoldAdapter::HoldAdapter(std::unique_ptr<Instrument> inner) : inner_(std::move(inner)) {
  TAMBRELO_INVARIANT(inner_ != nullptr, "note adapter wraps an instrument");
  inner_handles_sustain_ = inner_->handles_sustain();
}

void HoldAdapter::drop_deferred() noexcept {
  pedal_ = false;
  deferred_keys_.fill(0);
  deferred_identities_.fill(std::nullopt);
}

void HoldAdapter::end_key(std::uint8_t key) noexcept {
  if (!inner_handles_sustain_ && pedal_) {
    deferred_keys_[key] = 1;
    return;
  }
  inner_->note_off(key);
}

void HoldAdapter::note_on(std::uint8_t key, float cents, float velocity) noexcept {
  const std::uint8_t k = clamp_key(key);
  if (velocity_byte(velocity) == 0) {
    end_key(k);
    return;
  }
  // A new note on a key whose note-off is waiting cancels that note-off.
  deferred_keys_[k] = 0;
  inner_->note_on(k, cents, velocity);
}

void HoldAdapter::note_off(std::uint8_t key) noexcept { end_key(clamp_key(key)); }

void HoldAdapter::set_sustain(bool down) noexcept {
  if (inner_handles_sustain_) {
    inner_->set_sustain(down);
    return;
  }
  if (down == pedal_) return;
  if (down) {
    pedal_ = true;
    inner_->set_sustain(true);
    return;
  }
  // Pedal-up: waiting keys in ascending order, then identities in entry order,
  // then the pedal itself.
  for (std::size_t key = 0; key < deferred_keys_.size(); ++key) {
    if (deferred_keys_[key] == 0) continue;
    deferred_keys_[key] = 0;
    inner_->note_off(static_cast<std::uint8_t>(key));
  }
  const auto identities = deferred_identities_;
  deferred_identities_.fill(std::nullopt);
  for (const std::optional<std::uint64_t>& identity : identities) {
    if (identity) inner_->identified_event(IdentifiedEvent::make_end(*identity));
  }
  pedal_ = false;
  inner_->set_sustain(false);
}

bool HoldAdapter::store_identity(std::uint64_t identity) noexcept {
  for (std::optional<std::uint64_t>& entry : deferred_identities_) {
    if (!entry) {
      entry = identity;
      return true;
    }
  }
  return false;
}

bool HoldAdapter::defer_identified_end(std::uint64_t identity) noexcept {
  if (!inner_->accepts_identified_notes()) return false;
  // Nothing of that note is held: the end is not passed on either.
  if (!inner_->identified_key_held(identity)) return false;
  for (const std::optional<std::uint64_t>& entry : deferred_identities_) {
    if (entry == identity) return true;
  }
  if (store_identity(identity)) return true;
  // Full: drop the ends of notes the inner instrument no longer holds.
  for (std::optional<std::uint64_t>& entry : deferred_identities_) {
    if (entry && !inner_->identified_key_held(*entry)) entry.reset();
  }
  if (store_identity(identity)) return true;
  // Every entry still held: end the note now rather than lose its end.
  return inner_->identified_event(IdentifiedEvent::make_end(identity));
}

bool HoldAdapter::end_identified(std::uint64_t identity, const IdentifiedEvent& event) noexcept {
  if (pedal_) return defer_identified_end(identity);
  return inner_->identified_event(event);
}

bool HoldAdapter::identified_event(const IdentifiedEvent& event) noexcept {
  if (inner_handles_sustain_) return inner_->identified_event(event);
  if (event.is_start()) {
    const std::uint64_t identity = event.start.identity;
    if (velocity_byte(event.start.velocity) == 0) {
      return end_identified(identity, IdentifiedEvent::make_end(identity));
    }
    if (!inner_->identified_event(event)) return false;
    // A new start of an identity cancels its waiting end.
    for (std::optional<std::uint64_t>& entry : deferred_identities_) {
      if (entry == identity) entry.reset();
    }
    return true;
  }
  if (event.kind == IdentifiedEvent::Kind::End) return end_identified(event.note_identity, event);
  return inner_->identified_event(event);
}

void HoldAdapter::all_notes_off() noexcept {
  drop_deferred();
  inner_->all_notes_off();
}

void HoldAdapter::all_sound_off() noexcept {
  drop_deferred();
  inner_->all_sound_off();
}

void HoldAdapter::reset() noexcept {
  drop_deferred();
  inner_->reset();
}

}  // namespace tambrelo
