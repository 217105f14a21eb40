/*
 * Turns the bank's JSON manifest into a BankManifest, either from bytes in memory or piece by
 * piece from a resolved file. Every record has a field table and a reader, and read_manifest
 * drives them from the top through one json::Reader. The first failing status unwinds the whole
 * tree. One Refusal is passed down to the readers that can overrun a bound, so that its text
 * survives beside the parser's error. Apart from these counts, nothing is compared with the pinned
 * contract here.
 */
#include "audio/bank/manifest.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "audio/bank/manifest_validation.hpp"
#include "audio/bank/pinned_contract.hpp"
#include "audio/paths/bank_paths.hpp"

namespace tambrelo {

namespace {

using json::Field;
using json::Reader;
using json::Record;
using json::Status;

// Lists are held to what the pinned bank can hold while they are read, so a
// manifest under the size limit cannot cost unbounded time or memory. A list
// over its bound stops the reading; `refusal` keeps the text the caller
// reports (the validation's own text where it has one).
struct ListBound {
  // Inclusive: a list of exactly this many elements is accepted, and one more is refused.
  std::size_t most;
  std::string_view refusal;
};
using Refusal = std::optional<std::string>;

// Each file lists its categories, of which the pinned layout has four.
constexpr ListBound kCategoriesBound{4, "an audio file declares more than 4 categories"};
// Also bounds the SFZ documents, so the same count and the same text apply to both lists.
constexpr ListBound kProgramsBound{kPinnedProgramCount, kPinnedProgramsText};
// The regions of all programs sit in one flat list, so the bound is the product. How they divide
// between the programs is not checked by it.
constexpr ListBound kRegionsBound{kPinnedProgramCount * kPinnedRegionCount,
                                  "piano bank manifest declares more regions than its two programs can hold"};
// Applies to channelCounts and sampleRates separately: each may hold one value, and a second one
// ends the reading.
constexpr ListBound kCapabilityListBound{1, kPinnedCapabilitiesText};
constexpr ListBound kContributorsBound{1, kUpstreamMismatchText};
constexpr ListBound kArtifactsBound{kPinnedLegalArtifactCount, kLicenseMismatchText};
// Opcodes repeat within a region without growing it; distinct ones are few.
constexpr std::size_t kOpcodesMost = 256;
constexpr std::string_view kOpcodesRefusal = "a region declares more than 256 opcodes";

template <class T, class ReadElement>
Status read_bounded_list(Reader& r, std::vector<T>& out, const ListBound& bound, Refusal& refusal,
                         ReadElement read_element) {
  return r.read_array([&]() -> Status {
    // Tested before a slot is made, so an element past the bound is never parsed: with 4
    // categories allowed, the fifth call finds size 4 and stops. The error ends the parse, while
    // refusal carries the bare text around the parser to read_bank_manifest.
    if (out.size() == bound.most) {
      refusal = std::string(bound.refusal);
      return r.error(std::string(bound.refusal));
    }
    // The element is filled in place, so a failed read can leave the last one half filled. That
    // does no harm as long as the error travels up and the manifest is dropped with it.
    out.emplace_back();
    return read_element(r, out.back());
  });
}

Status read_text_list(Reader& r, std::vector<std::string>& out, const ListBound& bound, Refusal& refusal) {
  return read_bounded_list(r, out, bound, refusal,
                           [](Reader& reader, std::string& text) { return reader.read_string(text); });
}

template <class T>
Status read_integer_list(Reader& r, std::vector<T>& out, const ListBound& bound, Refusal& refusal) {
  return read_bounded_list(r, out, bound, refusal,
                           [](Reader& reader, T& value) { return reader.read_unsigned(value); });
}

// An entry's position in this table is the number the switch below receives: id is 0, version is
// 2, and the last entry falls to default. Moving, adding or removing an entry means changing the
// switch with it, or a value lands in the wrong member. The other records here follow the same
// rule.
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
        // This reader returns a value, not a Status, so its error has to be passed on by hand. The
        // field goes with the false in its table entry.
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

Status read_file(Reader& r, FileDescriptor& out, Refusal& refusal) {
  return r.read_record(kFileRecord, [&](std::size_t field) -> Status {
    switch (field) {
      case 0: return r.read_string(out.path);
      case 1: return r.read_unsigned(out.bytes);
      case 2: return r.read_string(out.sha256);
      case 3: return r.read_unsigned(out.sample_rate);
      case 4: return r.read_unsigned(out.channels);
      case 5: return r.read_unsigned(out.frames);
      // The only field of a file that can overrun a bound, and the reason this reader takes the
      // refusal.
      default: return read_text_list(r, out.categories, kCategoriesBound, refusal);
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
Status read_opcodes(Reader& r, OpcodeMap& out, Refusal& refusal) {
  return r.read_map([&](std::string&& name) -> Status {
    std::string value;
    if (auto status = r.read_string(value); !status) return status;
    out.insert_or_assign(std::move(name), std::move(value));
    // Tested after the insertion, because only the map can tell whether the name was new: 256
    // distinct names pass, the 257th is refused, and one name repeated 300 times counts once.
    if (out.size() > kOpcodesMost) {
      refusal = std::string(kOpcodesRefusal);
      return r.error(std::string(kOpcodesRefusal));
    }
    return {};
  });
}

constexpr Field kRegionFields[] = {{"index"},  {"program"},         {"document"}, {"category"},
                                   {"sample"}, {"keyRange", false}, {"velocity"}, {"opcodes"}};
constexpr Record kRegionRecord{"struct RegionDescriptor", kRegionFields};

Status read_region(Reader& r, RegionDescriptor& out, Refusal& refusal) {
  return r.read_record(kRegionRecord, [&](std::size_t field) -> Status {
    switch (field) {
      case 0: return r.read_unsigned(out.index);
      case 1: return r.read_string(out.program);
      case 2: return r.read_string(out.document);
      case 3: return r.read_string(out.category);
      case 4: return r.read_string(out.sample);
      case 5: {
        // Null gives an empty key_range, which stays distinct from a range whose three numbers are
        // zero.
        auto range = read_json_optional_key_range(r);
        if (!range) return tl::unexpected(std::move(range.error()));
        out.key_range = *range;
        return {};
      }
      case 6: return read_velocity_range(r, out.velocity);
      default: return read_opcodes(r, out.opcodes, refusal);
    }
  });
}

constexpr Field kCapabilityFields[] = {
    {"audioEncoding"},    {"channelCounts"},  {"sampleRates"},    {"pedalSamples"},        {"releaseSamples"},
    {"resonanceSamples"}, {"sustainSamples"}, {"releaseTrigger"}, {"sustainPedalControl"}, {"untouchedAudio"}};
constexpr Record kCapabilityRecord{"struct CapabilityDescriptor", kCapabilityFields};

Status read_capabilities(Reader& r, CapabilityDescriptor& out, Refusal& refusal) {
  return r.read_record(kCapabilityRecord, [&](std::size_t field) -> Status {
    switch (field) {
      case 0: return r.read_string(out.audio_encoding);
      case 1: return read_integer_list(r, out.channel_counts, kCapabilityListBound, refusal);
      case 2: return read_integer_list(r, out.sample_rates, kCapabilityListBound, refusal);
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

constexpr Field kLicenseFields[] = {{"expression"}, {"name"}, {"url"}, {"legalCode"}, {"notice"}, {"artifacts"}};
constexpr Record kLicenseRecord{"struct LicenseDescriptor", kLicenseFields};

Status read_license(Reader& r, LicenseDescriptor& out, Refusal& refusal) {
  return r.read_record(kLicenseRecord, [&](std::size_t field) -> Status {
    switch (field) {
      case 0: return r.read_string(out.expression);
      case 1: return r.read_string(out.name);
      case 2: return r.read_string(out.url);
      case 3: return r.read_string(out.legal_code);
      case 4: return r.read_string(out.notice);
      // An artifact holds no bounded list of its own, so its reader already has the two-argument
      // form read_bounded_list calls.
      default: return read_bounded_list(r, out.artifacts, kArtifactsBound, refusal, read_legal_artifact);
    }
  });
}

constexpr Field kProvenanceFields[] = {{"title"},       {"originalAuthor"}, {"contributors"},
                                       {"landingPage"}, {"archive"},        {"license"}};
constexpr Record kProvenanceRecord{"struct ProvenanceDescriptor", kProvenanceFields};

Status read_provenance(Reader& r, ProvenanceDescriptor& out, Refusal& refusal) {
  return r.read_record(kProvenanceRecord, [&](std::size_t field) -> Status {
    switch (field) {
      case 0: return r.read_string(out.title);
      case 1: return r.read_string(out.original_author);
      case 2: return read_bounded_list(r, out.contributors, kContributorsBound, refusal, read_contributor);
      case 3: return r.read_string(out.landing_page);
      case 4: return read_archive(r, out.archive);
      // The artifacts list lies one level further down, so the same refusal is handed on for it.
      default: return read_license(r, out.license, refusal);
    }
  });
}

constexpr Field kManifestFields[] = {{"schema"}, {"bank"},    {"programs"},     {"sfzDocuments"},
                                     {"files"},  {"regions"}, {"capabilities"}, {"provenance"}};
constexpr Record kManifestRecord{"struct BankManifest", kManifestFields};

// The files past the pinned count are only counted, for the validation's
// "found {}", and never kept.
Status read_files(Reader& r, std::vector<FileDescriptor>& out, Refusal& refusal) {
  // Kept apart from out.size(), which stops growing at the pinned count.
  std::uint64_t declared = 0;
  auto status = r.read_array([&]() -> Status {
    ++declared;
    // The surplus element must still be consumed, or the reader would not reach the next one. Its
    // fields are not read into a record, so its categories are not held to their bound either.
    if (out.size() == kPinnedAudioFileCount) return r.skip_value();
    out.emplace_back();
    return read_file(r, out.back(), refusal);
  });
  // A failure inside a file goes first: it may have set its own refusal, and the count is
  // incomplete at that point.
  if (!status) return status;
  // Tested only once the array has ended, since the text reports the full total. With two files
  // too many, out holds the pinned count and declared is two higher.
  if (declared > kPinnedAudioFileCount) {
    refusal = audio_file_count_text(declared);
    return r.error(*refusal);
  }
  return {};
}

Status read_manifest(Reader& r, BankManifest& out, Refusal& refusal) {
  // read_bounded_list calls its reader with two arguments, while read_region takes the refusal as
  // a third. The wrapper supplies it, copying the function pointer but keeping the refusal by
  // reference, so that a text set inside a region reaches the caller.
  const auto with_refusal = [&refusal](auto read) {
    return [read, &refusal](Reader& reader, auto& element) { return read(reader, element, refusal); };
  };
  return r.read_record(kManifestRecord, [&](std::size_t field) -> Status {
    switch (field) {
      case 0: return r.read_string(out.schema);
      case 1: return read_bank(r, out.bank);
      case 2: return read_bounded_list(r, out.programs, kProgramsBound, refusal, read_program);
      case 3: return read_bounded_list(r, out.sfz_documents, kProgramsBound, refusal, read_sfz_document);
      case 4: return read_files(r, out.files, refusal);
      case 5: return read_bounded_list(r, out.regions, kRegionsBound, refusal, with_refusal(read_region));
      case 6: return read_capabilities(r, out.capabilities, refusal);
      default: return read_provenance(r, out.provenance, refusal);
    }
  });
}

// The manifest file in pieces, held to the size limit however the file
// changes while it is read, and given up between pieces when discovery is
// cancelled.
class ManifestFileSource final : public json::ChunkSource {
 public:
  // The descriptor is borrowed and not closed here, and the callable is held by reference. Both
  // must outlive the source, as they do in read_bank_manifest.
  ManifestFileSource(int descriptor, const std::function<bool()>& cancelled)
      : descriptor_(descriptor), cancelled_(cancelled) {}

  // Appends the next piece to out. False stands for the end of the file as well as for a failure,
  // so whoever owns the source must ask failure() once the parse is over.
  bool read_more(std::string& out) override {
    constexpr std::size_t kPiece = 64 * 1024;
    // A failure is final: later calls read nothing and keep the first reason.
    if (failure_) return false;
    // An empty callable means the reading cannot be cancelled.
    if (cancelled_ && cancelled_()) {
      failure_ = Failure::Cancelled;
      return false;
    }
    const std::size_t start = out.size();
    // Grown by a whole piece so the read can go straight into the string, then cut back to what
    // arrived: if 1000 of the 65536 bytes come, out ends 1000 longer than it started. A failed
    // read restores the old length, so no filler is left behind.
    out.resize(start + kPiece);
    auto count = read_descriptor(descriptor_, out.data() + start, kPiece);
    if (!count) {
      out.resize(start);
      failure_ = Failure::Unreadable;
      unreadable_ = count.error().message();
      return false;
    }
    out.resize(start + *count);
    total_ += *count;
    // Counts the bytes really read, so a file that grows after its size was taken is caught too. A
    // total equal to the limit still passes.
    if (total_ > kManifestByteLimit) {
      failure_ = Failure::TooLarge;
      return false;
    }
    return *count > 0;
  }

  enum class Failure { Cancelled, Unreadable, TooLarge };
  std::optional<Failure> failure() const { return failure_; }
  const std::string& unreadable() const { return unreadable_; }

 private:
  int descriptor_;
  const std::function<bool()>& cancelled_;
  std::uint64_t total_ = 0;
  std::optional<Failure> failure_;
  std::string unreadable_;
};

}  // namespace

json::Result<std::optional<KeyRange>> read_json_optional_key_range(json::Reader& reader) {
  // Three outcomes: an error, a null, or some other value, which is then read as a key range
  // record.
  auto null = reader.read_null();
  if (!null) return tl::unexpected(std::move(null.error()));
  if (*null) return std::optional<KeyRange>{};
  KeyRange range;
  if (auto status = read_key_range(reader, range); !status) return tl::unexpected(std::move(status.error()));
  return std::optional<KeyRange>(range);
}

tl::expected<BankManifest, json::ReadError> parse_bank_manifest(std::string_view bytes) {
  BankManifest manifest;
  Refusal refusal;
  // The refusal is dropped here without losing its text, because r.error was given the same words
  // for the ReadError that is returned.
  auto status = json::read_document(bytes, [&](Reader& r) { return read_manifest(r, manifest, refusal); });
  if (!status) return tl::unexpected(std::move(status.error()));
  return manifest;
}

Result<BankManifest> read_bank_manifest(const ResolvedBankFile& manifest, const std::function<bool()>& cancelled) {
  const std::string shown = manifest.path().string();
  const auto unreadable = [&](std::string_view cause) { return fail(fmt::format("cannot read {}: {}", shown, cause)); };

  auto descriptor = manifest.open_for_reading();
  if (!descriptor) return unreadable(descriptor.error().message());
  struct stat info {};
  // Asked of the descriptor that will be read, so the size belongs to that very file.
  if (::fstat(descriptor->get(), &info) != 0) return unreadable(last_system_error().message());
  const auto too_large = fmt::format("file is larger than {} bytes", kManifestByteLimit);
  // Turns away a file that is already too large before any of it is read.
  if (static_cast<std::uint64_t>(info.st_size) > kManifestByteLimit) return unreadable(too_large);

  // Read as it is parsed, so that a refused manifest is never held whole.
  ManifestFileSource source(descriptor->get(), cancelled);
  BankManifest parsed;
  Refusal refusal;
  auto status = json::read_document(source, [&](Reader& r) { return read_manifest(r, parsed, refusal); });
  // Asked before the parser's status: when the source gives up, the parser only sees its input end
  // early, and its complaint would hide the real cause.
  if (auto failure = source.failure()) {
    switch (*failure) {
      case ManifestFileSource::Failure::Cancelled: return fail(std::string(kManifestReadCancelledText));
      case ManifestFileSource::Failure::Unreadable: return unreadable(source.unreadable());
      case ManifestFileSource::Failure::TooLarge: return unreadable(too_large);
    }
  }
  // A refusal also makes status fail, so it has to be looked at first; otherwise its text would
  // come out behind the "invalid piano bank manifest" prefix.
  if (refusal) return fail(std::move(*refusal));
  if (!status) return fail(fmt::format("invalid piano bank manifest: {}", status.error().display()));
  return parsed;
}

}  // namespace tambrelo
