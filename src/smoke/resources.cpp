/*
 * Runs piano discovery and turns its result into a JSON report with a pass flag.
 * resource_verification_report hands the injected discovery function a progress sink, then gives
 * the chosen piano and the bank status to separate object builders. The builders for piano, source
 * and status visit a variant and tag the result with a kind, which tells a reader which other keys
 * to expect. One ready value serves as both the report's field and the outcome's pass flag, so the
 * two cannot disagree.
 */
#include "smoke/resources.hpp"

#include <variant>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/overloaded.hpp"
#include "tambrelo/synth/instruments/piano/piano_bank.hpp"

namespace tambrelo {
namespace {

// Container sizes are cast to a fixed 64-bit type, so they are stored as unsigned JSON integers.
nlohmann::json streamed_bank_object(const PianoBank& bank) {
  // This has to come before the dereference below, because reading an empty optional is undefined
  // behaviour. A streamed bank without auxiliary layers counts as a broken invariant, not as a
  // state to report.
  TAMBRELO_INVARIANT(bank.aux().has_value(), "formal bank has auxiliary layers");
  const AuxBank& aux = *bank.aux();
  const ResidentBudget& budget = bank.budget();
  return nlohmann::json{
      {"assets", static_cast<std::uint64_t>(bank.assets().size())},
      {"attackPrefixBytes", budget.prefix_bytes},
      {"kind", "streamed"},
      {"maxVoices", bank.config().max_voices},
      {"pedalDownSamples", static_cast<std::uint64_t>(aux.pedal_down().size())},
      {"pedalUpSamples", static_cast<std::uint64_t>(aux.pedal_up().size())},
      {"releaseLayers", static_cast<std::uint64_t>(aux.release().size())},
      {"residentBytes", budget.total_bytes},
      {"resonanceLayers", static_cast<std::uint64_t>(aux.resonance().size())},
      {"sustainLayers", static_cast<std::uint64_t>(bank.layers().size())},
      {"tailRingBytes", budget.tail_ring_bytes},
  };
}

}  // namespace

ResourceVerificationServices resource_verification_services() {
  return {uncancellable_piano_discovery(), standard_error_writer()};
}

nlohmann::json bank_object(const PianoSource& piano) {
  // There is no catch-all lambda, so a further alternative in the variant stops compilation here
  // until it gets its own report shape.
  return std::visit(Overloaded{
                        [](const PianoSource::Modal&) {
                          return nlohmann::json{{"kind", "built-in"}};
                        },
                        [](const PianoSource::Resident&) {
                          return nlohmann::json{{"kind", "resident-sampled"}};
                        },
                        [](const PianoSource::Streamed& streamed) {
                          // The pointer is checked before it is dereferenced; of the three
                          // alternatives only this one yields dimensions and memory figures.
                          TAMBRELO_INVARIANT(streamed.bank != nullptr, "streamed piano source holds its bank");
                          return streamed_bank_object(*streamed.bank);
                        },
                    },
                    piano.value);
}

nlohmann::json bank_source_object(const BankSource& source) {
  return std::visit(Overloaded{
                        [](const BankSource::BuiltIn&) {
                          return nlohmann::json{{"kind", "built-in"}};
                        },
                        [](const BankSource::ExternalManifest& external) {
                          return nlohmann::json{{"kind", "external-manifest"},
                                                {"manifest", json_path(external.manifest)},
                                                {"root", json_path(external.root)}};
                        },
                    },
                    source.value);
}

nlohmann::json bank_status_object(const BankStatus& status) {
  return std::visit(
      Overloaded{
          [](const BankStatus::Loading& loading) {
            return nlohmann::json{{"kind", "loading"},
                                  {"progressPercent", static_cast<std::uint64_t>(loading.progress_percent)},
                                  {"stage", loading.stage}};
          },
          [](const BankStatus::Ready& ready) {
            return nlohmann::json{{"kind", "ready"}, {"source", bank_source_object(ready.source)}};
          },
          [](const BankStatus::Degraded& degraded) {
            // Degraded still names a source, as Ready does, and adds the reason; Invalid carries a
            // root path in place of a source.
            return nlohmann::json{
                {"kind", "degraded"}, {"reason", degraded.reason}, {"source", bank_source_object(degraded.source)}};
          },
          [](const BankStatus::Invalid& invalid) {
            return nlohmann::json{{"kind", "invalid"}, {"reason", invalid.reason}, {"root", json_path(invalid.root)}};
          },
      },
      status.value);
}

ModeOutcome resource_verification_report(const ResourceVerificationServices& services) {
  // Every progress line is written before the report.
  DiscoveredPiano discovered = services.discover(progress_lines(kResourceVerificationPrefix, services.write_progress));

  // Both halves are needed: a modal or resident piano gives false whatever the status says, and a
  // streamed one still depends on how its bank was found.
  const bool ready = std::holds_alternative<PianoSource::Streamed>(discovered.piano.value) &&
                     ready_from_external_manifest(discovered.status);
  // nlohmann::json keeps object keys sorted by default, so the order of these assignments does not
  // affect the output.
  nlohmann::json report = nlohmann::json::object();
  report["bank"] = bank_object(discovered.piano);
  report["label"] = discovered.label;
  report["ready"] = ready;
  report["schema"] = kResourceVerificationSchema;
  report["status"] = bank_status_object(discovered.status);
  return {ready, std::move(report)};
}

bool run_resource_verification() {
  ModeOutcome outcome = resource_verification_report(resource_verification_services());
  print_report(outcome.report, "verification report is serializable");
  return outcome.pass;
}

}  // namespace tambrelo
