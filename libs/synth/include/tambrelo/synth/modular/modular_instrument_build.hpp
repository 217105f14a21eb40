/*
 * Builds a playable instrument from a patch and a storage recipe, and optionally gives it a
 * second, cold instance of itself for staged work. Both build functions plan a recipe and hand it
 * to from_recipe, which computes the parameter rows and resources, lets assemble put voices and
 * state together, and adds the twin last. The twin goes through the same assemble and then takes
 * its owner's state through copy_frame_state, sharing the owner's patch and resources but holding
 * its own rows and voices. With a pool, the storage is reserved first and the reservation is
 * divided between voices and resources.
 */
#pragma once
// The modular instrument's build and storage; included by
// modular_instrument.hpp only. Construction thread.

#include "tambrelo/synth/modular/modular_instrument.hpp"

namespace tambrelo {

// Takes ownership of finished parts only. The bank must already be built from the patch, the
// effective rows and the resources, and assemble fills in the transport, macros and performance
// state afterwards.
template <ModularVoiceRuntime R>
ModularInstrument<R>::ModularInstrument(SharedBlock<ModularProgram> patch, Bank bank, ParameterMatrix base,
                                        ParameterMatrix effective, PreparedResources resources, float raw_rate,
                                        bool requires_staging)
    : patch_(std::move(patch)),
      resources_(std::move(resources)),
      bank_(std::move(bank)),
      base_(std::move(base)),
      effective_(std::move(effective)),
      raw_rate_(raw_rate),
      requires_staging_(requires_staging) {}

template <ModularVoiceRuntime R>
ModularInstrument<R> ModularInstrument<R>::from_recipe(const SharedBlock<ModularProgram>& patch, const Recipe& recipe,
                                                       bool staged, std::optional<SynthesisReservation> reservation) {
  const std::span<const NodeStoragePlan> rows(recipe.voice_plan.rows);
  // 1. The voice share; the rest stays for the resources
  std::optional<SynthesisReservation> voice_reservation;
  if (reservation) {
    // The split has to come before the reservation is moved into prepare_program_resources. What
    // is left after the voice share is what the resources receive.
    auto split = reservation->split_off(recipe.instrument_voice_size.bytes, recipe.instrument_voice_size.allocations);
    TAMBRELO_INVARIANT(split.has_value(), "planned mutable instrument split");
    voice_reservation = std::move(*split);
  }
  // 2. Base rows, 3. macros, 4. effective rows
  ParameterMatrix base = build_parameter_matrix(*patch, rows, recipe.sample_rate);
  const MacroValues macros = patch->initial_macro_values();
  // Resolved from the same macro values that are stored in the instrument below, so the rows the
  // voices start from agree with macros_.
  ParameterMatrix effective = build_control_matrix(*patch, rows, recipe.sample_rate, macros);
  // 5. Resources
  PreparedResources resources =
      prepare_program_resources(recipe.resource_plan, resource_shape(*patch), std::move(reservation));
  // 6. Its own reference on the patch, 7. macros and reservation
  ModularInstrument instrument =
      assemble(patch.clone(), recipe, std::move(base), std::move(effective), std::move(resources));
  // assemble leaves empty macro values behind, so the patch's initial ones are written here,
  // before the twin is made, because the twin copies macros_ from its owner.
  instrument.macros_ = macros;
  instrument.voice_reservation_ = std::move(voice_reservation);
  // 8.
  if (staged || recipe.requires_staging) instrument.ensure_staged_storage(recipe);
  return instrument;
}

template <ModularVoiceRuntime R>
ModularInstrument<R> ModularInstrument<R>::assemble(SharedBlock<ModularProgram> patch, const Recipe& recipe,
                                                    ParameterMatrix base, ParameterMatrix effective,
                                                    PreparedResources resources) {
  // Must run before the constructor call below, which moves away the patch, rows and resources
  // that the bank is built from.
  Bank bank = Bank::template build<R>(recipe.voice_plan, patch, effective, resources);
  const float rate = recipe.sample_rate;
  const bool requires_staging = recipe.requires_staging;
  ModularInstrument instrument(std::move(patch), std::move(bank), std::move(base), std::move(effective),
                               std::move(resources), rate, requires_staging);
  // Read through the instrument, since the local patch handle has been moved from.
  const ModularProgram& program = *instrument.patch_;
  instrument.transport_ = instrument.initial_transport();
  instrument.macros_ = MacroValues{program.precision, {}};
  instrument.amplitude_ = program.amplitude;
  instrument.memory_ = program.memory;
  instrument.tuning_ = program.master_tuning;
  instrument.timed_ = std::any_of(program.nodes.begin(), program.nodes.end(), [](const ProgramNode& node) {
    return node.kind.template get_if<NodeKind::MusicalClock>() != nullptr;
  });
  instrument.refresh_settings_view();
  return instrument;
}

template <ModularVoiceRuntime R>
void ModularInstrument<R>::ensure_staged_storage(const Recipe& recipe) {
  // Repeated calls are harmless: an existing twin and its state are kept.
  if (staged_ != nullptr) return;
  // 1. The cold twin: copies of the rows, the same resources and patch
  const std::span<const NodeStoragePlan> rows(recipe.voice_plan.rows);
  TAMBRELO_INVARIANT(base_.size() == rows.size() && effective_.size() == rows.size(), "cold twin rows match the plan");
  ParameterMatrix base = copy_matrix_rows(rows, base_);
  ParameterMatrix effective = copy_matrix_rows(rows, effective_);
  PreparedResources shared = resources_.share(resource_shape(*patch_));
  ModularInstrument twin = assemble(patch_.clone(), recipe, std::move(base), std::move(effective), std::move(shared));
  // assemble gave the twin fresh state; this call does the actual copying of voices, rows and
  // macros, as well as the check. It succeeds only if the shared resources carry the same anchor
  // as the owner's.
  TAMBRELO_INVARIANT(twin.copy_frame_state(*this), "cold twin uses its owner's exact resources");
  // 2. The record, zeroed and idle, holding the owner's transport and the twin
  TAMBRELO_INVARIANT(checkpoint_record_storage() == (StorageSize{sizeof(Frame), 1}), "planned checkpoint record");
  staged_ = std::make_unique<Frame>(std::move(twin), transport_);
}

template <ModularVoiceRuntime R>
tl::expected<void, AdmissionError> ModularInstrument<R>::reserve_staged_storage() {
  if (staged_ != nullptr) return {};
  // 1. The voices planned again
  const auto recipe = plan_modular_storage<R>(patch_, raw_rate_, bank_.voice_count(), false, voice_mode());
  TAMBRELO_INVARIANT(recipe.has_value(), "an existing instrument retains its validated layout");
  // 2. Admitted beside the voice share
  std::optional<SynthesisReservation> reservation;
  // Without a pool there is nothing to account for, and the twin is built with no reservation.
  if (voice_reservation_ && pool_ != nullptr) {
    auto reserved = pool_->reserve(recipe->staged_size.bytes, recipe->staged_size.allocations);
    // Returns before the twin is built, so a refused instrument plays on unchanged.
    if (!reserved) return tl::unexpected(to_admission_error(reserved.error()));
    reservation = std::move(*reserved);
  }
  // 3.
  ensure_staged_storage(*recipe);
  // Set only for a twin added later. A twin made by from_recipe leaves this empty, and a mapping
  // then moves both copies through voice_reservation_: with 4096 bytes per copy, 2 x 4096 = 8192
  // bytes.
  staged_reservation_ = std::move(reservation);
  return {};
}

// Every check comes before the first write, so false means this instrument is untouched. The
// reservations, the pool and the staged frame are not copied; they belong to each instance.
template <ModularVoiceRuntime R>
bool ModularInstrument<R>::copy_frame_state(const ModularInstrument& from) noexcept {
  // Equally built, or nothing is copied
  if (patch_.get() != from.patch_.get() || resources_.anchor.get() != from.resources_.anchor.get()) return false;
  if (std::bit_cast<std::uint32_t>(raw_rate_) != std::bit_cast<std::uint32_t>(from.raw_rate_)) return false;
  const auto rows_match = [](const ParameterMatrix& a, const ParameterMatrix& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      // The variant index is the rows' value type. Equal types and lengths are what allow
      // copy_rows to fetch the matching alternative and copy without a bounds check.
      if (a[i].values.index() != b[i].values.index() || a[i].size() != b[i].size()) return false;
    }
    return true;
  };
  if (!rows_match(base_, from.base_) || !rows_match(effective_, from.effective_)) return false;
  if (!bank_.same_topology(from.bank_)) return false;
  // The voices, the rows value by value, the records
  (void)bank_.copy_checkpoint(from.bank_);
  const auto copy_rows = [](ParameterMatrix& into, const ParameterMatrix& source) noexcept {
    for (std::size_t i = 0; i < into.size(); ++i) {
      std::visit(
          [&](auto& values) {
            using Values = std::decay_t<decltype(values)>;
            const auto* other = std::get_if<Values>(&source[i].values);
            TAMBRELO_INVARIANT(other != nullptr, "admitted parameter domain");
            std::copy(other->begin(), other->end(), values.begin());
          },
          into[i].values);
    }
  };
  copy_rows(base_, from.base_);
  copy_rows(effective_, from.effective_);
  transport_ = from.transport_;
  timed_ = from.timed_;
  macros_ = from.macros_;
  amplitude_ = from.amplitude_;
  expression_ = from.expression_;
  tuning_ = from.tuning_;
  memory_ = from.memory_;
  // The view is derived from the amplitude, tuning, memory and mono settings, so it is recomputed
  // once all of them have arrived.
  refresh_settings_view();
  return true;
}

