/*
 * Turns an instrument spec into a ready instrument. It settles the sample rate and the voice
 * count, builds the synth that matches the spec's alternative and, except for the piano, wraps it
 * in the note adapter. The kind number, the voice count and the build all branch on the same
 * variant, so a new alternative needs a branch in each of these visits. With a resource pool only
 * the modular kind can be built, and a refusal comes back as an error instead of an instrument.
 */
#include "tambrelo/synth/instruments/instrument_factory.hpp"

#include <algorithm>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/overloaded.hpp"
#include "tambrelo/synth/engine/sample_rate.hpp"
#include "tambrelo/synth/instruments/additive/additive_synth.hpp"
#include "tambrelo/synth/instruments/fm/fm_synth.hpp"
#include "tambrelo/synth/instruments/guitar/guitar_synth.hpp"
#include "tambrelo/synth/instruments/piano/streamed_piano.hpp"
#include "tambrelo/synth/instruments/pluck/pluck_synth.hpp"
#include "tambrelo/synth/instruments/sampler/sampler_synth.hpp"
#include "tambrelo/synth/instruments/string/string_synth.hpp"
#include "tambrelo/synth/instruments/subtractive/subtractive_synth.hpp"
#include "tambrelo/synth/modular/modular_instrument.hpp"
#include "tambrelo/synth/modular/runtime/modular_runtime.hpp"
#include "tambrelo/synth/voice/hold_adapter.hpp"

