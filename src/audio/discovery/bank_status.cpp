/*
 * Maps the source and status variants to fixed report words; kNames must keep the order of
 * BankStatus's variant alternatives.
 */
#include "audio/discovery/bank_status.hpp"

namespace tambrelo {

std::string_view BankSource::report_name() const noexcept {
  return std::holds_alternative<BuiltIn>(value) ? "built-in" : "external-manifest";
}

std::string_view BankStatus::report_name() const noexcept {
  static constexpr std::string_view kNames[] = {"loading", "ready", "degraded", "invalid"};
  return kNames[value.index()];
}

}  // namespace tambrelo
