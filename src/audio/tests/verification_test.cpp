/*
 * Exercises the SHA-256 hasher and the bank checks built on it: a single file, the whole declared
 * audio set, the SFZ documents and the legal artifacts. Most tests are tables whose rows spoil one
 * detail of otherwise valid input, run the check and compare the exact error text, with an empty
 * text standing for success. A check reports a single failure, so rows with two defects also pin
 * which rule runs first. The generated bank is shared between tests, which is why rows edit copies
 * of its descriptors, and the test that moves a folder builds a bank of its own.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio/audio_files/bank_documents.hpp"
#include "audio/audio_files/bank_file_check.hpp"
#include "audio/audio_files/bank_files.hpp"
#include "audio/audio_files/sha256.hpp"
#include "audio/paths/bank_paths.hpp"
#include "bank_fixture.hpp"

namespace tambrelo {
namespace {

namespace fs = std::filesystem;
using test::FixtureBank;
using test::kNeverCancel;
using test::Reports;
using test::TempDir;
using test::write_file;

// The shared tree; tests that change files on disk add new ones only.
FixtureBank& shared_bank() {
  // Built on the first call and kept for the rest of the process, so a file one test adds is still
  // there for the next. That is harmless because verification goes by the declared list:
  // undeclared files on disk do not make it fail.
  static FixtureBank bank;
  return bank;
}

// Feeding one byte at a time must give the same digest as one call with the whole text, since file
// checks hash their input in pieces.
TEST(Sha256, KnownDigestsAndChunking) {
  EXPECT_EQ(test::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(test::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 sha;
  const std::string text = "abc";
  // A one-character span over the loop's copy; update must be done with the bytes when it returns,
  // because the copy is gone on the next turn.
  for (char c : text) sha.update(std::as_bytes(std::span(&c, 1)));
  EXPECT_EQ(Sha256::hex(sha.finish()), test::sha256_hex("abc"));
  // The first finish also reset the state, so a second one with no update in between gives the
  // digest of empty input, not that of "abc" again.
  EXPECT_EQ(Sha256::hex(sha.finish()), test::sha256_hex(""));  // starts afresh
}

// The digest text is judged first, before the file is touched, and the Ogg prefix comes after the
// digest comparison. Rows with two defects and the removed file at the end hold that order in
// place.
TEST(BankFileCheck, ChecksRunInOrderAndTheLaterOnesWait) {
  TempDir temp;
  // The length is 200004 bytes, so at 64 KiB a read there are three full reads and a last one of
  // 3396 bytes. Both the full and the partial read must reach the hash.
  const std::string ogg = "OggS" + std::string(200000, 'x');  // several 64 KiB reads
  const std::string riff = "RIFF" + std::string(20, 'y');
  write_file(temp.path() / "a.ogg", ogg);
  write_file(temp.path() / "b.ogg", riff);
  write_file(temp.path() / "short", "Og");
  write_file(temp.path() / "empty", "");
  const auto at = [&](const char* name) { return (temp.path() / name).string(); };
  // verify_bank_file takes an already resolved path, not a name, so resolution is a separate step
  // that has to succeed before any row can test the check itself.
  const auto resolve = [&](const char* name) {
    auto resolved = resolve_bank_path(temp.path(), name);
    EXPECT_TRUE(resolved) << name;
    return std::move(*resolved);
  };
  std::string upper = test::sha256_hex(ogg);
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF. The row using this text passes, so expected digests may be written in either case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    const char* name;
    std::uint64_t bytes;
    // The malformed rows cover both halves of the form rule: dropping the first character leaves
    // 63 digits, while replacing it with "g" keeps 64 characters but one is not hexadecimal.
    std::string digest;
    // Asks for the Ogg signature test as well. With it off, the RIFF file and the two-byte file
    // pass on length and digest alone; with it on, a file too short to hold the prefix fails like
    // one with the wrong prefix.
    bool ogg_test;
    std::string error;  // empty: passes
  } cases[] = {
      {"a.ogg", ogg.size(), test::sha256_hex(ogg), true, ""},
      {"a.ogg", ogg.size(), upper, true, ""},
      {"a.ogg", ogg.size(), test::sha256_hex(ogg).substr(1), true,
       fmt::format("invalid expected SHA-256 for {}", at("a.ogg"))},
      {"a.ogg", ogg.size(), "g" + test::sha256_hex(ogg).substr(1), true,
       fmt::format("invalid expected SHA-256 for {}", at("a.ogg"))},
      {"a.ogg", ogg.size() - 1, test::sha256_hex(ogg), true,
       fmt::format("bank file length mismatch for {}: expected {}, found {}", at("a.ogg"), ogg.size() - 1, ogg.size())},
      {"a.ogg", ogg.size(), test::sha256_hex(riff), true, fmt::format("bank file SHA-256 mismatch: {}", at("a.ogg"))},
      // Wrong digest and wrong signature: the digest is reported.
      {"b.ogg", riff.size(), test::sha256_hex(ogg), true, fmt::format("bank file SHA-256 mismatch: {}", at("b.ogg"))},
      {"b.ogg", riff.size(), test::sha256_hex(riff), true, fmt::format("invalid Ogg prefix: {}", at("b.ogg"))},
      {"b.ogg", riff.size(), test::sha256_hex(riff), false, ""},
      {"short", 2, test::sha256_hex("Og"), true, fmt::format("invalid Ogg prefix: {}", at("short"))},
      {"short", 2, test::sha256_hex("Og"), false, ""},
      {"empty", 0, test::sha256_hex(""), true, fmt::format("invalid Ogg prefix: {}", at("empty"))},
  };
  for (const Case& c : cases) {
    auto status = verify_bank_file(resolve(c.name), c.bytes, c.digest, c.ogg_test);
    // Success is turned into an empty string so that one comparison covers passing and failing
    // rows, and an unexpected error shows its text.
    EXPECT_EQ(status ? std::string() : status.error().message, c.error) << c.name << " " << c.digest;
  }

  // The digest's form is checked before the file is touched: here it is gone.
  auto gone = resolve("a.ogg");
  // The path has to be resolved before this removal, so that a missing file is met by the check
  // and not by the resolving step.
  fs::remove(temp.path() / "a.ogg");
  // Three things are wrong here: the file is gone, the length is 1 and the digest has 63
  // characters. Only the last is reported, which proves that the form test needs no file access.
  EXPECT_EQ(verify_bank_file(gone, 1, std::string(63, 'a'), true).error().message,
            fmt::format("invalid expected SHA-256 for {}", at("a.ogg")));
}

TEST(BankFiles, The641FilesVerifyWithProgressInTheirBand) {
  FixtureBank& bank = shared_bank();
  Reports reports;
  int polls = 0;
  // The cancel callback doubles as a counter: it never cancels, and the count shows it is asked
  // exactly once per file.
  auto verified = verify_bank_files(bank.audio_root(), bank.manifest().files, bank.program(), reports.sink(), [&] {
    ++polls;
    return false;
  });
  ASSERT_TRUE(verified) << verified.error().message;
  EXPECT_EQ(polls, 641);
  // Together with the lookups below, the size rules out extra entries: 641 declared paths are each
  // found once, and the map holds no more than that.
  ASSERT_EQ(verified->size(), 641u);
  for (const FileDescriptor& file : bank.manifest().files) {
    ASSERT_EQ(verified->count(file.path), 1u) << file.path;
    EXPECT_EQ(verified->at(file.path), file);
  }
  EXPECT_TRUE(verified->count("samples/pedal/pedal.down.1.ogg"));  // two dots, extension "ogg"

  // After files 1, 9, 17, ... 641: 81 reports from 6 rising to 44.
  const auto percents = reports.percents();
  // Reports come after every eighth file counted from the first, so entry i belongs to file 1 + 8
  // * i, and 640 / 8 + 1 gives 81. The integer division keeps file 9 at 6, since 9 * 38 / 641 is
  // 0, while file 321 gives 6 + 19 = 25.
  ASSERT_EQ(percents.size(), 81u);
  EXPECT_EQ(percents.front(), 6);
  EXPECT_EQ(percents[1], 6);    // after file 9
  EXPECT_EQ(percents[2], 7);    // after file 17: 6 + 17 * 38 / 641
  EXPECT_EQ(percents[40], 25);  // after file 321
  EXPECT_EQ(percents.back(), 44);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  for (const auto& [percent, message] : reports.seen) EXPECT_EQ(message, "hashing pinned Salamander audio");
}

// Path rules come before metadata rules, both come before the file is read, and rules about the
// whole set come last. The frames rows mark a boundary: 12001 is refused and 12002 accepted.
TEST(BankFiles, EachRuleHasItsTextInTheOrderTheChecksRun) {
  FixtureBank& bank = shared_bank();
  const std::string audio = bank.audio_root().string();
  const std::vector<FileDescriptor>& files = bank.manifest().files;
  // A file that is not Ogg, added beside the declared ones.
  const std::string riff = "RIFF0000WAVE";
  // These two files stay in the shared tree. Rows that do not declare them still pass, which shows
  // the check does not scan the folder for strays.
  write_file(bank.audio_root() / "odd/riff.ogg", riff);
  write_file(bank.audio_root() / "odd/extra.ogg", "OggS extra");
  const FileDescriptor first = files[0];
  std::string upper = first.sha256;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    std::string label;
    // Receives the row's own copies of the file list and the program, so a row can break either
    // one without affecting the next.
    std::function<void(std::vector<FileDescriptor>&, DefaultProgramRegions&)> change;
    // The row with a NUL in its path gives explicit lengths, because a plain C string would end at
    // the NUL: 34 characters of message and 6 of path make 40.
    std::string error;               // empty: passes
    // Left empty, progress is not compared. A row that spoils index 5 expects {6}: five files were
    // verified first, but only file 1 falls on a report.
    std::vector<int> percents = {};  // when given, the progress reported before the failure
  } cases[] = {
      {"backslash",
       [](auto& f, auto&) { f[5].path = "samples\\a.ogg"; },
       "unsafe or non-Ogg bank file path: samples\\a.ogg",
       {6}},
      {"doubled slash", [](auto& f, auto&) { f[5].path = "samples//a.ogg"; },
       "unsafe or non-Ogg bank file path: samples//a.ogg"},
      {"dot", [](auto& f, auto&) { f[5].path = "./a.ogg"; }, "unsafe or non-Ogg bank file path: ./a.ogg"},
      {"dot dot", [](auto& f, auto&) { f[5].path = "samples/../a.ogg"; },
       "unsafe or non-Ogg bank file path: samples/../a.ogg"},
      {"absolute", [](auto& f, auto&) { f[5].path = "/a.ogg"; }, "unsafe or non-Ogg bank file path: /a.ogg"},
      {"drive", [](auto& f, auto&) { f[5].path = "C:/a.ogg"; }, "unsafe or non-Ogg bank file path: C:/a.ogg"},
      {"capitals", [](auto& f, auto&) { f[5].path = "samples/a.OGG"; },
       "unsafe or non-Ogg bank file path: samples/a.OGG"},
      {"dot only", [](auto& f, auto&) { f[5].path = "samples/.ogg"; },
       "unsafe or non-Ogg bank file path: samples/.ogg"},
      {"no extension", [](auto& f, auto&) { f[5].path = "samples/ogg"; },
       "unsafe or non-Ogg bank file path: samples/ogg"},
      {"nul", [](auto& f, auto&) { f[5].path = std::string("a\0.ogg", 6); },
       std::string("unsafe or non-Ogg bank file path: a\0.ogg", 40)},
      {"path before metadata",
       [](auto& f, auto&) {
         // Both the path and the channel count are wrong, and the path message is the one
         // expected, so the path rule must run first.
         f[5].path = "/a.ogg";
         f[5].channels = 1;
       },
       "unsafe or non-Ogg bank file path: /a.ogg"},
      {"rate", [](auto& f, auto&) { f[5].sample_rate = 44100; }, "invalid audio metadata for " + files[5].path},
      {"channels", [](auto& f, auto&) { f[5].channels = 1; }, "invalid audio metadata for " + files[5].path},
      {"12001 frames", [](auto& f, auto&) { f[5].frames = 12001; }, "invalid audio metadata for " + files[5].path},
      {"12002 frames", [](auto& f, auto&) { f[5].frames = 12002; }, ""},
      {"no category", [](auto& f, auto&) { f[5].categories.clear(); }, "invalid audio metadata for " + files[5].path},
      {"upper-case digest", [&](auto& f, auto&) { f[0].sha256 = upper; }, ""},
      // The second declaration is refused after the first was hashed.
      {"duplicate", [](auto& f, auto&) { f[1] = f[0]; }, "duplicate audio file declaration: " + first.path, {6}},
      {"missing", [](auto& f, auto&) { f[5].path = "samples/missing.ogg"; },
       fmt::format("cannot inspect {}/samples/missing.ogg: No such file or directory", audio)},
      {"length", [](auto& f, auto&) { f[5].bytes += 1; },
       fmt::format("bank file length mismatch for {}/{}: expected {}, found {}", audio, files[5].path,
                   files[5].bytes + 1, files[5].bytes)},
      {"digest", [&](auto& f, auto&) { f[5].sha256 = first.sha256; },
       fmt::format("bank file SHA-256 mismatch: {}/{}", audio, files[5].path)},
      {"digest text", [](auto& f, auto&) { f[5].sha256.pop_back(); },
       fmt::format("invalid expected SHA-256 for {}/{}", audio, files[5].path)},
      {"signature",
       [&](auto& f, auto&) {
         // Length and digest are made to match the RIFF content, leaving the signature as the only
         // thing that can fail. The name ends in .ogg, so the path rule lets it through.
         f[5].path = "odd/riff.ogg";
         f[5].bytes = riff.size();
         f[5].sha256 = test::sha256_hex(riff);
       },
       fmt::format("invalid Ogg prefix: {}/odd/riff.ogg", audio)},
      // The set rule comes after every file was hashed.
      {"extra file",
       [](auto& f, auto&) {
         // The descriptor is valid in itself, with the right 10 bytes and digest, so it passes the
         // per-file checks and only the comparison with the program's samples can refuse it.
         f.push_back({"odd/extra.ogg", 10, test::sha256_hex("OggS extra"), 48000, 2, 14400, {"sustain"}});
       },
       "audio files must exactly equal the default program's 641 samples"},
      {"file left out", [](auto& f, auto&) { f.pop_back(); },
       "audio files must exactly equal the default program's 641 samples"},
      {"category",
       [](auto& f, auto&) {
         // The list is not empty, so the metadata rule accepts it, and "Sustain" does not count as
         // "sustain": the category match is case-sensitive.
         f[0].categories = {"release", "Sustain"};
       },
       fmt::format("file category metadata does not include sustain for {}", first.path)},
      {"undeclared sample", [](auto&, auto& p) { p.regions[3].sample = "samples/other.ogg"; },
       "region sample is undeclared: samples/other.ogg"},
  };
  for (Case& c : cases) {
    // Fresh copies for each row keep the shared manifest and program intact.
    std::vector<FileDescriptor> declared = files;
    DefaultProgramRegions program = bank.program();
    c.change(declared, program);
    Reports reports;
    auto verified = verify_bank_files(bank.audio_root(), declared, program, reports.sink(), kNeverCancel);
    EXPECT_EQ(verified ? std::string() : verified.error().message, c.error) << c.label;
    if (!c.percents.empty()) {
      EXPECT_EQ(reports.percents(), c.percents) << c.label;
    }
    if (c.label == "extra file") {
      // Reaching 44, the top of the band, shows that the hashing was through before the set rule
      // refused the list.
      EXPECT_EQ(reports.percents().back(), 44);
    }
  }
}

// The tenth poll answers true before file 10 is checked, so nine files are done and the reports
// are those after files 1 and 9. Both read 6, as 9 * 38 / 641 rounds down to 0. The count staying
// at 10 shows that no poll follows the cancelling one.
TEST(BankFiles, CancelIsAskedBeforeEachFile) {
  FixtureBank& bank = shared_bank();
  Reports reports;
  int polls = 0;
  auto cancelled = verify_bank_files(bank.audio_root(), bank.manifest().files, bank.program(), reports.sink(),
                                     [&] { return ++polls == 10; });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "tambrelo piano-bank discovery cancelled");
  EXPECT_EQ(polls, 10);
  EXPECT_EQ(reports.percents(), (std::vector<int>{6, 6}));  // after files 1 and 9
}

TEST(BankFiles, ALinkedFolderInsideTheAudioRootIsNamed) {
  // A private bank, because moving a folder would break the shared one for the tests that follow.
  FixtureBank bank;
  const fs::path release = bank.audio_root() / "samples/release";
  // The folder is moved and then linked back under its old name, so the declared paths still lead
  // to the same bytes. Lengths and digests would match; the link itself is the only ground for
  // refusal, and the error names the folder and not a file beneath it.
  fs::rename(release, bank.temp() / "release-copy");
  fs::create_directory_symlink(bank.temp() / "release-copy", release);
  Reports reports;
  auto verified =
      verify_bank_files(bank.audio_root(), bank.manifest().files, bank.program(), reports.sink(), kNeverCancel);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message, fmt::format("symbolic links are not allowed in the bank: {}", release.string()));
}

TEST(BankDocuments, SfzDocumentsAreHeldToTheirBytes) {
  FixtureBank& bank = shared_bank();
  const auto& documents = bank.manifest().sfz_documents;
  const std::string audio = bank.audio_root().string();
  using Docs = std::vector<SfzDocumentDescriptor>;
  // Applies an edit to a copy of the declared documents, so each row differs from the valid list
  // only in what its lambda changes.
  const auto with = [&](auto change) {
    Docs docs = documents;
    change(docs);
    return docs;
  };
  struct Case {
    std::string label;
    Docs docs;
    std::string error;
  } cases[] = {
      {"as declared", documents, ""},
      {"empty", {}, ""},
      {"tags differ in case only", with([](Docs& d) { d[1].program = "Retuned"; }), ""},
      {"upper-case digest", with([](Docs& d) {
         for (char& c : d[0].sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       }),
       ""},
      // The tag test comes before the second document's file is opened.
      {"repeated tag, missing file", with([](Docs& d) {
         // The second document has two defects. Getting the tag message and not "cannot inspect"
         // shows that the tag is compared before the file is looked for.
         d[1].program = d[0].program;
         d[1].path = "missing.sfz";
       }),
       "SFZ document program tags must be unique"},
      {"damaged first, repeated tag", with([](Docs& d) {
         // The counterpart of the row above: the first document's length error wins over the
         // second's repeated tag, so documents are checked fully one after another, with no pass
         // over all the tags beforehand.
         d[0].bytes += 1;
         d[1].program = d[0].program;
       }),
       fmt::format("bank file length mismatch for {}/{}: expected {}, found {}", audio, documents[0].path,
                   documents[0].bytes + 1, documents[0].bytes)},
      {"unsafe", with([](Docs& d) { d[1].path = "../NOTICE"; }), "unsafe resource path: ../NOTICE"},
      {"digest", with([](Docs& d) { d[1].sha256 = d[0].sha256; }),
       fmt::format("bank file SHA-256 mismatch: {}/{}", audio, documents[1].path)},
      // Document paths start at the audio root, one folder below the legal files.
      {"artifact path as a document", with([](Docs& d) { d[1].path = "bank/SalamanderGrandPianoV3_OggVorbis/README"; }),
       fmt::format("cannot inspect {}/bank: No such file or directory", audio)},
  };
  for (const Case& c : cases) {
    auto status = verify_sfz_documents(bank.audio_root(), c.docs);
    EXPECT_EQ(status ? std::string() : status.error().message, c.error) << c.label;
  }
}

// Artifact paths start at the bank folder, unlike the SFZ documents. Failures of the byte check
// are prefixed with the artifact's name, while failures to resolve the path, such as climbing out
// or a missing file, are passed on as they are.
TEST(BankDocuments, LegalArtifactsAreHeldToTheirBytes) {
  FixtureBank& bank = shared_bank();
  const LicenseDescriptor& license = bank.manifest().provenance.license;
  // Rows address artifacts by position: index 0 is NOTICE and index 2 the README below bank/.
  // Reordering the fixture's artifacts would break the expected texts.
  const auto& notice = license.artifacts[0];
  const auto with = [&](auto change) {
    LicenseDescriptor changed = license;
    change(changed.artifacts);
    return changed;
  };
  struct Case {
    std::string label;
    LicenseDescriptor license;
    std::string error;
  } cases[] = {
      {"as declared", license, ""},
      {"none", with([](auto& a) { a.clear(); }), ""},
      {"one byte short", with([](auto& a) { a[0].bytes += 1; }),
       fmt::format("legal artifact notice failed byte verification: bank file length mismatch for {}/NOTICE: expected "
                   "{}, found {}",
                   bank.bank_folder().string(), notice.bytes + 1, notice.bytes)},
      {"bad digest text", with([](auto& a) { a[2].sha256 = "xyz"; }),
       fmt::format("legal artifact upstream-license-evidence failed byte verification: invalid expected SHA-256 for "
                   "{}/bank/SalamanderGrandPianoV3_OggVorbis/README",
                   bank.bank_folder().string())},
      {"climbs out", with([](auto& a) { a[1].path = "../NOTICE"; }), "unsafe resource path: ../NOTICE"},
      {"missing", with([](auto& a) { a[1].path = "LICENSE.txt"; }),
       fmt::format("cannot inspect {}/LICENSE.txt: No such file or directory", bank.bank_folder().string())},
  };
  for (const Case& c : cases) {
    auto status = verify_legal_artifacts(bank.bank_folder(), c.license);
    EXPECT_EQ(status ? std::string() : status.error().message, c.error) << c.label;
  }
}

// A dot that opens the last segment starts a name, not an extension, so "d/.ogg" has none, whereas
// "..ogg" has "ogg" after its second dot. Dots in folder names do not count, which is why
// "d.ogg/a" gives an empty result.
TEST(BankPaths, ExtensionIsTheTextAfterTheLastDotOfTheLastSegment) {
  struct Case {
    const char* path;
    const char* extension;
  } cases[] = {{"a.ogg", "ogg"}, {"d.x/a.b.ogg", "ogg"}, {"d/.ogg", ""}, {"d.ogg/a", ""}, {"a.", ""}, {"..ogg", "ogg"}};
  for (const Case& c : cases) EXPECT_EQ(path_extension(c.path), c.extension) << c.path;
}

}  // namespace
}  // namespace tambrelo
