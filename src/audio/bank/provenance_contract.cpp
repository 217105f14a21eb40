/*
 * Compares a manifest's provenance with a pinned contract and stops at the first difference. The
 * upstream identity is settled first, then the licence texts and the artifact count, then each
 * legal artifact against the row with its role. The last stage leans on the count checked before
 * it: equal counts, no repeated role and no unknown role together mean that no pinned row is left
 * out.
 */
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "audio/bank/pinned_contract.hpp"
#include "audio/paths/bank_paths.hpp"

namespace tambrelo {

namespace {

// An open pinned value equals nothing.
template <class T>
bool equals_pinned(const T& value, const PinnedValue<T>& pinned) {
  return pinned.has_value() && value == *pinned;
}

bool upstream_matches(const ProvenanceDescriptor& p, const PinnedBankContract& c) {
  // The size test stands before front(), which must not be called on an empty list; the && chain
  // stops there.
  return p.title == c.title && p.original_author == c.original_author && p.contributors.size() == 1 &&
         equals_pinned(p.contributors.front().name, c.contributor_name) &&
         p.contributors.front().role == c.contributor_role && p.landing_page == c.landing_page &&
         p.archive.url == c.archive_url && p.archive.file_name == c.archive_file_name &&
         equals_pinned(p.archive.bytes, c.archive_bytes) && equals_pinned(p.archive.sha256, c.archive_sha256);
}

bool license_matches(const LicenseDescriptor& l, const PinnedBankContract& c) {
  return l.expression == c.license_expression && l.name == c.license_name && l.url == c.license_url &&
         l.notice == c.license_notice && l.legal_code == c.license_legal_code &&
         l.artifacts.size() == c.legal_artifacts.size();
}

bool artifact_matches(const LegalArtifactDescriptor& a, const PinnedLegalArtifact& row) {
  // An empty source link in the row is itself a pinned fact, so it is compared directly and not
  // through equals_pinned, where empty would match nothing.
  return a.path == row.path && a.source_url == row.source_url && equals_pinned(a.bytes, row.bytes) &&
         equals_pinned(a.sha256, row.sha256) && is_safe_relative_path(a.path);
}

}  // namespace

Status check_provenance_contract(const ProvenanceDescriptor& provenance, const PinnedBankContract& contract) {
  // Upstream identity, then licence identity: one message each.
  if (!upstream_matches(provenance, contract)) return fail(std::string(kUpstreamMismatchText));
  if (!license_matches(provenance.license, contract)) return fail(std::string(kLicenseMismatchText));

  // Each listed artifact once, each one of the pinned rows, byte identity equal.
  std::set<std::string_view> seen_roles;
  for (const LegalArtifactDescriptor& artifact : provenance.license.artifacts) {
    // The views refer to the roles inside provenance, which outlives the set. With three rows, the
    // roles notice, legal-code, notice fail here at the third artifact, although each has a row.
    if (!seen_roles.insert(artifact.role).second) {
      return fail(fmt::format("duplicate legal artifact role: {}", artifact.role));
    }
    const PinnedLegalArtifact* row = nullptr;
    for (const PinnedLegalArtifact& candidate : contract.legal_artifacts) {
      if (candidate.role == artifact.role) {
        row = &candidate;
        break;
      }
    }
    if (row == nullptr) return fail(fmt::format("unexpected legal artifact role: {}", artifact.role));
    if (!artifact_matches(artifact, *row)) {
      return fail(fmt::format("legal artifact {} differs from the pinned byte identity", artifact.role));
    }
  }
  return {};
}

}  // namespace tambrelo
