#pragma once
// Mapping installation of the modular instrument; included by
// modular_instrument.hpp only. The preflight checks everything and changes
// nothing; the commit repeats it, then exchanges the voices' handles and the
// patch, moves storage between reservations as claims and credits (no lock),
// applies the mapping's control changes and refreshes every effective value.
// Runs where the instrument runs (the audio thread in a replacement block):
// nothing is allocated or freed, what the instrument gives up stays in the
// mapping.

#include <cmath>
#include <limits>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/same_bits.hpp"
#include "tambrelo/synth/modular/control_event_rules.hpp"
#include "tambrelo/synth/modular/modular_instrument.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"
#include "tambrelo/synth/modular/staged_mapping.hpp"

namespace tambrelo {

namespace mapping_detail {

// size x copies; CapacityOverflow when either word overflows.
inline tl::expected<StorageSize, LayoutError> copies_of(StorageSize size, std::uint64_t copies) noexcept {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  if (copies != 0 && (size.bytes > most / copies || size.allocations > most / copies)) {
    return tl::unexpected(LayoutError::CapacityOverflow);
  }
  return StorageSize{size.bytes * copies, size.allocations * copies};
}

// A storage move the commit will make, checked.
inline std::optional<AdmissionError> refused_move(const SynthesisReservation& from, const SynthesisReservation& to,
                                                  StorageSize size) noexcept {
  auto checked = from.can_transfer_to(to, size.bytes, size.allocations);
  if (checked) return std::nullopt;
  return to_admission_error(checked.error());
}

// A move the preflight checked; its failure is a broken invariant.
inline void move_checked(SynthesisReservation& from, SynthesisReservation& to, StorageSize size,
                         const char* what) noexcept {
  if (!from.transfer_to(to, size.bytes, size.allocations)) stop_program(what);
}

// A value within a descriptor's bounds (a NaN is not).
inline bool within(double value, const ParameterDescriptor& descriptor) noexcept {
  return std::isfinite(value) && value >= static_cast<double>(descriptor.minimum) &&
         value <= static_cast<double>(descriptor.maximum);
}

inline bool node_parameter_fits(const ModularProgram& target, ParameterReference reference, double value) noexcept {
  const std::optional<ParameterLocation> at = resolve_parameter_reference(target, reference);
  if (!at) return false;
  const std::span<const ParameterDescriptor> rows = parameter_descriptors(checked_at(target.nodes, at->node).kind);
  return at->column < rows.size() && within(value, rows[at->column]);
}

inline bool macro_fits(const ModularProgram& target, std::uint32_t macro, double value) noexcept {
  return std::isfinite(value) && value >= 0.0 && value <= 1.0 && authored_macro_value(target, macro).has_value();
}

// A mapping's control event against the patch it brings: node parameters and
// macros only, each resolved and within its bounds, binary64 values only on a
// binary64 patch.
inline bool control_event_fits(const ModularProgram& target, const ControlEvent& event) noexcept {
  using Kind = ControlEvent::Kind;
  const bool wide = target.precision == ControlPrecision::Binary64;
  switch (static_cast<Kind>(event.kind_number())) {
    case Kind::Parameter32: {
      const auto e = event.read<NodeParameter32>();
      return node_parameter_fits(target, e.reference, static_cast<double>(e.value));
    }
    case Kind::Parameter64: {
      const auto e = event.read<NodeParameter64>();
      return wide && node_parameter_fits(target, e.reference, e.value);
    }
    case Kind::Macro32: {
      const auto e = event.read<Macro32>();
      return macro_fits(target, e.macro, static_cast<double>(e.value));
    }
    case Kind::Macro64: {
      const auto e = event.read<Macro64>();
      return wide && macro_fits(target, e.macro, e.value);
    }
    default: return false;
  }
}

}  // namespace mapping_detail

template <ModularVoiceRuntime R>
bool ModularInstrument<R>::check_preflighted_mapping(const StagedMapping& mapping, std::size_t copy) const noexcept {
  if constexpr (!MappingVoice<Voice>) {
    return false;
  } else {
    // 1. The copy's plans (a range outside the list is a broken mapping)
    if (copy > 1) return false;
    const std::span<const MappedVoicePlan> plans = mapping.copy_plans(copy);
    // 2. Prepared against this patch
    if (patch_.get() != mapping.source_patch.get()) return false;
    // 3. The copy's slot holds the target; the same resources
    const auto& slot = mapping.patch_slots[copy];
    if (!slot || slot->get() != mapping.target_patch.get()) return false;
    if (resources_.anchor.get() != mapping.resources) return false;
    // 4. As many voices
    if (bank_.voice_count() != mapping.voices_per_copy) return false;
    // 5, 6. The same nodes, each built the same way, in the same layout
    const ModularProgram& target = *mapping.target_patch;
    const ModularProgram& source = *mapping.source_patch;
    if (patch_->nodes.size() != target.nodes.size() || patch_->nodes.size() != source.nodes.size()) return false;
    if (!same_program_layout(*patch_, target)) return false;
    for (std::size_t i = 0; i < target.nodes.size(); ++i) {
      if (!same_node_construction(patch_->nodes[i], target.nodes[i])) return false;
    }
    // 7. Every voice takes its plan unchanged
    if (!bank_.accepts_mapping(mapping, plans)) return false;
    // The refresh after the commit reads the rows by the target's shape at
    // the instrument's rate.
    if (!same_bits(raw_rate_, mapping.sample_rate)) return false;
    if (base_.size() != target.nodes.size() || effective_.size() != target.nodes.size()) return false;
    for (std::size_t i = 0; i < target.nodes.size(); ++i) {
      const std::size_t columns = target.nodes[i].values.size();
      if (base_[i].size() != columns || effective_[i].size() != columns) return false;
    }
    return true;
  }
}

template <ModularVoiceRuntime R>
void ModularInstrument<R>::apply_mapping_to_voices(std::optional<SharedBlock<ModularProgram>>& slot,
                                                   std::span<MappedVoicePlan> plans,
                                                   std::span<const std::size_t> nodes) noexcept {
  if constexpr (MappingVoice<Voice>) {
    // 1. The mono voice takes the first plan
    if (bank_.is_mono()) {
      if (plans.empty()) stop_program("preflighted mapping voice");
      bank_.mono().voice().install_mapping(plans.front(), nodes);
    } else {
      // 2. Voice k takes plan k
      std::span<Voice> voices = bank_.poly().voices();
      if (plans.size() < voices.size()) stop_program("preflighted mapping voice");
      for (std::size_t k = 0; k < voices.size(); ++k) voices[k].install_mapping(plans[k], nodes);
    }
    // 3. The patch handle and the slot exchanged
    if (!slot) stop_program("preflighted mapping host");
    std::swap(patch_, *slot);
  } else {
    (void)slot;
    (void)plans;
    (void)nodes;
    stop_program("preflighted mapping voice");
  }
}

template <ModularVoiceRuntime R>
MappingOutcome ModularInstrument<R>::preflight_mapping_outcome(const StagedMapping& mapping) const noexcept {
  if constexpr (!MappingVoice<Voice>) {
    (void)mapping;
    return MappingOutcome::of(MappingOutcome::kUnsupported);
  } else {
    const auto refused = [](std::uint8_t value) { return MappingOutcome::of(value); };
    // 1. Installed already
    if (mapping.installed != 0) return refused(MappingOutcome::kWrongSource);
    // 2. The twin flag must say whether there is a twin
    if ((mapping.twin != 0) != (staged_ != nullptr)) return refused(MappingOutcome::kWrongSource);
    // 3. One plan per voice and copy
    const std::uint64_t copies = mapping.twin != 0 ? 2 : 1;
    if (mapping.voices_per_copy > std::numeric_limits<std::uint64_t>::max() / copies ||
        mapping.voice_plans.size() != copies * mapping.voices_per_copy || mapping.voice_plans.empty()) {
      return refused(MappingOutcome::kWrongSource);
    }
    // 4. Copy 0 fits this instrument
    if (!check_preflighted_mapping(mapping, 0)) return refused(MappingOutcome::kWrongSource);
    // 5. The staged side: between blocks, the same resources, copy 1 fits
    if (staged_ != nullptr) {
      const Frame& frame = *staged_;
      if (frame.attempted != 0 || frame.pending != 0) return refused(MappingOutcome::kIncompatible);
      if (frame.twin.resources_.anchor.get() != resources_.anchor.get()) return refused(MappingOutcome::kIncompatible);
      if (!frame.twin.check_preflighted_mapping(mapping, 1)) return refused(MappingOutcome::kIncompatible);
    }
    // 6. Control events against the target
    const ModularProgram& target = *mapping.target_patch;
    for (const ControlEvent& event : mapping.control_events) {
      if (!mapping_detail::control_event_fits(target, event)) return refused(MappingOutcome::kInvalidControls);
    }
    // 7. The performance update merged with what changed since
    if (mapping.performance_update && !merged_update(*mapping.performance_update)) {
      return refused(MappingOutcome::kInvalidControls);
    }
    // 8. Storage
    return preflight_mapping_storage(mapping);
  }
}

template <ModularVoiceRuntime R>
std::optional<PerformanceSettings> ModularInstrument<R>::merged_update(
    const MappingPerformanceUpdate& update) const noexcept {
  const PerformanceSettings merged = PerformanceSettings::merge_changed(update.base, current_settings(), update.staged);
  if (!merged.validate() || !same_bits(merged.patch_reference(), patch_->reference_hz) ||
      merged.polyphonic() == bank_.is_mono()) {
    return std::nullopt;
  }
  return merged;
}

template <ModularVoiceRuntime R>
MappingOutcome ModularInstrument<R>::preflight_mapping_storage(const StagedMapping& mapping) const noexcept {
  using mapping_detail::refused_move;
  const MappingOutcome incompatible = MappingOutcome::of(MappingOutcome::kIncompatible);
  // Unpooled: no storage accounting on either side
  if (!voice_reservation_) {
    const bool holds = mapping.claim || mapping.live_credit || mapping.staged_credit || mapping.pool;
    return holds || staged_reservation_ ? incompatible : MappingOutcome::accepted();
  }
  const SynthesisReservation& voice = *voice_reservation_;
  const ResourcePool* pool = voice.pool();
  if (!mapping.claim || !mapping.live_credit || !mapping.staged_credit || !mapping.pool) return incompatible;
  const SynthesisReservation& claim = *mapping.claim;
  const SynthesisReservation& live_credit = *mapping.live_credit;
  const SynthesisReservation& staged_credit = *mapping.staged_credit;
  if (mapping.pool.get() != pool || claim.pool() != pool || live_credit.pool() != pool ||
      staged_credit.pool() != pool) {
    return incompatible;
  }
  if (live_credit.size() != StorageSize{} || staged_credit.size() != StorageSize{}) return incompatible;
  const std::uint64_t copies = mapping.twin != 0 ? 2 : 1;
  const auto incoming = mapping_detail::copies_of(mapping.new_copy_size, copies);
  if (!incoming) return MappingOutcome::from_admission(incoming.error());
  if (claim.size() != *incoming) return incompatible;
  std::optional<AdmissionError> refusal;
  if (!staged_reservation_) {
    const auto outgoing = mapping_detail::copies_of(mapping.old_copy_size, copies);
    if (!outgoing) return MappingOutcome::from_admission(outgoing.error());
    if (!refusal) refusal = refused_move(voice, live_credit, *outgoing);
    if (!refusal) refusal = refused_move(claim, voice, claim.size());
  } else {
    const SynthesisReservation& staged = *staged_reservation_;
    if (staged.pool() != pool || mapping.twin == 0) return incompatible;
    if (!refusal) refusal = refused_move(voice, live_credit, mapping.old_copy_size);
    if (!refusal) refusal = refused_move(staged, staged_credit, mapping.old_copy_size);
    if (!refusal) refusal = refused_move(claim, voice, mapping.new_copy_size);
    if (!refusal) refusal = refused_move(claim, staged, mapping.new_copy_size);
  }
  return refusal ? MappingOutcome::from_admission(*refusal) : MappingOutcome::accepted();
}

template <ModularVoiceRuntime R>
MappingOutcome ModularInstrument<R>::install_mapping_outcome(StagedMapping& mapping) noexcept {
  using mapping_detail::move_checked;
  // 1. The preflight again
  const MappingOutcome checked = preflight_mapping_outcome(mapping);
  if (!checked.ok()) return checked;
  // 2. The performance update merged now, applied after the controls
  std::optional<PerformanceSettings> merged;
  if (mapping.performance_update) {
    merged = merged_update(*mapping.performance_update);
    if (!merged) stop_program("preflighted mapping global delta");
  }
  // 3. The voices and the patch, live then twin
  const std::span<const std::size_t> nodes(mapping.mapped_nodes);
  apply_mapping_to_voices(mapping.patch_slots[0], mapping.copy_plans(0), nodes);
  if (staged_ != nullptr) {
    std::unique_ptr<Frame> frame = take_staged();
    frame->twin.apply_mapping_to_voices(mapping.patch_slots[1], mapping.copy_plans(1), nodes);
    staged_ = std::move(frame);
  }
  // 4. Storage: the old layout's share into the credits, the claim into the
  //    instrument
  if (voice_reservation_) {
    if (!mapping.claim) stop_program("preflighted mapping claim");
    if (!mapping.live_credit) stop_program("preflighted retired claim");
    SynthesisReservation& voice = *voice_reservation_;
    SynthesisReservation& claim = *mapping.claim;
    if (staged_reservation_) {
      if (!mapping.staged_credit) stop_program("preflighted staged credit");
      move_checked(voice, *mapping.live_credit, mapping.old_copy_size, "preflighted live credit");
      move_checked(*staged_reservation_, *mapping.staged_credit, mapping.old_copy_size, "preflighted staged credit");
      move_checked(claim, voice, mapping.new_copy_size, "preflighted new live credit");
      move_checked(claim, *staged_reservation_, mapping.new_copy_size, "preflighted new staged credit");
    } else {
      const auto outgoing = mapping_detail::copies_of(mapping.old_copy_size, mapping.twin != 0 ? 2 : 1);
      if (!outgoing) stop_program("preflighted aggregate credit");
      move_checked(voice, *mapping.live_credit, *outgoing, "preflighted aggregate credit");
      move_checked(claim, voice, claim.size(), "preflighted incoming credit");
    }
  }
  // 5. The control events in order
  for (const ControlEvent& event : mapping.control_events) {
    if (!apply_control(event)) stop_program("preflighted mapping control");
  }
  // 6. The merged performance settings
  if (merged && !apply_performance_settings(*merged)) stop_program("preflighted mapping global delta");
  // 7. Every effective value again under the new patch
  for (std::size_t row = 0; row < base_.size(); ++row) {
    const std::size_t columns = base_[row].size();
    for (std::size_t column = 0; column < columns; ++column) update_parameter(row, column);
  }
  refresh_settings_view();
  // 8.
  mapping.installed = 1;
  return MappingOutcome::accepted();
}

}  // namespace tambrelo