// Starts running from beat 0 at 120 beats per minute, so a beat lasts 60 / 120 = 0.5 seconds.
template <ModularVoiceRuntime R>
Transport ModularInstrument<R>::initial_transport() const noexcept {
  Transport t;
  t.anchor_beat = 0.0;
  t.tempo_bpm = 120.0;
  t.sample_rate = instrument_sample_rate(raw_rate_);
  t.running = 1;
  return t;
}

template <ModularVoiceRuntime R>
MonoSettings ModularInstrument<R>::voice_mode() const noexcept {
  return bank_.is_mono() ? bank_.mono().settings() : MonoSettings::polyphonic();
}

// Must follow any change to the amplitude, tuning, memory or mono settings, or settings_view_ goes
// stale.
template <ModularVoiceRuntime R>
void ModularInstrument<R>::refresh_settings_view() noexcept {
  settings_view_ = PerformanceSettings::from_state(amplitude_, voice_mode(), tuning_, memory_, patch_->reference_hz);
}

// Builds without a reservation, so mappings later take the unpooled path. A recipe that cannot be
// planned is a broken invariant here, whereas the pooled build returns it as an error.
template <ModularVoiceRuntime R>
ModularInstrument<R> build_modular_instrument(float sample_rate, std::uint64_t voice_count,
                                              const SharedBlock<ModularProgram>& patch) {
  auto recipe = plan_modular_storage<R>(patch, sample_rate, voice_count, false);
  TAMBRELO_INVARIANT(recipe.has_value(), "validated modular graph has an addressable storage recipe");
  return ModularInstrument<R>::from_recipe(patch, *recipe, false, std::nullopt);
}

template <ModularVoiceRuntime R>
tl::expected<ModularInstrument<R>, AdmissionError> build_modular_instrument_in_pool(
    float sample_rate, std::uint64_t voice_count, const SharedBlock<ModularProgram>& patch,
    const std::shared_ptr<ResourcePool>& pool, bool staged) {
  TAMBRELO_INVARIANT(pool != nullptr, "pooled build has a pool");
  // 1. Plan
  auto recipe = plan_modular_storage<R>(patch, sample_rate, voice_count, staged);
  if (!recipe) return tl::unexpected(AdmissionError{recipe.error()});
  // 2. Admit the whole total before anything is allocated
  auto reservation = pool->reserve(recipe->total.bytes, recipe->total.allocations);
  if (!reservation) return tl::unexpected(to_admission_error(reservation.error()));
  // 3. Build
  ModularInstrument<R> instrument = ModularInstrument<R>::from_recipe(patch, *recipe, staged, std::move(*reservation));
  // Kept so that reserve_staged_storage can later ask the same pool for a twin's storage.
  instrument.set_pool(pool);
  return instrument;
}

}  // namespace tambrelo
