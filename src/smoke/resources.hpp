#pragma once
// "--verify-resources": runs bank discovery on the calling thread and reports
// which piano it chose, the bank's dimensions and memory, and the status with
// the bank's location. Passes only for a streamed bank that is ready and was
// found through its manifest.

#include "audio/discovery/bank_status.hpp"
#include "smoke/piano_discovery.hpp"
#include "smoke/report.hpp"
#include "tambrelo/synth/instruments/piano/piano_source.hpp"

namespace tambrelo {

inline constexpr const char* kResourceVerificationSchema = "tambrelo.resource-verification.v1";
inline constexpr const char* kResourceVerificationPrefix = "tambrelo resource verification";

struct ResourceVerificationServices {
  PianoDiscovery discover;
  LineWriter write_progress;
};

ResourceVerificationServices resource_verification_services();

// The report's parts.
nlohmann::json bank_object(const PianoSource& piano);
nlohmann::json bank_status_object(const BankStatus& status);
nlohmann::json bank_source_object(const BankSource& source);

ModeOutcome resource_verification_report(const ResourceVerificationServices& services);

bool run_resource_verification();

}  // namespace tambrelo
