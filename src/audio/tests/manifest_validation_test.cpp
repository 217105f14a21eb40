/*
 * Checks the rules that a manifest must meet after it has been read, working on BankManifest
 * values without any JSON. Most tests copy the shared fixture manifest, change the copy, run
 * validate_bank_manifest against the fixture's contract and compare the message. The validation
 * stops at its first failure, so the message also shows which step refused, and the large table
 * follows the order of the steps. The helpers check_region, find_program_document and
 * sort_region_refs are also tested directly with small hand-made values.
 */
#include <algorithm>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio/bank/manifest_validation.hpp"
#include "bank_fixture.hpp"

namespace tambrelo {
namespace {

using test::FixtureBank;

const FixtureBank& fixture() { return test::shared_fixture_bank(); }

// The contract is the fixture's own in each call, so a refusal can only come from what was changed
// in the manifest. "<passes>" stands for success and can be compared like a message.
std::string validate(const BankManifest& manifest) {
  auto result = validate_bank_manifest(manifest, fixture().contract());
  return result ? std::string("<passes>") : result.error().message;
}

// The default program's region with this index.
RegionDescriptor& region(BankManifest& m, std::uint64_t index) {
  // The search goes by program and index and not by position, because the other program may use
  // the same index. The index must be one that the default program holds, 0 to 640 in the fixture.
  // The reference points into m.regions and is valid only until that vector grows or is reordered.
  auto found = std::find_if(m.regions.begin(), m.regions.end(), [&](const RegionDescriptor& r) {
    return r.program == FixtureBank::kDefaultProgram && r.index == index;
  });
  EXPECT_NE(found, m.regions.end());
  return *found;
}

// Pinned layout of the fixture: 0..479 sustain, 480..567 release, 568..636
// resonance, 637..640 pedal.
constexpr std::uint64_t kFirstRelease = 480;
// The groups follow one another: 480 sustain, then 88 release up to 567, then 69 resonance up to
// 636, then 4 pedal. 480 + 88 + 69 = 637, and the four pedal regions bring the total to 641.
constexpr std::uint64_t kFirstPedal = 637;

TEST(ManifestValidation, ThePinnedBankPassesWithItsDefaultProgram) {
  // Works on a copy, as the fixture is shared with the other tests.
  BankManifest m = fixture().manifest();
  // Manifest order of the regions does not matter, only their indices.
  std::reverse(m.regions.begin(), m.regions.end());
  auto result = validate_bank_manifest(m, fixture().contract());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->name, "Retuned mapping");
  ASSERT_EQ(result->regions.size(), 641u);
  // The manifest was handed over in reverse, so finding index i at position i shows that the
  // result is sorted by index, with no gap and no duplicate from 0 to 640.
  for (std::size_t i = 0; i < result->regions.size(); ++i) EXPECT_EQ(result->regions[i].index, i);
  EXPECT_EQ(result->regions, fixture().program().regions);
  EXPECT_EQ(result->samples, fixture().program().samples);
  EXPECT_EQ(result->samples.size(), 641u);
}

// Each row starts from a manifest that passes and breaks it in one way. A row that trips an
// earlier step than intended would get another message, so a change to the order of the checks
// shows up here.
TEST(ManifestValidation, EachStepRefusesWithItsMessage) {
  using Mutation = std::function<void(BankManifest&)>;
  struct Case {
    const char* what;
    Mutation mutate;
    std::string message;
  };
  // Several rows share these texts, because one message covers a whole group of conditions.
  const std::string kPrograms = "piano bank must contain the two pinned, typed SFZ programs";
  const std::string kProgramIds = "program IDs must be unique and document paths must be safe";
  const std::string kDefault = "bank.defaultProgram must identify the sole default program";
  const std::string kCapabilities = "piano bank capabilities do not match the pinned acoustic contract";
  const std::string kCanonical = "default-program region indices/documents are not canonical";
  const std::string kLayout = "default program category/sample counts are not the pinned 480/88/69/4 layout";
  const Case cases[] = {
      // 1. A later schema, before the identity is looked at.
      {"later schema",
       [](BankManifest& m) {
         // Both the schema and the id are wrong here, and the message must be the one about the
         // schema.
         m.schema = "tambrelo.bank.v2";
         m.bank.id = "other";
       },
       "piano bank manifest schema must be tambrelo.bank.v1"},
      // 2.
      {"version 3.0", [](BankManifest& m) { m.bank.version = "3.0"; },
       "piano bank identity/version does not match the pinned bank"},
      {"id in other case", [](BankManifest& m) { m.bank.id = "Salamander-Grand-V3"; },
       "piano bank identity/version does not match the pinned bank"},
      {"name", [](BankManifest& m) { m.bank.name = "Salamander Grand Piano"; },
       "piano bank identity/version does not match the pinned bank"},
      // 3.
      {"three programs",
       [](BankManifest& m) {
         // The third program is well formed, has its own id and is not a default, so only the
         // number of programs is wrong.
         m.programs.push_back({"third", "Third", "third.sfz", false});
       },
       kPrograms},
      {"one document", [](BankManifest& m) { m.sfz_documents.pop_back(); }, kPrograms},
      // 4.
      {"640 files", [](BankManifest& m) { m.files.pop_back(); }, "piano bank must declare 641 audio files, found 640"},
      {"642 files", [](BankManifest& m) { m.files.push_back(m.files.back()); },
       "piano bank must declare 641 audio files, found 642"},
      // 5.
      {"duplicate program id", [](BankManifest& m) { m.programs[1].id = m.programs[0].id; }, kProgramIds},
      {"absolute document", [](BankManifest& m) { m.programs[1].document = "/original.sfz"; }, kProgramIds},
      {"climbing document", [](BankManifest& m) { m.programs[1].document = "../original.sfz"; }, kProgramIds},
      // 6.
      {"no default", [](BankManifest& m) { m.programs[0].is_default = false; }, kDefault},
      {"two defaults", [](BankManifest& m) { m.programs[1].is_default = true; }, kDefault},
      {"default is another id", [](BankManifest& m) { m.bank.default_program = "original"; }, kDefault},
      // 7. The program matches but the path does not.
      {"document path differs",
       [](BankManifest& m) { m.sfz_documents[0].path = "SalamanderGrandPianoV3_OggVorbis/other.sfz"; },
       "default program has no matching typed SFZ document"},
      // 8.
      {"region count", [](BankManifest& m) { m.sfz_documents[0].region_count = 640; },
       "default SFZ must contain 641 regions, found 640"},
      // 9.
      {"two sample rates",
       [](BankManifest& m) {
         // The pinned rate is still in the list. The lists must match exactly; containing the
         // right value is not enough.
         m.capabilities.sample_rates = {48000, 44100};
       },
       kCapabilities},
      {"channel count twice",
       [](BankManifest& m) {
         // A repeated value is not folded into one, so {2, 2} differs from {2}.
         m.capabilities.channel_counts = {2, 2};
       },
       kCapabilities},
      {"no channel counts", [](BankManifest& m) { m.capabilities.channel_counts.clear(); }, kCapabilities},
      {"encoding in other case", [](BankManifest& m) { m.capabilities.audio_encoding = "Ogg vorbis"; }, kCapabilities},
      {"sustain samples", [](BankManifest& m) { m.capabilities.sustain_samples = 481; }, kCapabilities},
      {"release samples", [](BankManifest& m) { m.capabilities.release_samples = 87; }, kCapabilities},
      {"resonance samples", [](BankManifest& m) { m.capabilities.resonance_samples = 0; }, kCapabilities},
      {"pedal samples", [](BankManifest& m) { m.capabilities.pedal_samples = 2; }, kCapabilities},
      {"release trigger", [](BankManifest& m) { m.capabilities.release_trigger = false; }, kCapabilities},
      {"pedal control", [](BankManifest& m) { m.capabilities.sustain_pedal_control = false; }, kCapabilities},
      {"untouched audio", [](BankManifest& m) { m.capabilities.untouched_audio = false; }, kCapabilities},
      // 10. The contract's message, unchanged.
      {"provenance", [](BankManifest& m) { m.provenance.title += " "; },
       "piano bank provenance does not match the pinned upstream archive"},
      {"licence artifacts", [](BankManifest& m) { m.provenance.license.artifacts[0].role = "license"; },
       "unexpected legal artifact role: license"},
      // 11. Only the default program's regions count.
      {"a region moved to the other program", [](BankManifest& m) { region(m, 5).program = "original"; },
       "default program must expose 641 regions, found 640"},
      {"an extra region", [](BankManifest& m) { m.regions.push_back(region(m, 0)); },
       "default program must expose 641 regions, found 642"},
      // 12.1
      {"numbered 1 to 641",
       [](BankManifest& m) {
         // The regions keep their number and order, so the count in step 11 still passes. Only the
         // numbering from 0 is broken: it now runs from 1 to 641.
         for (auto& r : m.regions) r.index += 1;
       },
       kCanonical},
      {"two regions share an index", [](BankManifest& m) { region(m, 7).index = 8; }, kCanonical},
      {"another document", [](BankManifest& m) { region(m, 3).document = m.programs[1].document; }, kCanonical},
      // 12.2
      {"unsafe sample", [](BankManifest& m) { region(m, 2).sample = "../samples/x.ogg"; },
       "unsafe sample path: ../samples/x.ogg"},
      // 12.3
      {"velocity high 128",
       [](BankManifest& m) {
         // MIDI velocities end at 127, so 128 is the smallest value that is too high; low stays
         // valid.
         region(m, 4).velocity = {0, 128};
       },
       "invalid velocity range in region 4"},
      {"pedal with keys",
       [](BankManifest& m) {
         // The range itself is valid. A pedal region must have none, and a pedal region with keys
         // is reported as an unsupported category, not as a bad range.
         region(m, kFirstPedal).key_range = KeyRange{60, 60, 60};
       },
       "unsupported piano region category: pedal"},
      {"category Sustain", [](BankManifest& m) { region(m, 9).category = "Sustain"; },
       "unsupported piano region category: Sustain"},
      // 12.5, at the second of the two in index order.
      {"a sample mapped twice", [](BankManifest& m) { region(m, 300).sample = region(m, 200).sample; },
       fmt::format("sample is mapped more than once: {}", fixture().program().regions[200].sample)},
      // 13. Every region passed, the layout did not.
      {"481 sustain and 3 pedal",
       [](BankManifest& m) {
         // Turns pedal region 637 into a proper sustain region. The key range is needed, since
         // without it the region would be refused for lacking one before the layout is counted.
         // The total stays 641, but the counts become 481/88/69/3.
         RegionDescriptor& r = region(m, kFirstPedal);
         r.category = "sustain";
         r.key_range = KeyRange{60, 61, 60};
       },
       kLayout},
      {"87 release and 70 resonance", [](BankManifest& m) { region(m, kFirstRelease).category = "resonance"; },
       kLayout},
  };
  for (const Case& c : cases) {
    // A new copy for each row, so the changes do not add up.
    BankManifest manifest = fixture().manifest();
    c.mutate(manifest);
    EXPECT_EQ(validate(manifest), c.message) << c.what;
  }
}

TEST(ManifestValidation, OnlyTheDefaultProgramIsCheckedRegionByRegion) {
  BankManifest m = fixture().manifest();
  // The last region is the only one outside the default program; the assertion below guards that
  // assumption about the fixture.
  RegionDescriptor& other = m.regions.back();
  ASSERT_EQ(other.program, "original");
  // The category, the velocity range and the sample path are each made invalid in a way that would
  // be refused in the default program. The manifest still passes, because only regions of the
  // default program reach those checks.
  other.category = "nonsense";
  other.velocity = {100, 90};
  other.sample = "/absolute.ogg";
  EXPECT_EQ(validate(m), "<passes>");
}

TEST(ManifestValidation, RegionRules) {
  // An empty message means that the region is accepted. The rows show the rules: low must not
  // exceed high, and low, high and root end at 127, but the root need not lie between the other
  // two. Sustain, release and resonance need a key range, while pedal must not have one. Names are
  // matched by exact case.
  struct Case {
    const char* category;
    std::optional<KeyRange> keys;
    VelocityRange velocity;
    std::string message;
  } cases[] = {
      {"sustain", KeyRange{50, 60, 55}, {0, 127}, ""},
      {"sustain", KeyRange{50, 60, 90}, {0, 127}, ""},  // the root may lie outside the range
      {"release", KeyRange{127, 127, 127}, {0, 0}, ""},
      {"pedal", std::nullopt, {0, 127}, ""},
      {"sustain", KeyRange{60, 50, 55}, {0, 127}, "invalid key range in region 12"},
      {"resonance", KeyRange{60, 128, 60}, {0, 127}, "invalid key range in region 12"},
      {"release", KeyRange{60, 60, 128}, {0, 127}, "invalid key range in region 12"},
      {"sustain", std::nullopt, {0, 127}, "region 12 requires a key range"},
      {"resonance", std::nullopt, {0, 127}, "region 12 requires a key range"},
      {"sustain", KeyRange{50, 60, 55}, {100, 90}, "invalid velocity range in region 12"},
      // Velocity first, whatever the category.
      {"Sustain", std::nullopt, {0, 200}, "invalid velocity range in region 12"},
      {"pedal", KeyRange{0, 127, 60}, {0, 127}, "unsupported piano region category: pedal"},
      {"Sustain", KeyRange{50, 60, 55}, {0, 127}, "unsupported piano region category: Sustain"},
      {"", KeyRange{50, 60, 55}, {0, 127}, "unsupported piano region category: "},
  };
  for (const auto& c : cases) {
    // The values are given in the order of the struct's fields. Index 12 is what the expected
    // messages quote.
    RegionDescriptor r{12, "p", "d.sfz", c.category, "s.ogg", c.keys, c.velocity, {}};
    auto checked = check_region(r);
    EXPECT_EQ(checked ? std::string() : checked.error().message, c.message) << c.category;
  }
}

TEST(ManifestValidation, DocumentsAndRegionOrder) {
  const ProgramDescriptor program{"p", "P", "a.sfz", true};
  // The first entry matches only the program and the second only the path; the third and fourth
  // match both. The region counts 1 to 4 serve as labels that tell which entry was found.
  const std::vector<SfzDocumentDescriptor> documents{
      {"b.sfz", "p", 1, 1, ""}, {"a.sfz", "q", 2, 1, ""}, {"a.sfz", "p", 3, 1, ""}, {"a.sfz", "p", 4, 1, ""}};
  const SfzDocumentDescriptor* found = find_program_document(documents, program);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->region_count, 3u);  // the first that matches both
  // With only the two half matches left, nothing is found and the result is null.
  EXPECT_EQ(find_program_document(std::span(documents).first(2), program), nullptr);

  // Stable: equal indices keep their manifest order.
  std::vector<RegionDescriptor> regions(4);
  // Each region keeps its starting position in `sample`, so its way through the sort can be
  // followed.
  const std::uint64_t indices[] = {2, 0, 2, 1};
  for (std::size_t i = 0; i < 4; ++i) {
    regions[i].index = indices[i];
    regions[i].sample = std::to_string(i);
  }
  sort_region_refs(regions);
  std::vector<std::string> order;
  for (const auto& r : regions) order.push_back(r.sample);
  // Index 0 was at position 1 and index 1 at position 3. The two regions with index 2 were at
  // positions 0 and 2 and must stay in that order, which an unstable sort would not guarantee.
  EXPECT_EQ(order, (std::vector<std::string>{"1", "3", "0", "2"}));
}

}  // namespace
}  // namespace tambrelo
