/*
 * Stands in front of an instrument and decides whether an event that would start a voice may reach
 * it. Such an event has to pass the voice cap first and then, if there is one, the work estimate;
 * events that start nothing new go straight through.
 */
#include "tambrelo/synth/engine/budgeted_instrument.hpp"

#include "tambrelo/base/saturating.hpp"

namespace tambrelo {

bool BudgetedInstrument::admits_new_voice() noexcept {
  const std::uint64_t inner_voices = inner_.active_voice_count();
  // With a cap of 32, 30 voices elsewhere and 2 here already refuse the next one.
  if (saturating_add(other_voices_, inner_voices) >= voice_cap_) {
    saturating_increment(refused_);
    return false;
  }
  if (!estimate_) return true;
  return estimate_->admits(inner_voices, refused_, refused_for_work_);
}

void BudgetedInstrument::note_on(std::uint8_t key, float cents, float velocity) noexcept {
  // 1.-3. Nothing new would start: a release, a sounding mono voice, a restrike
  const bool passes = velocity_byte(velocity) == 0 || inner_.mono_voice_active() ||
                      (inner_.restrike_without_admission() && inner_.is_key_sounding(key));
  // 4., 5. The voice cap, then the work budget
  if (!passes && !admits_new_voice()) return;
  // 6.
  inner_.note_on(key, cents, velocity);
}

bool BudgetedInstrument::identified_event(const IdentifiedEvent& event) noexcept {
  if (event.is_start() && velocity_byte(event.start.velocity) != 0) {
    if (!inner_.accepts_identified_notes()) return false;
    // Turned down before admission, so a repeated identity does not count as a refusal.
    if (inner_.identified_key_held(event.identity())) return false;
    if (!inner_.mono_voice_active() && !admits_new_voice()) return false;
  }
  return inner_.identified_event(event);
}

}  // namespace tambrelo
