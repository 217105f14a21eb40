/*
 * Tests the way from a search environment to a loaded piano. Discovery picks a candidate folder,
 * then the load reads the manifest, checks it against a contract, hashes the files and decodes the
 * sample prefixes, reporting percentages on the way. A failure at any of these steps is expected
 * to leave the built-in piano with a status that names the reason, while cancellation gives a
 * separate result. Most tests compare that status and the recorded reports, since the last report
 * shows how far a load came. Cases that need decodable audio use the built bank, the others a
 * generated one.
 */
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio/discovery/discovery.hpp"
#include "bank_fixture.hpp"
#include "fixture_bank/fixture_bank.hpp"
#include "fixture_bank/fixture_contract.hpp"
#include "tambrelo/synth/instruments/piano/piano_bank.hpp"

namespace tambrelo {
namespace {

namespace fs = std::filesystem;
using test::FixtureBank;
using test::kNeverCancel;
using test::Reports;
using test::TempDir;
using test::write_file;

// An environment of the test's own: the given variables, an optional
// executable path and a system folder inside the test's temporary folder.
DiscoveryEnvironment environment(std::map<std::string, std::string> variables,
                                 const std::optional<fs::path>& executable, fs::path system_banks) {
  DiscoveryEnvironment env;
  // The map is moved into the callback, so the environment owns its variables and does not depend
  // on the process environment.
  env.lookup = [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
  env.executable_path = [executable] { return executable; };
  env.system_banks = std::move(system_banks);
  return env;
}

BankStatus invalid(const fs::path& root, std::string reason) { return {BankStatus::Invalid{root, std::move(reason)}}; }

// Returns a reference into the given result, which must outlive its use; a temporary is fine
// within one statement. For a cancelled result the test is marked as failed and an empty value is
// returned, so that the caller can go on without a null check.
const BankDiscovery::Loaded& loaded(const BankDiscovery& result) {
  const auto* value = std::get_if<BankDiscovery::Loaded>(&result.value);
  EXPECT_NE(value, nullptr);
  static const BankDiscovery::Loaded kNone{};
  return value != nullptr ? *value : kNone;
}

// The order is the priority: APPDIR first, then two places relative to the folder of the
// executable, then the system folder.
TEST(BankDiscovery, CandidatesInSearchOrder) {
  const auto env = environment({{"APPDIR", "/opt/app"}}, fs::path("/opt/app/usr/bin/tambrelo"), "/sys-banks");
  const std::vector<fs::path> expected{
      "/opt/app/usr/share/tambrelo/piano-banks/salamander-grand-v3",
      "/opt/app/usr/bin/resources/piano-banks/salamander-grand-v3",
      "/opt/app/usr/bin/../Resources/piano-banks/salamander-grand-v3",
      "/sys-banks/salamander-grand-v3",
  };
  const auto candidates = piano_bank_candidates(env);
  ASSERT_EQ(candidates.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(candidates[i].string(), expected[i].string());  // joined as written, ".." kept
  }
  // A variable or executable path that is absent contributes no candidate, which leaves the system
  // folder alone.
  EXPECT_EQ(piano_bank_candidates(environment({}, std::nullopt, "/sys-banks")),
            std::vector<fs::path>{"/sys-banks/salamander-grand-v3"});
  EXPECT_EQ(DiscoveryEnvironment::process().system_banks, fs::path("/usr/share/tambrelo/piano-banks"));
}

// An empty variable is no variable: the search goes on to the next place
// instead of inspecting a folder with an empty name.
TEST(BankDiscovery, AnEmptyResourceDirIsUnset) {
  ASSERT_EQ(::setenv("TAMBRELO_RESOURCE_DIR", "", 1), 0);
  // Taken once, while the variable is empty. The lookups below follow the later changes, so the
  // environment has to read the variable at each call and not keep a snapshot.
  const DiscoveryEnvironment process = DiscoveryEnvironment::process();
  EXPECT_EQ(process.lookup("TAMBRELO_RESOURCE_DIR"), std::nullopt);
  ASSERT_EQ(::setenv("TAMBRELO_RESOURCE_DIR", "/banks", 1), 0);
  EXPECT_EQ(process.lookup("TAMBRELO_RESOURCE_DIR"), std::optional<std::string>("/banks"));
  ASSERT_EQ(::unsetenv("TAMBRELO_RESOURCE_DIR"), 0);
  EXPECT_EQ(process.lookup("TAMBRELO_RESOURCE_DIR"), std::nullopt);
}

// None of the places named in the environment exists inside the temporary folder, so the search
// runs through them all without reading a manifest.
TEST(BankDiscovery, NothingFoundLeavesTheBuiltInPianoAfterOneReport) {
  TempDir temp;
  Reports reports;
  const auto result = discover_piano_bank(
      reports.sink(), kNeverCancel, production_bank_contract(),
      environment({{"APPDIR", (temp.path() / "app").string()}}, temp.path() / "bin/tambrelo", temp.path() / "system"));
  const auto& value = loaded(result);
  EXPECT_EQ(value.label, "tonewell modal piano fallback");
  // A missing bank is Degraded and not Invalid: Invalid is for a bank that was found and refused,
  // and it carries that bank's folder.
  EXPECT_EQ(value.status,
            (BankStatus{BankStatus::Degraded{"Salamander Grand V3 is not installed; using the built-in piano",
                                             BankSource::built_in()}}));
  EXPECT_EQ(value.status.report_name(), "degraded");
  EXPECT_EQ(reports.seen, (std::vector<std::pair<int, std::string>>{{1, "resolving piano bank location"}}));
}

TEST(BankDiscovery, TheResourceDirectoryIsTheOnlyCandidateWhenSet) {
  TempDir temp;
  // A system candidate that exists is never looked at once the variable is set.
  fs::create_directories(temp.path() / "system/salamander-grand-v3");
  const auto system = temp.path() / "system";

  // The value itself holds the manifest.
  const auto direct = temp.path() / "direct";
  // An empty array is valid JSON of the wrong shape, so the manifest is found and the failure
  // comes from parsing it.
  write_file(direct / "tambrelo.bank.v1.json", "[]");
  // The value holds piano-banks/salamander-grand-v3.
  const auto nested = temp.path() / "nested";
  write_file(nested / "piano-banks/salamander-grand-v3/tambrelo.bank.v1.json", "{}");
  // Anything else is loaded as it is, and fails.
  const auto other = temp.path() / "other";
  fs::create_directories(other);

  // value is what the variable holds, folder is the place the load must choose for it, and reason
  // is the text expected from loading that folder.
  struct Case {
    fs::path value;
    fs::path folder;
    std::string reason;
  } cases[] = {
      {direct, direct,
       "invalid piano bank manifest: invalid length 0, expected struct BankManifest with 8 elements at line 1 column "
       "2"},
      {nested, nested / "piano-banks/salamander-grand-v3",
       "invalid piano bank manifest: missing field `schema` at line 1 column 2"},
      {other, other, fmt::format("cannot inspect {}/tambrelo.bank.v1.json: No such file or directory", other.string())},
      {temp.path() / "missing", temp.path() / "missing",
       fmt::format("cannot inspect directory {}/missing: No such file or directory", temp.path().string())},
  };
  for (const Case& c : cases) {
    // Checks the choice of folder on its own, before the whole discovery. A value with neither a
    // manifest nor the nested folder comes back unchanged, even if it does not exist.
    EXPECT_EQ(resource_dir_bank_folder(c.value), c.folder);
    Reports reports;
    const auto result =
        discover_piano_bank(reports.sink(), kNeverCancel, production_bank_contract(),
                            environment({{"TAMBRELO_RESOURCE_DIR", c.value.string()}}, std::nullopt, system));
    const auto& value = loaded(result);
    EXPECT_EQ(value.label, "tonewell modal piano fallback");
    // The status names the folder that was set, so a bad value is reported to the user and not
    // hidden by the system candidate.
    EXPECT_EQ(value.status, invalid(c.folder, c.reason)) << c.value;
    // Both reports come before the failure, and the next one, 6 percent, is never reached.
    EXPECT_EQ(reports.seen, (std::vector<std::pair<int, std::string>>{{1, "resolving piano bank location"},
                                                                      {3, "reading typed piano bank manifest"}}));
  }
}

TEST(BankDiscovery, TheFirstExistingCandidateIsLoadedEvenAsAPlainFile) {
  TempDir temp;
  const auto appdir_candidate = temp.path() / "app/usr/share/tambrelo/piano-banks/salamander-grand-v3";
  // A plain file takes the place of the first candidate, while a real folder exists at a later
  // one. Existence alone settles the choice, so the load fails here and the search does not move
  // on.
  write_file(appdir_candidate, "not a folder");
  fs::create_directories(temp.path() / "bin/resources/piano-banks/salamander-grand-v3");
  const auto result = discover_piano_bank(
      Reports{}.sink(), kNeverCancel, production_bank_contract(),
      environment({{"APPDIR", (temp.path() / "app").string()}}, temp.path() / "bin/tambrelo", temp.path() / "system"));
  EXPECT_EQ(loaded(result).status,
            invalid(appdir_candidate, "resource path must be a real directory: " + appdir_candidate.string()));

  // Without APPDIR the folder beside the executable is next.
  const auto beside = discover_piano_bank(Reports{}.sink(), kNeverCancel, production_bank_contract(),
                                          environment({}, temp.path() / "bin/tambrelo", temp.path() / "system"));
  const auto beside_folder = temp.path() / "bin/resources/piano-banks/salamander-grand-v3";
  // The folder exists but is empty, so this candidate gets past the directory check and fails at
  // its missing manifest.
  EXPECT_EQ(loaded(beside).status,
            invalid(beside_folder, fmt::format("cannot inspect {}/tambrelo.bank.v1.json: No such file or directory",
                                               beside_folder.string())));
}

TEST(BankDiscovery, CancellationEndsTheRun) {
  TempDir temp;
  FixtureBank bank;
  const auto env = environment({{"TAMBRELO_RESOURCE_DIR", bank.bank_folder().string()}}, std::nullopt, temp.path());

  Reports at_start;
  // A poll that is true from its first call ends the run after the 1 percent report, before the
  // manifest is reported at 3 percent.
  EXPECT_EQ(discover_piano_bank(
                at_start.sink(), [] { return true; }, bank.contract(), env)
                .value.index(),
            1u);
  EXPECT_EQ(at_start.seen, (std::vector<std::pair<int, std::string>>{{1, "resolving piano bank location"}}));
  // A cancelled run loaded nothing, so it has no label, not even that of the built-in piano.
  EXPECT_FALSE(BankDiscovery{BankDiscovery::Cancelled{}}.label().has_value());

  // The load's own poll, before its first report.
  Reports at_load;
  int polls = 0;
  // The answer is true at the second poll only and false again afterwards, so the run must act on
  // a single true answer and cannot count on asking again.
  const auto result = discover_piano_bank(
      at_load.sink(), [&] { return ++polls == 2; }, bank.contract(), env);
  EXPECT_TRUE(std::holds_alternative<BankDiscovery::Cancelled>(result.value));
  EXPECT_EQ(at_load.seen.size(), 1u);
}

// The Vorbis bank the build wrote, with the contract generated beside it.
const fs::path kBuiltBank = TAMBRELO_FIXTURE_BANK_DIR;

TEST(BankDiscovery, TheFixtureBankLoadsAsTheStreamedPiano) {
  Reports reports;
  const auto result =
      discover_piano_bank(reports.sink(), kNeverCancel, fixture_bank_contract(),
                          environment({{"TAMBRELO_RESOURCE_DIR", kBuiltBank.string()}}, std::nullopt, "/none"));
  const auto& value = loaded(result);
  EXPECT_EQ(value.status, (BankStatus{BankStatus::Ready{BankSource{
                              BankSource::ExternalManifest{kBuiltBank, kBuiltBank / "tambrelo.bank.v1.json"}}}}));
  EXPECT_EQ(value.label, "Salamander Grand Piano V3 \u00b7 Retuned mapping");
  EXPECT_EQ(value.piano.kind(), 2);

  // 1, 3, 6, hashing up to 44, 45, decoding up to 92, 93, 99, 100.
  const auto percents = reports.percents();
  // 169 reports in all. Indexes 0 to 2 are the opening ones, 3 to 83 the hashing, 84 the single 45
  // percent report, 85 to 165 the decoding and 166 to 168 the closing ones. The index checks below
  // follow from this layout.
  ASSERT_EQ(percents.size(), 3u + 81u + 1u + 81u + 3u);
  EXPECT_EQ(std::vector<int>(percents.begin(), percents.begin() + 3), (std::vector<int>{1, 3, 6}));
  EXPECT_EQ(percents[83], 44);
  EXPECT_EQ(reports.seen[84], (std::pair<int, std::string>{45, "decoding bounded resident attack prefixes"}));
  EXPECT_EQ(percents[165], 92);
  EXPECT_EQ(std::vector<int>(percents.end() - 3, percents.end()), (std::vector<int>{93, 99, 100}));
  EXPECT_EQ(reports.seen.back().second, "Salamander Grand V3 ready");
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));

