#pragma once
// The provenance contract: the one sample set this program accepts, named by
// its title, author and contributor, the upstream archive, the licence and
// the identity of each legal file in the bank folder. The contract is a
// value handed to the check, so that the program carries the published set's
// contract while tests carry one made with their own fixture bank; nothing
// else differs between the two.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio/bank/manifest.hpp"
#include "tambrelo/base/result.hpp"

namespace tambrelo {

// A pinned value that the published set must supply. While it is empty it
// equals no manifest value, so every bank fails the check there.
template <class T>
using PinnedValue = std::optional<T>;

// One row of the legal-artifact table; roles are unique in the table.
struct PinnedLegalArtifact {
  std::string role;
  std::string path;                       // relative to the bank folder
  PinnedValue<std::string> sha256;        // 64 lower-case hexadecimal digits
  std::optional<std::string> source_url;  // none: the file has no source link
  PinnedValue<std::uint64_t> bytes;
  friend bool operator==(const PinnedLegalArtifact&, const PinnedLegalArtifact&) = default;
};

inline constexpr std::size_t kPinnedLegalArtifactCount = 3;

struct PinnedBankContract {
  // Upstream identity.
  std::string title;
  std::string original_author;
  PinnedValue<std::string> contributor_name;
  std::string contributor_role;
  std::string landing_page;
  std::string archive_url;
  std::string archive_file_name;
  PinnedValue<std::uint64_t> archive_bytes;
  PinnedValue<std::string> archive_sha256;  // 64 lower-case hexadecimal digits

  // Licence identity.
  std::string license_expression;
  std::string license_name;
  std::string license_url;
  std::string license_notice;
  std::string license_legal_code;

  // The legal files: notice, legal code, upstream licence evidence.
  std::array<PinnedLegalArtifact, kPinnedLegalArtifactCount> legal_artifacts;

  friend bool operator==(const PinnedBankContract&, const PinnedBankContract&) = default;
};

// The contract of the published Salamander Grand Piano V3 set. A value left
// empty (`std::nullopt`) matches no manifest, so a bank is refused while any
// is empty (see pinned_contract.cpp).
const PinnedBankContract& production_bank_contract();

inline constexpr std::string_view kUpstreamMismatchText =
    "piano bank provenance does not match the pinned upstream archive";
inline constexpr std::string_view kLicenseMismatchText =
    "piano bank license metadata does not match the pinned CC BY 3.0 contract";

// Holds the manifest's provenance to the contract, texts byte for byte and
// numbers by value. The first failure is the result:
// "piano bank provenance does not match the pinned upstream archive",
// "piano bank license metadata does not match the pinned CC BY 3.0 contract",
// "duplicate legal artifact role: {}", "unexpected legal artifact role: {}",
// "legal artifact {} differs from the pinned byte identity".
Status check_provenance_contract(const ProvenanceDescriptor& provenance, const PinnedBankContract& contract);

}  // namespace tambrelo
