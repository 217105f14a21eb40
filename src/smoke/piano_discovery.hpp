#pragma once
// The bank discovery that the bank-dependent self-tests run on their own
// thread, without a way to cancel it, and what they keep of its outcome.

#include <functional>
#include <string>

#include "audio/discovery/bank_status.hpp"
#include "audio/discovery/discovery_progress.hpp"
#include "tambrelo/synth/instruments/piano/piano_source.hpp"

namespace tambrelo {

struct DiscoveredPiano {
  PianoSource piano;  // shares the bank's immutable parts
  std::string label;
  BankStatus status;
};

using PianoDiscovery = std::function<DiscoveredPiano(const DiscoveryProgress& progress)>;

// The program's discovery against the program's contract
// (audio/bank/program_contract.hpp); a cancelled
// outcome stops the program with "non-cancellable piano-bank discovery".
PianoDiscovery uncancellable_piano_discovery();

// True when the status is Ready with a bank found through its manifest.
bool ready_from_external_manifest(const BankStatus& status) noexcept;

}  // namespace tambrelo
