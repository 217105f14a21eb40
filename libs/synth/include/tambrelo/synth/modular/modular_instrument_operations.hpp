/*
 * Turns note, pedal, probe and transport calls into work on a voice bank that is either mono or
 * polyphonic; note and pedal calls ask bank_.is_mono() and hand over to the matching side.
 * Rendering takes the staged or the plain path according to requires_staging_. Both move
 * transport_ on by the frames rendered, so the position carries from block to block until
 * sync_transport or reset replaces it. Probes read one voice's values together with the
 * instrument's base_ and effective_ rows.
 */
#pragma once
// The modular instrument's notes, identified notes, rendering, transport and
// reset; included by modular_instrument.hpp only. Audio thread: nothing here
// locks or allocates.

#include "tambrelo/synth/modular/control_event_rules.hpp"
#include "tambrelo/synth/modular/modular_instrument.hpp"

namespace tambrelo {

// A probe slot's node (by binary search) and column: a column index below the
// node's parameter count, or a name code resolved as a control event's.
inline std::optional<ParameterLocation> resolve_probe_slot(const ModularProgram& program,
                                                           const ParameterAddress& slot) noexcept {
  if (slot.kind == ParameterAddress::Kind::Code) {
    return resolve_parameter_reference(program,
                                       ParameterReference::of(slot.node, static_cast<std::uint16_t>(slot.index)));
  }
  const ProgramNode* node = program.find(slot.node);
  // The bound is strict: a node with 3 values accepts columns 0 to 2. An unknown node or a larger
  // column gives no location, which the probe reports as an unresolved slot.
  if (node == nullptr || slot.index >= node->values.size()) return std::nullopt;
  // The nodes are contiguous, so the pointer's distance from the start is the row that base_,
  // effective_ and the voice are indexed with.
  return ParameterLocation{static_cast<std::size_t>(node - program.nodes.data()), slot.index};
}

// Passes on the reservation's error; on success the reserved value is dropped, so the answer is
// true or an error, never false.
template <ModularVoiceRuntime R>
tl::expected<bool, AdmissionError> ModularInstrument<R>::check_layout_retention() noexcept {
  const auto reserved = reserve_staged_storage();
  if (!reserved) return tl::unexpected(reserved.error());
  return true;
}

// Probes into a wide local and narrows it only on success, so a refusal leaves the caller's answer
// as it was.
template <ModularVoiceRuntime R>
tl::expected<void, ProbeRefusal> ModularInstrument<R>::probe_parameter(const ParameterQuery& query,
                                                                       CompactParameterAnswer& answer) const noexcept {
  ParameterAnswer wide;
  const auto probed = probe_parameter_wide(query, wide);
  if (!probed) return probed;
  answer = CompactParameterAnswer::narrowed(wide);
  return {};
}

// Addresses are resolved before the note is looked up, so a query with both a bad slot and a
// missing note reports the bad slot. The result is gathered in a local and copied out last: a
// refusal at any slot writes nothing to answer.
template <ModularVoiceRuntime R>
tl::expected<void, ProbeRefusal> ModularInstrument<R>::probe_parameter_wide(const ParameterQuery& query,
                                                                            ParameterAnswer& answer) const noexcept {
  namespace refusal = probe_refusal;
  // The slots: each empty, or resolved to a node row and a column
  std::array<std::optional<ParameterLocation>, kProbeSlots> targets{};
  bool any = false;
  for (std::size_t i = 0; i < kProbeSlots; ++i) {
    const ParameterAddress& slot = query.slots[i];
    if (slot.kind == ParameterAddress::Kind::Empty) continue;
    any = true;
    targets[i] = resolve_probe_slot(*patch_, slot);
    if (!targets[i]) return tl::unexpected(refusal::unresolved(i));
  }
  if (!any) return tl::unexpected(refusal::kNoAddress);
  // The note and its voice; the lookup changes nothing.
  const auto found = const_cast<Bank&>(bank_).current_note(query.note);
  if (!found) return tl::unexpected(refusal::kNoNote);
  const Voice& voice = *found->voice;
  if (!voice.rendered_since_start()) return tl::unexpected(refusal::kNotRendered);
  ParameterAnswer result;
  result.note = {found->identified, static_cast<std::uint8_t>(found->released != 0 ? 0 : 1), found->word};
  result.note_counter = voice.note_counter();
  // Capped at 2 to agree with oversampling_factor(), where an index of 3 also means 4 internal
  // samples.
  result.rate_class = static_cast<std::uint8_t>(std::min<std::uint8_t>(patch_->oversampling_index, 2));
  for (std::size_t i = 0; i < kProbeSlots; ++i) {
    if (!targets[i]) continue;
    const auto [row, column] = *targets[i];
    const std::optional<double> modulated = voice.probe_value(row, column);
    if (!modulated) return tl::unexpected(refusal::kNotObservable);
    result.slots[i] = {1, voice.smoothed_value(row, column), *modulated, checked_at(base_, row).at(column),
                       checked_at(effective_, row).at(column)};
  }
  answer = result;
  return {};
}

// The zero test uses the velocity byte, not the float, and comes before the mapping test: a start
// whose byte is 0 acts as a note-off even on a key that key_mapped refuses.
template <ModularVoiceRuntime R>
void ModularInstrument<R>::note_on(std::uint8_t key, float cents, float velocity) noexcept {
  const std::uint8_t k = clamp_key(key);
  if (velocity_byte(velocity) == 0) {
    note_off(k);
    return;
  }
  if (!key_mapped(k)) return;
  if (bank_.is_mono()) {
    bank_.mono().note_on(k, cents, velocity);
  } else {
    bank_.poly().note_on(k, cents, velocity);
  }
}

template <ModularVoiceRuntime R>
void ModularInstrument<R>::set_sustain(bool down) noexcept {
  if (bank_.is_mono()) {
    bank_.mono().set_sustain(down ? 1 : 0);
  } else {
    bank_.poly().set_sustain(down);
  }
}

// Returns what the bank reports, or false for a start on an unmapped key.
template <ModularVoiceRuntime R>
bool ModularInstrument<R>::identified_event(const IdentifiedEvent& event) noexcept {
  using Kind = IdentifiedEvent::Kind;
  const bool mono = bank_.is_mono();
  const std::uint64_t identity = event.identity();
  switch (event.kind) {
    case Kind::Start:
    case Kind::StartWithExpression: {
      const NoteStart& start = event.start;
      // A start with velocity byte 0 skips the mapping test and still reaches the bank, as a zero
      // velocity does in note_on.
      if (velocity_byte(start.velocity) != 0 && !key_mapped(start.key)) return false;
      const bool with_expression = event.kind == Kind::StartWithExpression;
      // The mono side has one entry point for both kinds, so a plain start passes four zeros as
      // its expression.
      if (mono) return bank_.mono().start_identified(start, with_expression ? event.values : std::array<float, 4>{});
      if (with_expression) return bank_.poly().start_identified_with_expression(start, event.values);
      return bank_.poly().start_identified(start);
    }
    case Kind::End:
    case Kind::EndWithLatch: {
      // A plain End carries no latch, so both latch fields of the event are ignored and passed as
      // 0.
      const std::uint8_t latch = event.kind == Kind::EndWithLatch ? event.latch_flag : 0;
      const std::uint8_t source = event.kind == Kind::EndWithLatch ? event.latch_source : 0;
      if (mono) return bank_.mono().note_off(NoteSelector::of_identity(identity), latch, source);
      return bank_.poly().release_identified(identity, latch != 0, source);
    }
    case Kind::BaseExpression:
      if (mono) return bank_.mono().set_identified_base(identity, event.values);
      return bank_.poly().set_identified_base(identity, event.values);
    case Kind::NoteExpression:
      if (mono) return bank_.mono().set_identified_expression(identity, event.values);
      return bank_.poly().set_identified_expression(identity, event.values);
    case Kind::LatchRelease: bank_.release_latch(event.latch_source); return true;
  }
  return false;
}

// Drops the held notes first, then fades the voices still sounding instead of resetting them, so
// they go on rendering through the fade.
template <ModularVoiceRuntime R>
void ModularInstrument<R>::all_sound_off() noexcept {
  if (bank_.is_mono()) {
    bank_.mono().clear_notes(false);
  } else {
    bank_.poly().clear_holds();
  }
  bank_.for_each_voice([](Voice& voice) {
    if (voice.sounds()) voice.start_fading();
  });
}

template <ModularVoiceRuntime R>
void ModularInstrument<R>::render(std::span<float> left, std::span<float> right) noexcept {
  // The staged result can be dropped here because render_staged_block also keeps it in last_block.
  // After a fault the rest of the block receives no voice output.
  if (requires_staging_) {
    (void)render_staged_block(left, right);
    return;
  }
  render_voices(left, right);
}

template <ModularVoiceRuntime R>
void ModularInstrument<R>::render_voices(std::span<float> left, std::span<float> right) noexcept {
  const std::size_t n = std::min(left.size(), right.size());
  // Timed patches need the position before any voice runs; transport_ moves on only after the
  // loop, so every voice sees the block's start.
  if (timed_ != 0) bank_.apply_transport(transport_);
  if (bank_.is_mono()) {
    Voice& voice = bank_.mono().voice();
    if (voice.sounds()) voice.render(left, right);
  } else {
    for (Voice& voice : bank_.poly().voices()) {
      if (voice.sounds()) voice.render(left.first(n), right.first(n));
    }
  }
  advance_transport_folding(transport_, n);
}

// Aligns a copy to raw_rate_ and stores it whole; the next block starts from this position.
template <ModularVoiceRuntime R>
void ModularInstrument<R>::sync_transport(const Transport& transport) noexcept {
  Transport aligned = transport;
  align_transport_rate(aligned, raw_rate_);
  transport_ = aligned;
}

// Returns the transport to its initial state and resets every voice, sounding or not, with no
// fade. Notes are cleared before the voices they refer to.
template <ModularVoiceRuntime R>
void ModularInstrument<R>::reset() noexcept {
  transport_ = initial_transport();
  if (bank_.is_mono()) {
    bank_.mono().clear_notes(true);
    bank_.mono().voice().reset();
    return;
  }
  bank_.poly().clear();
  for (Voice& voice : bank_.poly().voices()) voice.reset();
}

}  // namespace tambrelo
