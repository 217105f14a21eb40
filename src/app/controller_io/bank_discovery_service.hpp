#pragma once
// The actor's bank discovery: the program's search for the piano bank, held
// to the program's contract, run on the actor thread with the actor's stop
// flag as its cancel query; a finished search becomes the actor's piano
// library.

#include "app/controller_io/actor_seams.hpp"
#include "audio/discovery/discovery.hpp"

namespace tambrelo {

class DiscoveredPianoLibrary final : public PianoLibraryPort {
 public:
  explicit DiscoveredPianoLibrary(PianoLibrary library) : library_(std::move(library)) {}

  BankStatus status() const override { return library_.status(); }
  std::optional<std::string> label() const override { return library_.label(); }
  std::optional<PianoStreamCounters> stream_counters() const override;
  PianoSource piano_source() const override { return library_.piano_source(); }

 private:
  PianoLibrary library_;
};

BankDiscoveryResult discover_program_piano_bank(const DiscoveryProgress& progress, const CancelPredicate& cancel);

}  // namespace tambrelo
