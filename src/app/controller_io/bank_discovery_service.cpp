/*
 * Turns a loaded bank into a piano library by moving it out of the search result, and reads stream
 * counters from that library on request.
 */
#include "app/controller_io/bank_discovery_service.hpp"

#include <memory>
#include <variant>

#include "audio/bank/program_contract.hpp"
#include "tambrelo/synth/instruments/piano/piano_stream_stats.hpp"

namespace tambrelo {

std::optional<PianoStreamCounters> DiscoveredPianoLibrary::stream_counters() const {
  // This local share keeps the stats alive until the counters have been read.
  const std::shared_ptr<PianoStreamStats> stats = library_.stream_stats();
  if (!stats) {
    return std::nullopt;
  }
  return read_stream_counters(*stats);
}

BankDiscoveryResult discover_program_piano_bank(const DiscoveryProgress& progress, const CancelPredicate& cancel) {
  BankDiscovery discovery = discover_piano_bank(progress, cancel, program_bank_contract());
  auto* loaded = std::get_if<BankDiscovery::Loaded>(&discovery.value);
  // An outcome other than Loaded is reported as cancelled.
  if (loaded == nullptr) {
    return DiscoveryCancelled{};
  }
  return std::make_unique<DiscoveredPianoLibrary>(PianoLibrary(std::move(*loaded)));
}

}  // namespace tambrelo
