#pragma once
// The typed bank manifest "tambrelo.bank.v1.json" and its records, read with
// the common rules of the JSON reader: object or array form, unknown keys
// skipped, a record's own key twice refused, required keys checked in the
// order below. Reading checks shape and types only; what the values must be
// is checked against the pinned bank afterwards.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tambrelo/base/result.hpp"
#include "tambrelo/json/reader.hpp"

namespace tambrelo {

class ResolvedBankFile;

struct BankDescriptor {
  std::string id;
  std::string name;
  std::string version;
  std::string default_program;
  friend bool operator==(const BankDescriptor&, const BankDescriptor&) = default;
};

struct ProgramDescriptor {
  std::string id;
  std::string name;
  std::string document;  // relative to the audio root
  bool is_default = false;
  friend bool operator==(const ProgramDescriptor&, const ProgramDescriptor&) = default;
};

struct SfzDocumentDescriptor {
  std::string path;  // relative to the audio root
  std::string program;
  std::uint64_t region_count = 0;
  std::uint64_t bytes = 0;
  std::string sha256;
  friend bool operator==(const SfzDocumentDescriptor&, const SfzDocumentDescriptor&) = default;
};

struct LegalArtifactDescriptor {
  std::string role;
  std::string path;  // relative to the bank folder itself
  std::optional<std::string> source_url;
  std::uint64_t bytes = 0;
  std::string sha256;
  friend bool operator==(const LegalArtifactDescriptor&, const LegalArtifactDescriptor&) = default;
};

struct FileDescriptor {
  std::string path;  // relative to the audio root, "/"-separated
  std::uint64_t bytes = 0;
  std::string sha256;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint64_t frames = 0;
  std::vector<std::string> categories;
  friend bool operator==(const FileDescriptor&, const FileDescriptor&) = default;
};

struct KeyRange {
  std::uint8_t low = 0;
  std::uint8_t high = 0;
  std::uint8_t root = 0;
  friend bool operator==(const KeyRange&, const KeyRange&) = default;
};

struct VelocityRange {
  std::uint8_t low = 0;
  std::uint8_t high = 0;
  friend bool operator==(const VelocityRange&, const VelocityRange&) = default;
};

// Opcode name to value text, ordered by the bytes of the names; a repeated
// name keeps its last value.
using OpcodeMap = std::map<std::string, std::string>;

struct RegionDescriptor {
  std::uint64_t index = 0;
  std::string program;
  std::string document;
  std::string category;
  std::string sample;  // a FileDescriptor path, byte for byte
  std::optional<KeyRange> key_range;
  VelocityRange velocity;
  OpcodeMap opcodes;
  friend bool operator==(const RegionDescriptor&, const RegionDescriptor&) = default;
};

struct CapabilityDescriptor {
  std::string audio_encoding;
  std::vector<std::uint16_t> channel_counts;
  std::vector<std::uint32_t> sample_rates;
  std::uint64_t pedal_samples = 0;
  std::uint64_t release_samples = 0;
  std::uint64_t resonance_samples = 0;
  std::uint64_t sustain_samples = 0;
  bool release_trigger = false;
  bool sustain_pedal_control = false;
  bool untouched_audio = false;
  friend bool operator==(const CapabilityDescriptor&, const CapabilityDescriptor&) = default;
};

struct ContributorDescriptor {
  std::string name;
  std::string role;
  friend bool operator==(const ContributorDescriptor&, const ContributorDescriptor&) = default;
};

struct ArchiveDescriptor {
  std::string url;
  std::string file_name;
  std::uint64_t bytes = 0;
  std::string sha256;
  friend bool operator==(const ArchiveDescriptor&, const ArchiveDescriptor&) = default;
};

struct LicenseDescriptor {
  std::string expression;
  std::string name;
  std::string url;
  std::string legal_code;
  std::string notice;
  std::vector<LegalArtifactDescriptor> artifacts;
  friend bool operator==(const LicenseDescriptor&, const LicenseDescriptor&) = default;
};

struct ProvenanceDescriptor {
  std::string title;
  std::string original_author;
  std::vector<ContributorDescriptor> contributors;
  std::string landing_page;
  ArchiveDescriptor archive;
  LicenseDescriptor license;
  friend bool operator==(const ProvenanceDescriptor&, const ProvenanceDescriptor&) = default;
};

struct BankManifest {
  std::string schema;
  BankDescriptor bank;
  std::vector<ProgramDescriptor> programs;
  std::vector<SfzDocumentDescriptor> sfz_documents;
  std::vector<FileDescriptor> files;
  std::vector<RegionDescriptor> regions;
  CapabilityDescriptor capabilities;
  ProvenanceDescriptor provenance;
  friend bool operator==(const BankManifest&, const BankManifest&) = default;
};

inline constexpr std::string_view kManifestSchema = "tambrelo.bank.v1";

// The whole document: one BankManifest and nothing after it but white space.
tl::expected<BankManifest, json::ReadError> parse_bank_manifest(std::string_view bytes);

// The "keyRange" value of a region: null gives none, anything else is a KeyRange.
json::Result<std::optional<KeyRange>> read_json_optional_key_range(json::Reader& reader);

// Reads the resolved manifest file as it parses it: "cannot read {path}:
// {cause}" or "invalid piano bank manifest: {error}". A manifest above
// kManifestByteLimit is refused as unreadable; a list longer than the pinned
// bank allows is refused with the validation's text as soon as it is seen.
// `cancelled` is asked between pieces of the file.
inline constexpr std::uint64_t kManifestByteLimit = 67108864;
inline constexpr std::string_view kManifestReadCancelledText = "reading the piano bank manifest was cancelled";
Result<BankManifest> read_bank_manifest(const ResolvedBankFile& manifest, const std::function<bool()>& cancelled = {});

}  // namespace tambrelo
