/*
 * Compares an already parsed manifest with the pinned constants and, when everything agrees, hands
 * back the default program's name, its regions sorted by index and the set of their sample paths.
 * Checks on the manifest as a whole come first, and the walk over single regions comes last. The
 * order carries meaning: the default program must be settled before its document can be looked up,
 * and its regions must be sorted before their indices can be compared with their positions. Each
 * failure returns at once, so a later step may rely on what the earlier ones established.
 */
#include "audio/bank/manifest_validation.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>

#include "audio/paths/bank_paths.hpp"

namespace tambrelo {

namespace {

// The lists are compared as whole vectors, so an extra or repeated entry fails too: channel counts
// {2, 2} do not equal {2}. The four sample counts are the manifest's own claims; the regions
// themselves are tallied separately at the end of the validation.
bool capabilities_match(const CapabilityDescriptor& c) {
  return c.audio_encoding == "Ogg Vorbis" && c.channel_counts == std::vector<std::uint16_t>{2} &&
         c.sample_rates == std::vector<std::uint32_t>{48000} && c.sustain_samples == kPinnedSustainCount &&
         c.release_samples == kPinnedReleaseCount && c.resonance_samples == kPinnedResonanceCount &&
         c.pedal_samples == kPinnedPedalCount && c.release_trigger && c.sustain_pedal_control && c.untouched_audio;
}

// Map equality covers keys as well as values, so a category that never occurred is a missing key
// and fails, just as a wrong count does.
bool category_counts_match(const std::map<std::string, std::uint64_t>& counts) {
  const std::map<std::string, std::uint64_t> pinned{{"pedal", kPinnedPedalCount},
                                                    {"release", kPinnedReleaseCount},
                                                    {"resonance", kPinnedResonanceCount},
                                                    {"sustain", kPinnedSustainCount}};
  return counts == pinned;
}

}  // namespace

std::string audio_file_count_text(std::uint64_t found) {
  return fmt::format("piano bank must declare {} audio files, found {}", kPinnedAudioFileCount, found);
}

Status check_region(const RegionDescriptor& region) {
  // Bounding high is enough to bound low, since low may not exceed it: 90 to 80 fails on order, 0
  // to 128 on range.
  if (region.velocity.low > region.velocity.high || region.velocity.high > 127) {
    return fail(fmt::format("invalid velocity range in region {}", region.index));
  }
  // A pedal region must carry no key range; one that does is refused with the same text as an
  // unknown category.
  if (region.category == "pedal") {
    if (!region.key_range) return {};
    return fail(fmt::format("unsupported piano region category: {}", region.category));
  }
  if (region.category == "sustain" || region.category == "release" || region.category == "resonance") {
    if (!region.key_range) return fail(fmt::format("region {} requires a key range", region.index));
    const KeyRange& keys = *region.key_range;
    // The root is held to 0..127 only, not to the range: low 21, high 22, root 60 passes.
    if (keys.low > keys.high || keys.high > 127 || keys.root > 127) {
      return fail(fmt::format("invalid key range in region {}", region.index));
    }
    return {};
  }
  return fail(fmt::format("unsupported piano region category: {}", region.category));
}

// The result points into the caller's documents and is valid only as long as they are.
const SfzDocumentDescriptor* find_program_document(std::span<const SfzDocumentDescriptor> documents,
                                                   const ProgramDescriptor& program) {
  for (const SfzDocumentDescriptor& document : documents) {
    if (document.program == program.id && document.path == program.document) return &document;
  }
  return nullptr;
}

void sort_region_refs(std::vector<RegionDescriptor>& regions) {
  std::stable_sort(regions.begin(), regions.end(),
                   [](const RegionDescriptor& a, const RegionDescriptor& b) { return a.index < b.index; });
}

Result<DefaultProgramRegions> validate_bank_manifest(const BankManifest& manifest, const PinnedBankContract& contract) {
  // 1-4: schema, identity, the two programs and documents, the file count.
  if (manifest.schema != kManifestSchema) {
    return fail(fmt::format("piano bank manifest schema must be {}", kManifestSchema));
  }
  if (manifest.bank.id != kPinnedBankId || manifest.bank.name != kPinnedBankName ||
      manifest.bank.version != kPinnedBankVersion) {
    return fail("piano bank identity/version does not match the pinned bank");
  }
  if (manifest.programs.size() != kPinnedProgramCount || manifest.sfz_documents.size() != kPinnedProgramCount) {
    return fail(std::string(kPinnedProgramsText));
  }
  if (manifest.files.size() != kPinnedAudioFileCount) return fail(audio_file_count_text(manifest.files.size()));

  // 5: distinct program ids, safe document paths.
  std::set<std::string_view> program_ids;
  // Covers both programs, not just the default one. The set holds views of the manifest's own id
  // strings, which outlive it.
  for (const ProgramDescriptor& program : manifest.programs) {
    if (!program_ids.insert(program.id).second || !is_safe_relative_path(program.document)) {
      return fail("program IDs must be unique and document paths must be safe");
    }
  }

  // 6-8: the sole default program, its document and its region count.
  const auto defaults = collect_default_programs(manifest.programs);
  // The size test must come first, as front() on an empty list is undefined.
  if (defaults.size() != 1 || defaults.front()->id != manifest.bank.default_program) {
    return fail("bank.defaultProgram must identify the sole default program");
  }
  const ProgramDescriptor& program = *defaults.front();
  const SfzDocumentDescriptor* document = find_program_document(manifest.sfz_documents, program);
  if (document == nullptr) return fail("default program has no matching typed SFZ document");
  // This is the count the document declares; the regions actually collected are counted further
  // down.
  if (document->region_count != kPinnedRegionCount) {
    return fail(
        fmt::format("default SFZ must contain {} regions, found {}", kPinnedRegionCount, document->region_count));
  }

  // 9-10: capabilities and provenance.
  if (!capabilities_match(manifest.capabilities)) {
    return fail(std::string(kPinnedCapabilitiesText));
  }
  if (auto provenance = check_provenance_contract(manifest.provenance, contract); !provenance) {
    return tl::unexpected(std::move(provenance.error()));
  }

  // 11: the default program's regions, by index.
  DefaultProgramRegions result;
  result.name = program.name;
  result.regions = collect_program_regions(manifest.regions, program.id);
  sort_region_refs(result.regions);
  if (result.regions.size() != kPinnedRegionCount) {
    return fail(
        fmt::format("default program must expose {} regions, found {}", kPinnedRegionCount, result.regions.size()));
  }

  // 12: each region in index order.
  std::map<std::string, std::uint64_t> category_counts;
  for (std::size_t i = 0; i < result.regions.size(); ++i) {
    const RegionDescriptor& region = result.regions[i];
    // After sorting, index equal to position means 0 to 640 without gap or repeat: indices 0, 1, 1
    // fail at position 2.
    if (region.index != i || region.document != program.document) {
      return fail("default-program region indices/documents are not canonical");
    }
    if (!is_safe_relative_path(region.sample)) return fail(fmt::format("unsafe sample path: {}", region.sample));
    if (auto checked = check_region(region); !checked) return tl::unexpected(std::move(checked.error()));
    // The category has passed check_region, so only the four pinned names can become keys here.
    ++category_counts[region.category];
    if (!result.samples.insert(region.sample).second) {
      return fail(fmt::format("sample is mapped more than once: {}", region.sample));
    }
  }

  // 13: the pinned layout.
  if (!category_counts_match(category_counts) || result.samples.size() != kPinnedRegionCount) {
    return fail("default program category/sample counts are not the pinned 480/88/69/4 layout");
  }
  return result;
}

}  // namespace tambrelo