namespace tambrelo {

namespace {

// Must equal the number that InstrumentSpec::kind() returns for Modular, because build_instrument
// compares the two to decide what may be built in a pool.
constexpr std::uint8_t kModularKind = 3;
constexpr std::uint64_t kMaxVoices = 64;

std::uint64_t voices_or_default(std::uint64_t polyphony, std::uint64_t fallback) noexcept {
  // A polyphony of 0 means that none was chosen and selects the fallback; other values are capped.
  // With a fallback of 16, 0 gives 16, 5 stays 5 and 100 becomes 64. The fallback itself is not
  // capped, so callers must pass one within the limit.
  return polyphony == 0 ? fallback : std::min(polyphony, kMaxVoices);
}

// ---- the modular kind -------------------------------------------------------
// Built over the production voice runtime. The piano kinds are built by
// build_piano_instrument.

using ProductionModular = ModularInstrument<ModularRuntime>;

// The patch's voice mode decides: a mono patch has one voice.
bool modular_plays_mono(const ModularProgram& program) noexcept { return program.plays_mono(); }

std::unique_ptr<Instrument> construct_modular(float rate, std::uint64_t voices,
                                              const SharedBlock<ModularProgram>& program) {
  // The modular instrument is built as a value and then moved to the heap, so that the caller can
  // own it through the base class.
  return std::make_unique<ProductionModular>(build_modular_instrument<ModularRuntime>(rate, voices, program));
}
// The planning option asks for staged storage at build.
InstrumentResult construct_modular_in_pool(float rate, std::uint64_t voices, const SharedBlock<ModularProgram>& program,
                                           const std::shared_ptr<ResourcePool>& pool, bool planning) {
  auto built = build_modular_instrument_in_pool<ModularRuntime>(rate, voices, program, pool, planning);
  // A failed build passes its error on unchanged. Only after this check may the result be
  // dereferenced and moved from.
  if (!built) return tl::unexpected(built.error());
  return std::make_unique<ProductionModular>(std::move(*built));
}

// ---- built kinds ------------------------------------------------------------

std::unique_ptr<Instrument> construct_additive(float rate, std::uint64_t voices, const AdditiveSpec& spec) {
  // The construct functions return the base pointer and not their own type, because std::visit in
  // build_instrument needs the same return type from every branch.
  return std::make_unique<AdditiveSynth>(rate, voices, spec);
}
std::unique_ptr<Instrument> construct_subtractive(float rate, std::uint64_t voices, const SubtractiveSpec& spec) {
  return std::make_unique<SubtractiveSynth>(rate, voices, spec);
}
std::unique_ptr<Instrument> construct_pluck(float rate, std::uint64_t voices, const PluckSpec& spec) {
  return std::make_unique<PluckSynth>(rate, voices, spec);
}
std::unique_ptr<Instrument> construct_guitar(float rate, std::uint64_t voices, const GuitarSpec& spec) {
  return std::make_unique<GuitarSynth>(rate, voices, spec);
}
std::unique_ptr<Instrument> construct_sampler(float rate, std::uint64_t voices,
                                              const std::shared_ptr<const SamplerSample>& sample,
                                              const SamplerSpec& spec) {
  return std::make_unique<SamplerSynth>(rate, voices, sample, spec);
}
// There is no voice count here, in line with instrument_voice_count, which reports none for a
// single string.
std::unique_ptr<Instrument> construct_string(float rate, const StringSpec& spec) {
  return std::make_unique<StringSynth>(rate, spec);
}
std::unique_ptr<Instrument> construct_fm(float rate, std::uint64_t voices, const FmPatch& patch) {
  return std::make_unique<FmSynth>(rate, voices, patch);
}
// The note adapter that gives every instrument but the piano its sustain and
// zero-velocity behaviour.
std::unique_ptr<Instrument> wrap_in_hold_adapter(std::unique_ptr<Instrument> inner) {
  // The adapter takes over ownership, so destroying it also destroys the instrument inside.
  return std::make_unique<HoldAdapter>(std::move(inner));
}

}  // namespace

// The numbers are written out and do not follow the position in the variant, so reordering the
// alternatives leaves them unchanged. A piano takes its number from its source, which lets one
// alternative stand for more than one kind.
std::uint8_t InstrumentSpec::kind() const noexcept {
  return std::visit(Overloaded{
                        [](const Piano& p) -> std::uint8_t { return p.source.kind(); },
                        [](const Modular&) -> std::uint8_t { return 3; },
                        [](const Subtractive&) -> std::uint8_t { return 4; },
                        [](const Additive&) -> std::uint8_t { return 5; },
                        [](const Fm&) -> std::uint8_t { return 6; },
                        [](const Pluck&) -> std::uint8_t { return 7; },
                        [](const Guitar&) -> std::uint8_t { return 8; },
                        [](const Sampler&) -> std::uint8_t { return 9; },
                        [](const SingleString&) -> std::uint8_t { return 11; },
                    },
                    value);
}

std::uint64_t modular_voice_count(bool mono_play_mode, std::uint64_t polyphony) noexcept {
  // Mono mode wins over the requested polyphony: mono with 8 gives 1 voice, while a patch that is
  // not mono gives 8 for 8 and 16 for 0.
  return mono_play_mode ? 1 : voices_or_default(polyphony, 16);
}

// Reports how many voices build_instrument will ask for, using the same limits and defaults, so a
// caller can learn the number without building. An unset polyphony gives 32 for the piano, 8 for
// additive and 16 for the other kinds that have one. A single string has no polyphony and gives an
// empty result.
std::optional<std::uint64_t> instrument_voice_count(const InstrumentSpec& spec) {
  using S = InstrumentSpec;
  return std::visit(
      Overloaded{
          [](const S::Piano& p) -> std::optional<std::uint64_t> { return voices_or_default(p.polyphony, 32); },
          [](const S::Modular& m) -> std::optional<std::uint64_t> {
            // The next line dereferences the program, so the pointer has to be checked first.
            // build_instrument also comes through here before it builds a modular instrument.
            TAMBRELO_INVARIANT(m.program.get() != nullptr, "modular instrument spec holds a program");
            return modular_voice_count(modular_plays_mono(*m.program), m.polyphony);
          },
          [](const S::Subtractive& s) -> std::optional<std::uint64_t> { return voices_or_default(s.polyphony, 16); },
          [](const S::Additive& s) -> std::optional<std::uint64_t> { return voices_or_default(s.polyphony, 8); },
          [](const S::Fm& s) -> std::optional<std::uint64_t> { return voices_or_default(s.polyphony, 16); },
          [](const S::Pluck& s) -> std::optional<std::uint64_t> { return voices_or_default(s.polyphony, 16); },
          [](const S::Guitar& s) -> std::optional<std::uint64_t> { return voices_or_default(s.polyphony, 16); },
          [](const S::Sampler& s) -> std::optional<std::uint64_t> { return voices_or_default(s.polyphony, 16); },
          [](const S::SingleString&) -> std::optional<std::uint64_t> { return std::nullopt; },
      },
      spec.value);
}

// Works by early return: the pool check comes before anything is built, then piano and modular
// leave on their own paths, and the remaining models share one visit and one wrap at the end. That
// visit still has branches for piano and modular, because std::visit must accept every
// alternative; they return null but are not reached. Their explicit return type is needed, since a
// bare nullptr would give them a type different from the other branches.
InstrumentResult build_instrument(float sample_rate, const InstrumentSpec& spec,
                                  const std::shared_ptr<ResourcePool>& pool, bool planning) {
  using S = InstrumentSpec;
  const std::uint8_t kind = spec.kind();
  // 1. Inside a pool only the modular kind's storage is planned and admitted.
  if (pool && kind != kModularKind) return tl::unexpected(AdmissionError{UnsupportedInstrument{}});
  // 2. Rate
  const float rate = sanitize_sample_rate(sample_rate);
  // The fallback of 1 applies to a single string, whose branch then makes no use of the count.
  const std::uint64_t voices = instrument_voice_count(spec).value_or(1);

  // 3. The piano handles its pedal, zero velocities and releases itself.
  if (const auto* piano = std::get_if<S::Piano>(&spec.value)) {
    // Returned without the hold adapter, which would otherwise treat pedal and releases a second
    // time on top of the piano's own handling.
    return build_piano_instrument(rate, voices, piano->source, piano->tone);
  }
  // 4. Modular
  if (const auto* modular = std::get_if<S::Modular>(&spec.value)) {
    // Only the build in a pool can report a refusal at this point. The error is returned as it is,
    // and the adapter goes only around an instrument that was really built.
    if (pool) {
      auto built = construct_modular_in_pool(rate, voices, modular->program, pool, planning);
      if (!built) return built;
      return wrap_in_hold_adapter(std::move(*built));
    }
    // Without a pool the planning flag has no effect, as it is not passed on.
    return wrap_in_hold_adapter(construct_modular(rate, voices, modular->program));
  }
  // 5. The models
  std::unique_ptr<Instrument> model =
      std::visit(Overloaded{
                     [](const S::Piano&) -> std::unique_ptr<Instrument> { return nullptr; },
                     [](const S::Modular&) -> std::unique_ptr<Instrument> { return nullptr; },
                     [&](const S::Subtractive& s) { return construct_subtractive(rate, voices, s.spec); },
                     [&](const S::Additive& s) { return construct_additive(rate, voices, s.spec); },
                     [&](const S::Fm& s) { return construct_fm(rate, voices, s.patch); },
                     [&](const S::Pluck& s) { return construct_pluck(rate, voices, s.spec); },
                     [&](const S::Guitar& s) { return construct_guitar(rate, voices, s.spec); },
                     [&](const S::Sampler& s) { return construct_sampler(rate, voices, s.sample, s.spec); },
                     [&](const S::SingleString& s) { return construct_string(rate, s.spec); },
                 },
                 spec.value);
  // 6. The note adapter around every model
  return wrap_in_hold_adapter(std::move(model));
}

}  // namespace tambrelo
