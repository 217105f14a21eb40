#include "audio/bank/pinned_contract.hpp"

namespace tambrelo {

// The published set's contract. Every value written here is the set's own.
//
// The values marked `kUnpinned` (the contributor's name, the archive's
// size and digest, and the size and digest of each legal file) are copied
// from the published set and its files, never guessed. An empty value equals
// nothing a manifest can hold, so a bank is refused at the first of them with
// the provenance message and the built-in piano plays instead.
const PinnedBankContract& production_bank_contract() {
  constexpr std::nullopt_t kUnpinned = std::nullopt;
  static const PinnedBankContract contract{
      .title = "Salamander Grand Piano V3",
      .original_author = "Alexander Holm",
      .contributor_name = kUnpinned,
      .contributor_role = "retuned-sfz-mapping",
      .landing_page = "https://archive.org/details/SalamanderGrandPianoV3",
      .archive_url = "https://archive.org/download/SalamanderGrandPianoV3/SalamanderGrandPianoV3_OggVorbis.tar.bz2",
      .archive_file_name = "SalamanderGrandPianoV3_OggVorbis.tar.bz2",
      .archive_bytes = kUnpinned,
      .archive_sha256 = kUnpinned,
      .license_expression = "CC-BY-3.0",
      .license_name = "Creative Commons Attribution 3.0 Unported",
      .license_url = "https://creativecommons.org/licenses/by/3.0/",
      .license_notice = "NOTICE",
      .license_legal_code = "LICENSE-CC-BY-3.0.txt",
      .legal_artifacts = {{
          {.role = "notice", .path = "NOTICE", .sha256 = kUnpinned, .source_url = std::nullopt, .bytes = kUnpinned},
          {.role = "legal-code",
           .path = "LICENSE-CC-BY-3.0.txt",
           .sha256 = kUnpinned,
           .source_url = "https://creativecommons.org/licenses/by/3.0/legalcode.txt",
           .bytes = kUnpinned},
          {.role = "upstream-license-evidence",
           .path = "bank/SalamanderGrandPianoV3_OggVorbis/README",
           .sha256 = kUnpinned,
           .source_url = std::nullopt,
           .bytes = kUnpinned},
      }},
  };
  return contract;
}

}  // namespace tambrelo
