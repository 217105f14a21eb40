/*
 * Runs bank discovery against the program's contract, keeps the piano, label and status of its
 * outcome, and tells whether a status names a manifest bank.
 */
#include "smoke/piano_discovery.hpp"

#include <variant>

#include "audio/bank/program_contract.hpp"
#include "audio/discovery/discovery.hpp"

namespace tambrelo {

PianoDiscovery uncancellable_piano_discovery() {
  return [](const DiscoveryProgress& progress) {
    BankDiscovery::Loaded loaded = discover_piano_bank_uncancellable(progress, program_bank_contract());
    return DiscoveredPiano{std::move(loaded.piano), std::move(loaded.label), std::move(loaded.status)};
  };
}

bool ready_from_external_manifest(const BankStatus& status) noexcept {
  // get_if gives null for any other status, so the source is read only when ready.
  const auto* ready = std::get_if<BankStatus::Ready>(&status.value);
  return ready != nullptr && std::holds_alternative<BankSource::ExternalManifest>(ready->source.value);
}

}  // namespace tambrelo
