#pragma once
// The program plays exactly one sample set. Once read, the manifest is held
// to the pinned bank: identity, the two typed SFZ programs, the file count,
// the default program and its document, the acoustic capabilities, the
// provenance contract and every region of the default program. The first
// difference is the result; no file is opened here.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "audio/bank/manifest.hpp"
#include "audio/bank/pinned_contract.hpp"
#include "audio/bank/program_regions.hpp"
#include "tambrelo/base/result.hpp"

namespace tambrelo {

inline constexpr std::string_view kPinnedBankId = "salamander-grand-v3";
inline constexpr std::string_view kPinnedBankName = "Salamander Grand Piano V3";
inline constexpr std::string_view kPinnedBankVersion = "3";
inline constexpr std::size_t kPinnedProgramCount = 2;
inline constexpr std::uint64_t kPinnedAudioFileCount = 641;
inline constexpr std::uint64_t kPinnedRegionCount = 641;
inline constexpr std::uint64_t kPinnedSustainCount = 480;
inline constexpr std::uint64_t kPinnedReleaseCount = 88;
inline constexpr std::uint64_t kPinnedResonanceCount = 69;
inline constexpr std::uint64_t kPinnedPedalCount = 4;

inline constexpr std::string_view kPinnedProgramsText = "piano bank must contain the two pinned, typed SFZ programs";
inline constexpr std::string_view kPinnedCapabilitiesText =
    "piano bank capabilities do not match the pinned acoustic contract";
std::string audio_file_count_text(std::uint64_t found);

// Steps in this order, each with its own message: schema, identity, program
// and document counts, file count, program ids and document paths, the sole
// default program, its document, its region count, capabilities, the
// provenance contract (its message unchanged), then the default program's
// regions one by one and their category and sample counts.
Result<DefaultProgramRegions> validate_bank_manifest(const BankManifest& manifest, const PinnedBankContract& contract);

// Velocity range, then the category's key-range rule: "invalid velocity range
// in region {}", "region {} requires a key range", "invalid key range in
// region {}", "unsupported piano region category: {}".
Status check_region(const RegionDescriptor& region);

// The first document whose program is the program's id and whose path is
// the program's document; none otherwise.
const SfzDocumentDescriptor* find_program_document(std::span<const SfzDocumentDescriptor> documents,
                                                   const ProgramDescriptor& program);

// Stable, by index ascending.
void sort_region_refs(std::vector<RegionDescriptor>& regions);

}  // namespace tambrelo
