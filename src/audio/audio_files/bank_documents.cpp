/*
 * Runs two loops that resolve a declared path and hand the result to verify_bank_file, so the
 * bytes checked belong to the file that was resolved. Both return at the first failure, and an
 * empty list succeeds.
 */
#include "audio/audio_files/bank_documents.hpp"

#include <set>
#include <string>

#include <fmt/format.h>

#include "audio/audio_files/bank_file_check.hpp"
#include "audio/paths/bank_paths.hpp"

namespace tambrelo {

Status verify_sfz_documents(const std::filesystem::path& audio_root, std::span<const SfzDocumentDescriptor> documents) {
  std::set<std::string> tags;
  for (const SfzDocumentDescriptor& document : documents) {
    // A repeated tag is refused before its own file is resolved, though the documents ahead of it
    // have already been hashed.
    if (!tags.insert(document.program).second) return fail("SFZ document program tags must be unique");
    auto resolved = resolve_bank_path(audio_root, document.path);
    if (!resolved) return tl::unexpected(std::move(resolved.error()));
    if (auto checked = verify_bank_file(*resolved, document.bytes, document.sha256, false); !checked) {
      return checked;
    }
  }
  return {};
}

Status verify_legal_artifacts(const std::filesystem::path& bank_folder, const LicenseDescriptor& license) {
  for (const LegalArtifactDescriptor& artifact : license.artifacts) {
    auto resolved = resolve_bank_path(bank_folder, artifact.path);
    if (!resolved) return tl::unexpected(std::move(resolved.error()));
    if (auto checked = verify_bank_file(*resolved, artifact.bytes, artifact.sha256, false); !checked) {
      // The check's own text names only the path, so the role is put in front of it.
      return fail(
          fmt::format("legal artifact {} failed byte verification: {}", artifact.role, checked.error().message));
    }
  }
  return {};
}

}  // namespace tambrelo