  // The library hands out copies that share the bank.
  const PianoLibrary library(value);
  const PianoSource copy = library.piano_source();
  const auto& streamed = std::get<PianoSource::Streamed>(value.piano.value);
  // Compares addresses and not contents: a copied source must refer to the same bank, because a
  // second bank would hold the decoded samples twice.
  EXPECT_EQ(std::get<PianoSource::Streamed>(copy.value).bank.get(), streamed.bank.get());
  ASSERT_TRUE(streamed.bank->aux().has_value());
  EXPECT_EQ(&std::get<PianoSource::Streamed>(copy.value).bank->aux()->release(), &streamed.bank->aux()->release());
  EXPECT_EQ(library.stream_stats(), streamed.bank->stats());
  EXPECT_EQ(library.label(), value.label);
  EXPECT_EQ(library.status(), value.status);
}

TEST(BankDiscovery, OneDamagedFileLeavesTheBuiltInPiano) {
  TempDir temp;
  const fs::path bank = temp.path() / "salamander-grand-v3";
  // Works on a copy, because the built bank is shared with other tests and must stay intact.
  fs::copy(kBuiltBank, bank, fs::copy_options::recursive);
  // Only the two paths are filled in, to let flip_byte find the file; the manifest and contract in
  // this object stay at their defaults and are not used for the load.
  fixture::GeneratedBank generated;
  generated.bank_folder = bank;
  generated.audio_root = bank / "bank";
  fixture::flip_byte(generated, "samples/sustain/60v9.ogg", 200);

  // Loads the folder directly and so skips the candidate search and its 1 percent report.
  const auto result = load_piano_bank(bank, Reports{}.sink(), kNeverCancel, fixture_bank_contract());
  const auto& value = loaded(result);
  EXPECT_EQ(value.status,
            invalid(bank, "bank file SHA-256 mismatch: " + (bank / "bank/samples/sustain/60v9.ogg").string()));
  EXPECT_EQ(value.label, "tonewell modal piano fallback");
  EXPECT_EQ(value.piano.kind(), 0);
  // The built-in piano streams nothing from disk, so there are no statistics to share and the
  // pointer is null.
  EXPECT_EQ(PianoLibrary(value).stream_stats(), nullptr);
}

// Links are refused inside the bank only: a bank folder reached through a
// linked folder above it (a home or a data disk linked into place) loads, and
// its samples are named for the decoder, which follows no link at all, by a
// path without one.
TEST(BankDiscovery, ABankBelowALinkedFolderLoads) {
  TempDir temp;
  const fs::path linked = temp.path() / "linked-banks";
  // Links the parent of the bank, so the link lies above the bank folder and the bank folder
  // itself is a real one.
  fs::create_directory_symlink(kBuiltBank.parent_path(), linked);
  const fs::path bank = linked / kBuiltBank.filename();

  const auto result = load_piano_bank(bank, Reports{}.sink(), kNeverCancel, fixture_bank_contract());
  const auto& value = loaded(result);
  // The status keeps the path as it was given, through the link, so the user sees the place they
  // know.
  EXPECT_EQ(
      value.status,
      (BankStatus{BankStatus::Ready{BankSource{BankSource::ExternalManifest{bank, bank / "tambrelo.bank.v1.json"}}}}))
      << value.status.report_name();
  ASSERT_EQ(value.piano.kind(), 2);
  const PianoAsset& asset = std::get<PianoSource::Streamed>(value.piano.value).bank->assets().front();
  // The sample's path equals its own canonical form, so the link was resolved before the path was
  // stored.
  EXPECT_EQ(*asset.path, fs::canonical(*asset.path));
}

TEST(BankDiscovery, CancellationDuringAssemblyIsNotAFailure) {
  int polls = 0;
  // The poll answers true once, at call 1 + 641 + 100 = 742, where 641 is the number of audio
  // files. That lies beyond one poll per file, in the later part of the load. The plain counter
  // also requires that the poll is not called from two threads at once.
  const auto result = load_piano_bank(
      kBuiltBank, Reports{}.sink(), [&] { return ++polls == 1 + 641 + 100; }, fixture_bank_contract());
  EXPECT_TRUE(std::holds_alternative<BankDiscovery::Cancelled>(result.value));
}

// A bank that passes every check but whose audio cannot be decoded ends
// with the first sample's decoding error.
TEST(BankDiscovery, AnUndecodableBankIsInvalid) {
  // The default fixture writes files that have the Ogg signature but no decodable audio. Their
  // digests match the manifest, so hashing passes and decoding is the first step that can fail.
  FixtureBank bank;
  Reports reports;
  const auto result = load_piano_bank(bank.bank_folder(), reports.sink(), kNeverCancel, bank.contract());
  const auto& status = std::get<BankStatus::Invalid>(loaded(result).status.value);
  // Only the start is compared, because the rest of the message is the decoder's own text.
  EXPECT_TRUE(status.reason.starts_with("cannot decode bounded prefix for samples/pedal/pedal.down.1.ogg: "))
      << status.reason;
  EXPECT_EQ(result.label(), "tonewell modal piano fallback");
  const auto percents = reports.percents();
  // 2 + 81 + 1 = 84. The 1 percent report is absent because the load was called without the
  // search.
  ASSERT_EQ(percents.size(), 84u);  // 3, 6, 81 hashing reports, 45
  EXPECT_EQ(percents.back(), 45);

  // Without a cancel callback there is no cancelled outcome, so this variant returns the loaded
  // value itself and needs no unpacking.
  const auto uncancellable = discover_piano_bank_uncancellable(
      Reports{}.sink(), bank.contract(),
      environment({{"TAMBRELO_RESOURCE_DIR", bank.bank_folder().string()}}, std::nullopt, "/none"));
  EXPECT_EQ(uncancellable.status, loaded(result).status);
  EXPECT_EQ(PianoLibrary(uncancellable).status().report_name(), "invalid");
}

// Prefixes are decoded while files are still hashed, yet a digest that fails
// late in the manifest is the reason, not the decoding errors of the files
// verified before it.
TEST(BankDiscovery, ALateBadDigestOutranksEarlierDecodingErrors) {
  FixtureBank bank;
  const std::string& last = bank.manifest().files.back().path;
  // Damages the file that is listed last. No file in this bank can be decoded, so decoding errors
  // of earlier files compete with this digest error for the reported reason.
  fixture::flip_byte(bank.generated(), last, 2);
  Reports reports;
  const auto result = load_piano_bank(bank.bank_folder(), reports.sink(), kNeverCancel, bank.contract());
  // The digest error must win, so that the reason does not depend on how far decoding ran ahead of
  // hashing.
  EXPECT_EQ(loaded(result).status,
            invalid(bank.bank_folder(), "bank file SHA-256 mismatch: " + (bank.audio_root() / last).string()));
  EXPECT_EQ(result.label(), "tonewell modal piano fallback");
  const auto percents = reports.percents();
  ASSERT_FALSE(percents.empty());
  EXPECT_LT(percents.back(), 44);  // no hashing report after the last file's check
}

// Only the contract differs between a fixture load and the program's: with
// the production contract, whose open values are unset, the same bank is
// refused at its provenance before any file is hashed.
TEST(BankDiscovery, TheProductionContractRefusesTheFixtureBank) {
  FixtureBank bank;
  Reports reports;
  const auto result = load_piano_bank(bank.bank_folder(), reports.sink(), kNeverCancel, production_bank_contract());
  EXPECT_EQ(loaded(result).status,
            invalid(bank.bank_folder(), "piano bank provenance does not match the pinned upstream archive"));
  // The list stops at the manifest report; the 6 percent report that opens the hashing is missing,
  // which shows that no audio file was verified.
  EXPECT_EQ(reports.percents(), std::vector<int>{3});

  // A manifest that departs from the pinned bank fails the same way, with its reason.
  BankManifest later = bank.manifest();
  // The schema is the one field changed, and the load below uses the fixture's own contract, so no
  // other mismatch can be the reason.
  later.schema = "tambrelo.bank.v2";
  bank.write_manifest(test::to_json(later).dump());
  EXPECT_EQ(loaded(load_piano_bank(bank.bank_folder(), Reports{}.sink(), kNeverCancel, bank.contract())).status,
            invalid(bank.bank_folder(), "piano bank manifest schema must be tambrelo.bank.v1"));
}

TEST(BankDiscovery, TheFolderChecksAfterValidation) {
  FixtureBank bank;
  Reports reports;
  // Calls the folder check by itself, with the manifest and program from memory, so parsing and
  // contract checks play no part.
  auto verified = verify_bank_folder(bank.bank_folder(), bank.manifest(), bank.program(), reports.sink(), kNeverCancel);
  ASSERT_TRUE(verified) << verified.error().message;
  EXPECT_EQ(verified->size(), 641u);
  // One report announces the work and 81 follow during the hashing, the same 81 that a whole load
  // shows.
  ASSERT_EQ(reports.seen.size(), 82u);
  EXPECT_EQ(reports.seen[0], (std::pair<int, std::string>{6, "verifying 641 pinned audio files"}));
  EXPECT_EQ(reports.seen[1].first, 6);
  EXPECT_EQ(reports.seen.back().first, 44);

  int polls = 0;
  // Call 300 falls among the 641 files, so the check is stopped partway through.
  auto cancelled = verify_bank_folder(bank.bank_folder(), bank.manifest(), bank.program(), Reports{}.sink(),
                                      [&] { return ++polls == 300; });
  // At this level cancellation travels as an error with a fixed text, unlike the Cancelled result
  // that a whole load gives.
  EXPECT_EQ(cancelled.error().message, kDiscoveryCancelledText);

  // Legal files first, then the SFZ documents, both before any audio file.
  BankManifest broken = bank.manifest();
  // Both lengths are made wrong at once. The first call must name the legal file, and only after
  // that length is put right does the second call name the SFZ document, which proves their order.
  broken.provenance.license.artifacts[0].bytes += 1;
  broken.sfz_documents[0].bytes += 1;
  Reports none;
  auto legal = verify_bank_folder(bank.bank_folder(), broken, bank.program(), none.sink(), kNeverCancel);
  EXPECT_TRUE(legal.error().message.starts_with("legal artifact notice failed byte verification: "));
  broken.provenance.license.artifacts[0].bytes -= 1;
  auto document = verify_bank_folder(bank.bank_folder(), broken, bank.program(), none.sink(), kNeverCancel);
  EXPECT_TRUE(document.error().message.starts_with("bank file length mismatch for ")) << document.error().message;
  // The same recorder served both calls; that it is still empty shows that neither reached the
  // report before the audio files.
  EXPECT_TRUE(none.seen.empty());

  // The audio root must be a real folder.
  fs::rename(bank.audio_root(), bank.temp() / "audio");
  fs::create_directory_symlink(bank.temp() / "audio", bank.audio_root());
  auto linked = verify_bank_folder(bank.bank_folder(), bank.manifest(), bank.program(), none.sink(), kNeverCancel);
  EXPECT_EQ(linked.error().message, "resource path must be a real directory: " + bank.audio_root().string());
}

TEST(BankStatus, EqualityCopiesAndNames) {
  // The doubled slash is the one difference from b. It adds no path component, so the two compare
  // as equal although their text differs.
  const BankStatus a{BankStatus::Invalid{"/banks//salamander-grand-v3/", "why"}};
  const BankStatus b{BankStatus::Invalid{"/banks/salamander-grand-v3/", "why"}};
  EXPECT_EQ(a, b);  // paths compare component by component
  BankStatus copy = a;
  EXPECT_EQ(copy, a);
  // Changing the copy must leave the original as it was; if they shared the reason, the two would
  // still be equal below.
  std::get<BankStatus::Invalid>(copy.value).reason = "other";
  EXPECT_NE(copy, a);
  // The percentage counts in the comparison too, so 3 and 6 with the same text are different
  // states.
  EXPECT_NE((BankStatus{BankStatus::Loading{"x", 3}}), (BankStatus{BankStatus::Loading{"x", 6}}));

  const BankSource external{BankSource::ExternalManifest{"/b", "/b/tambrelo.bank.v1.json"}};
  EXPECT_EQ(BankSource::built_in().report_name(), "built-in");
  EXPECT_EQ(external.report_name(), "external-manifest");
  // These names are fixed strings for reports, so renaming a status type must not change them.
  const std::pair<BankStatus, std::string_view> names[] = {
      {{BankStatus::Loading{"x", 1}}, "loading"},
      {{BankStatus::Ready{external}}, "ready"},
      {{BankStatus::Degraded{"r", BankSource::built_in()}}, "degraded"},
      {a, "invalid"},
  };
  for (const auto& [status, name] : names) EXPECT_EQ(status.report_name(), name);
}

}  // namespace
}  // namespace tambrelo
