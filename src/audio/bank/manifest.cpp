#include "audio/bank/manifest.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "audio/paths/bank_paths.hpp"

namespace tambrelo {

namespace {

using json::Field;
using json::Reader;
using json::Record;
using json::Status;

Status read_text_list(Reader& r, std::vector<std::string>& out) {
  return r.read_array([&]() {
    out.emplace_back();
    return r.read_string(out.back());
  });
}

template <class T>
Status read_integer_list(Reader& r, std::vector<T>& out) {
  return r.read_array([&]() {
    out.emplace_back();
    return r.read_unsigned(out.back());
  });
}

template <class T, class ReadElement>
Status read_record_list(Reader& r, std::vector<T>& out, ReadElement read_element) {
  return r.read_array([&]() {
    out.emplace_back();
    return read_element(r, out.back());
  });
}

constexpr Field kBankFields[] = {{"id"}, {"name"}, {"version"}, {"defaultProgram"}};
constexpr Record kBankRecord{"struct BankDescriptor", kBankFields};

Status read_bank(Reader& r, BankDescriptor& out) {
  return r.read_record(kBankRecord, [&](std::size_t field) -> Status {
    switch (field) {
      case 0: return r.read_string(out.id);
      case 1: return r.read_string(out.name);
      case 2: return r.read_string(out.version);
      default: return r.read_string(out.default_program);
    }
  });
}

constexpr Field kProgramFields[] = {{"id"}, {"name"}, {"document"}, {"default"}};
constexpr Record kProgramRecord{"struct ProgramDescriptor", kProgramFields};

Status read_program(Reader& r, ProgramDescriptor& out) {
  return r.read_record(kProgramRecord, [&](std::size_t field) -> Status {
    switch (field) {
      case 0: return r.read_string(out.id);
      case 1: return r.read_string(out.name);
      case 2: return r.read_string(out.document);
      default: return r.read_bool(out.is_default);
    }
  });
}

constexpr Field kSfzDocumentFields[] = {{"path"}, {"program"}, {"regionCount"}, {"bytes"}, {"sha256"}};
constexpr Record kSfzDocumentRecord{"struct SfzDocumentDescriptor", kSfzDocumentFields};

Status read_sfz_document(Reader& r, SfzDocumentDescriptor& out) {
  return r.read_record(kSfzDocumentRecord, [&](std::size_t field) -> Status {
    switch (field) {
      case 0: return r.read_string(out.path);
      case 1: return r.read_string(out.program);
      case 2: return r.read_unsigned(out.region_count);
      case 3: return r.read_unsigned(out.bytes);
      default: return r.read_string(out.sha256);
    }
  });
}

constexpr Field kLegalArtifactFields[] = {{"role"}, {"path"}, {"sourceUrl", false}, {"bytes"}, {"sha256"}};
constexpr Record kLegalArtifactRecord{"struct LegalArtifactDescriptor", kLegalArtifactFields};

Status read_legal_artifact(Reader& r, LegalArtifactDescriptor& out) {
  return r.read_record(kLegalArtifactRecord, [&](std::size_t field) -> Status {
    switch (field) {
      case 0: return r.read_string(out.role);
      case 1: return r.read_string(out.path);
      case 2: {
        auto url = json::read_json_optional_string(r);
        if (!url) return tl::unexpected(std::move(url.error()));
        out.source_url = std::move(*url);
        return {};
      }
      case 3: return r.read_unsigned(out.bytes);
      default: return r.read_string(out.sha256);
    }
  });
}

constexpr Field kFileFields[] = {{"path"},     {"bytes"},  {"sha256"},    {"sampleRate"},
                                 {"channels"}, {"frames"}, {"categories"}};
constexpr Record kFileRecord{"struct FileDescriptor", kFileFields};

Status read_file(Reader& r, FileDescriptor& out) {
  return r.read_record(kFileRecord, [&](std::size_t field) -> Status {
    switch (field) {
      case 0: return r.read_string(out.path);
      case 1: return r.read_unsigned(out.bytes);
      case 2: return r.read_string(out.sha256);
      case 3: return r.read_unsigned(out.sample_rate);
      case 4: return r.read_unsigned(out.channels);
      case 5: return r.read_unsigned(out.frames);
      default: return read_text_list(r, out.categories);
    }
  });
}

constexpr Field kKeyRangeFields[] = {{"low"}, {"high"}, {"root"}};
constexpr Record kKeyRangeRecord{"struct KeyRange", kKeyRangeFields};

Status read_key_range(Reader& r, KeyRange& out) {
  return r.read_record(kKeyRangeRecord, [&](std::size_t field) -> Status {
    switch (field) {
      case 0: return r.read_unsigned(out.low);
      case 1: return r.read_unsigned(out.high);
      default: return r.read_unsigned(out.root);
    }
  });
}

constexpr Field kVelocityRangeFields[] = {{"low"}, {"high"}};
constexpr Record kVelocityRangeRecord{"struct VelocityRange", kVelocityRangeFields};

Status read_velocity_range(Reader& r, VelocityRange& out) {
  return r.read_record(kVelocityRangeRecord, [&](std::size_t field) -> Status {
    return field == 0 ? r.read_unsigned(out.low) : r.read_unsigned(out.high);
  });
}

// The one place where a repeated key is not refused: the later value wins.
Status read_opcodes(Reader& r, OpcodeMap& out) {
  return r.read_map([&](std::string&& name) -> Status {
    std::string value;
    if (auto status = r.read_string(value); !status) return status;
    out.insert_or_assign(std::move(name), std::move(value));
    return {};
  });
}

constexpr Field kRegionFields[] = {{"index"},  {"program"},         {"document"}, {"category"},
                                   {"sample"}, {"keyRange", false}, {"velocity"}, {"opcodes"}};
constexpr Record kRegionRecord{"struct RegionDescriptor", kRegionFields};

Status read_region(Reader& r, RegionDescriptor& out) {
  return r.read_record(kRegionRecord, [&](std::size_t field) -> Status {
    switch (field) {
      case 0: return r.read_unsigned(out.index);
      case 1: return r.read_string(out.program);
      case 2: return r.read_string(out.document);
      case 3: return r.read_string(out.category);
      case 4: return r.read_string(out.sample);
      case 5: {
        auto range = read_json_optional_key_range(r);
        if (!range) return tl::unexpected(std::move(range.error()));
        out.key_range = *range;
        return {};
      }
      case 6: return read_velocity_range(r, out.velocity);
      default: return read_opcodes(r, out.opcodes);
    }
  });
}

constexpr Field kCapabilityFields[] = {
    {"audioEncoding"},  {"channelCounts"},    {"sampleRates"},    {"pedalSamples"},        {"releaseSamples"},
    {"resonanceSamples"}, {"sustainSamples"}, {"releaseTrigger"}, {"sustainPedalControl"}, {"untouchedAudio"}};
constexpr Record kCapabilityRecord{"struct CapabilityDescriptor", kCapabilityFields};

Status read_capabilities(Reader& r, CapabilityDescriptor& out) {
  return r.read_record(kCapabilityRecord, [&](std::size_t field) -> Status {
    switch (field) {
      case 0: return r.read_string(out.audio_encoding);
      case 1: return read_integer_list(r, out.channel_counts);
      case 2: return read_integer_list(r, out.sample_rates);
      case 3: return r.read_unsigned(out.pedal_samples);
      case 4: return r.read_unsigned(out.release_samples);
      case 5: return r.read_unsigned(out.resonance_samples);
      case 6: return r.read_unsigned(out.sustain_samples);
      case 7: return r.read_bool(out.release_trigger);
      case 8: return r.read_bool(out.sustain_pedal_control);
      default: return r.read_bool(out.untouched_audio);
    }
  });
}

constexpr Field kContributorFields[] = {{"name"}, {"role"}};
constexpr Record kContributorRecord{"struct ContributorDescriptor", kContributorFields};

Status read_contributor(Reader& r, ContributorDescriptor& out) {
  return r.read_record(kContributorRecord, [&](std::size_t field) -> Status {
    return field == 0 ? r.read_string(out.name) : r.read_string(out.role);
  });
}

constexpr Field kArchiveFields[] = {{"url"}, {"fileName"}, {"bytes"}, {"sha256"}};
constexpr Record kArchiveRecord{"struct ArchiveDescriptor", kArchiveFields};

Status read_archive(Reader& r, ArchiveDescriptor& out) {
  return r.read_record(kArchiveRecord, [&](std::size_t field) -> Status {
    switch (field) {
      case 0: return r.read_string(out.url);
      case 1: return r.read_string(out.file_name);
      case 2: return r.read_unsigned(out.bytes);
      default: return r.read_string(out.sha256);
    }
  });
}

constexpr Field kLicenseFields[] = {{"expression"}, {"name"},   {"url"},
                                    {"legalCode"},  {"notice"}, {"artifacts"}};
constexpr Record kLicenseRecord{"struct LicenseDescriptor", kLicenseFields};

Status read_license(Reader& r, LicenseDescriptor& out) {
  return r.read_record(kLicenseRecord, [&](std::size_t field) -> Status {
    switch (field) {
      case 0: return r.read_string(out.expression);
      case 1: return r.read_string(out.name);
      case 2: return r.read_string(out.url);
      case 3: return r.read_string(out.legal_code);
      case 4: return r.read_string(out.notice);
      default: return read_record_list(r, out.artifacts, read_legal_artifact);
    }
  });
}

constexpr Field kProvenanceFields[] = {{"title"},       {"originalAuthor"}, {"contributors"},
                                       {"landingPage"}, {"archive"},        {"license"}};
constexpr Record kProvenanceRecord{"struct ProvenanceDescriptor", kProvenanceFields};

Status read_provenance(Reader& r, ProvenanceDescriptor& out) {
  return r.read_record(kProvenanceRecord, [&](std::size_t field) -> Status {
    switch (field) {
      case 0: return r.read_string(out.title);
      case 1: return r.read_string(out.original_author);
      case 2: return read_record_list(r, out.contributors, read_contributor);
      case 3: return r.read_string(out.landing_page);
      case 4: return read_archive(r, out.archive);
      default: return read_license(r, out.license);
    }
  });
}

constexpr Field kManifestFields[] = {{"schema"}, {"bank"},    {"programs"},     {"sfzDocuments"},
                                     {"files"},  {"regions"}, {"capabilities"}, {"provenance"}};
constexpr Record kManifestRecord{"struct BankManifest", kManifestFields};

Status read_manifest(Reader& r, BankManifest& out) {
  return r.read_record(kManifestRecord, [&](std::size_t field) -> Status {
    switch (field) {
      case 0: return r.read_string(out.schema);
      case 1: return read_bank(r, out.bank);
      case 2: return read_record_list(r, out.programs, read_program);
      case 3: return read_record_list(r, out.sfz_documents, read_sfz_document);
      case 4: return read_record_list(r, out.files, read_file);
      case 5: return read_record_list(r, out.regions, read_region);
      case 6: return read_capabilities(r, out.capabilities);
      default: return read_provenance(r, out.provenance);
    }
  });
}

}  // namespace

json::Result<std::optional<KeyRange>> read_json_optional_key_range(json::Reader& reader) {
  auto null = reader.read_null();
  if (!null) return tl::unexpected(std::move(null.error()));
  if (*null) return std::optional<KeyRange>{};
  KeyRange range;
  if (auto status = read_key_range(reader, range); !status) return tl::unexpected(std::move(status.error()));
  return std::optional<KeyRange>(range);
}

tl::expected<BankManifest, json::ReadError> parse_bank_manifest(std::string_view bytes) {
  BankManifest manifest;
  auto status = json::read_document(bytes, [&](Reader& r) { return read_manifest(r, manifest); });
  if (!status) return tl::unexpected(std::move(status.error()));
  return manifest;
}

Result<BankManifest> read_bank_manifest(const ResolvedBankFile& manifest) {
  const std::string shown = manifest.path().string();
  const auto unreadable = [&](std::string_view cause) { return fail(fmt::format("cannot read {}: {}", shown, cause)); };

  auto descriptor = manifest.open_for_reading();
  if (!descriptor) return unreadable(descriptor.error().message());
  struct stat info {};
  if (::fstat(descriptor->get(), &info) != 0) return unreadable(last_system_error().message());
  const auto too_large = fmt::format("file is larger than {} bytes", kManifestByteLimit);
  if (static_cast<std::uint64_t>(info.st_size) > kManifestByteLimit) return unreadable(too_large);

  // The size is only a hint: read to the end, and stop a file that grows
  // past the limit meanwhile.
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() > kManifestByteLimit) return unreadable(too_large);
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, kManifestByteLimit + 1));
    }
    auto count = read_descriptor(descriptor->get(), bytes.data() + filled, bytes.size() - filled);
    if (!count) return unreadable(count.error().message());
    if (*count == 0) break;
    filled += *count;
  }
  bytes.resize(filled);

  auto parsed = parse_bank_manifest(bytes);
  if (!parsed) return fail(fmt::format("invalid piano bank manifest: {}", parsed.error().display()));
  return std::move(*parsed);
}

}  // namespace tambrelo
