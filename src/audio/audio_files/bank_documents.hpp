#pragma once
// The SFZ documents and legal files are held to the bytes the manifest
// states; they are hashed, never parsed.

#include <filesystem>
#include <span>

#include "audio/bank/manifest.hpp"
#include "tambrelo/base/result.hpp"

namespace tambrelo {

// Distinct program tags ("SFZ document program tags must be unique"), then
// each document, resolved under the audio root and checked without the Ogg
// test; their errors are passed on unchanged. The first failure ends it.
Status verify_sfz_documents(const std::filesystem::path& audio_root, std::span<const SfzDocumentDescriptor> documents);

// Each artifact, resolved under the bank folder (resolution errors unchanged)
// and checked without the Ogg test ("legal artifact {} failed byte
// verification: {}" with the role and the check's error).
Status verify_legal_artifacts(const std::filesystem::path& bank_folder, const LicenseDescriptor& license);

}  // namespace tambrelo
