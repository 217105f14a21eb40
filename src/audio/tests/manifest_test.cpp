/*
 * Checks how piano bank manifests are read, as text through parse_bank_manifest and as files
 * through resolve_bank_path followed by read_bank_manifest. The tests start from one shared
 * fixture bank: its manifest is written as JSON, changed by text replacement or in the JSON tree,
 * read back, and compared with the fixture or an exact error text. Expected columns are computed
 * from text lengths, which works because those texts stand on one line. The file tests also cover
 * the size limit, the list bounds, memory growth and cancellation; they measure memory through
 * /proc, so they need Linux.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/bank/manifest.hpp"
#include "audio/paths/bank_paths.hpp"
#include "bank_fixture.hpp"

namespace tambrelo {
namespace {

using test::FixtureBank;
using Json = nlohmann::ordered_json;

const FixtureBank& fixture() { return test::shared_fixture_bank(); }

std::string compact() { return test::to_json(fixture().manifest()).dump(); }

// Gives the error as display() words it, with its line and column, or "<read>" on success, so that
// a text accepted by mistake shows up as a readable mismatch.
std::string reading_error(std::string_view text) {
  auto parsed = parse_bank_manifest(text);
  return parsed ? std::string("<read>") : parsed.error().display();
}

// Gives the bare message without a place, so that a table of cases need not work out a column for
// each replacement.
std::string reading_message(std::string_view text) {
  auto parsed = parse_bank_manifest(text);
  return parsed ? std::string("<read>") : parsed.error().message;
}

// Replaces the first occurrence of `from` in the compact manifest.
std::string replaced(std::string_view from, std::string_view to) {
  std::string text = compact();
  const auto at = text.find(from);
  // EXPECT_NE reports a pattern that is no longer in the manifest but does not stop, and replace()
  // at npos would throw. The check below therefore hands back the unchanged text, and the test
  // goes on to its other cases.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(BankManifest, TheGeneratedManifestReadsBackExactly) {
  // The two-space indent spreads the text over many lines, so this also covers white space and
  // line breaks between tokens; most other tests read the one-line form.
  auto pretty = parse_bank_manifest(test::to_json(fixture().manifest()).dump(2));
  ASSERT_TRUE(pretty) << pretty.error().display();
  EXPECT_EQ(*pretty, fixture().manifest());
  EXPECT_EQ(pretty->files.size(), 641u);
  // One more region than files: 641 regions belong to the default program and one to the other
  // program.
  EXPECT_EQ(pretty->regions.size(), 642u);
  EXPECT_FALSE(pretty->regions[640].key_range.has_value());  // a pedal region, key left out
}

TEST(BankManifest, KeyOrderAndUnknownKeysDoNotMatter) {
  // Keys sorted by name everywhere, and extra keys with nested values in the
  // root, in nested records and in array elements.
  nlohmann::json sorted = nlohmann::json::parse(compact());
  // Numbers, objects, null, strings and booleans all occur in here, at several depths, so skipping
  // an unknown key has to step over whole nested values and not just a single token.
  const nlohmann::json extra = {{"nested", {1, {{"x", nullptr}}, "text"}}, {"more", {{"deep", {{"deeper", true}}}}}};
  sorted["comment"] = extra;
  sorted["bank"]["comment"] = extra;
  sorted["files"][3]["comment"] = extra;
  sorted["regions"][5]["keyRange"]["comment"] = extra;
  sorted["provenance"]["license"]["artifacts"][1]["comment"] = extra;
  sorted["provenance"]["comment"] = {{"nested", {{"object", 1}}}};
  auto parsed = parse_bank_manifest(sorted.dump(1, '\t'));
  ASSERT_TRUE(parsed) << parsed.error().display();
  EXPECT_EQ(*parsed, fixture().manifest());
}

// A record may be an array of its values in field order, without keys. The result must equal the
// fixture, so a value read into the wrong position would show up.
TEST(BankManifest, RecordsMayBeWrittenAsArrays) {
  Json manifest = test::to_json(fixture().manifest());
  Json root = Json::array();
  // The values are pushed in the order in which the manifest was written, which the ordered JSON
  // type keeps. The numeric indices below rest on that: 1 is the bank, 5 the regions and 7 the
  // provenance.
  for (auto& [key, value] : manifest.items()) root.push_back(value);
  // Nested records in array form as well.
  root[1] = Json::array({"salamander-grand-v3", "Salamander Grand Piano V3", "3", "retuned"});
  // The positions stand for low, high and root, so this is the same range as
  // {"low":20,"high":22,"root":21}.
  root[5][0]["keyRange"] = Json::array({20, 22, 21});
  root[7]["archive"] = Json::array({fixture().manifest().provenance.archive.url,
                                    "SalamanderGrandPianoV3_OggVorbis.tar.bz2", 123456, std::string(64, 'a')});
  root[7]["license"]["artifacts"][0] =
      Json::array({"notice", "NOTICE", nullptr, fixture().manifest().provenance.license.artifacts[0].bytes,
                   fixture().manifest().provenance.license.artifacts[0].sha256});
  auto parsed = parse_bank_manifest(root.dump());
  ASSERT_TRUE(parsed) << parsed.error().display();
  EXPECT_EQ(*parsed, fixture().manifest());

  // Provenance is the last of the eight values, so removing it leaves a well-formed array that is
  // one short. The shortage is noticed at the closing bracket, the last byte of the text, and
  // since columns count from 1 the column equals the size.
  root.erase(7);
  const std::string seven = root.dump();
  EXPECT_EQ(reading_error(seven),
            fmt::format("invalid length 7, expected struct BankManifest with 8 elements at line 1 "
                        "column {}",
                        seven.size()));
}

TEST(BankManifest, ManifestLevelErrorsNameTheFieldAndPlace) {
  Json without_provenance = test::to_json(fixture().manifest());
  without_provenance.erase("provenance");
  const std::string text1 = without_provenance.dump();
  // A field is known to be missing only once the object closes, so the place is the closing brace
  // of the root, which is the last byte.
  EXPECT_EQ(reading_error(text1), fmt::format("missing field `provenance` at line 1 column {}", text1.size()));

  Json without_schema_and_bank = test::to_json(fixture().manifest());
  without_schema_and_bank.erase("schema");
  without_schema_and_bank.erase("bank");
  const std::string text2 = without_schema_and_bank.dump();
  // With two fields missing, only the first in field order is named: schema comes before bank.
  EXPECT_EQ(reading_error(text2), fmt::format("missing field `schema` at line 1 column {}", text2.size()));

  // A second "bank", equal to the first, is refused at its key.
  std::string twice = compact();
  // The pattern ends with the comma after the object, so a copy inserted right behind it leaves
  // valid JSON whose only fault is the repeated key.
  const std::string bank =
      R"("bank":{"id":"salamander-grand-v3","name":"Salamander Grand Piano V3","version":"3","defaultProgram":"retuned"},)";
  const auto first = twice.find(bank);
  ASSERT_NE(first, std::string::npos);
  twice.insert(first + bank.size(), bank);
  // The first copy ends after first + bank.size() bytes and the second key takes six more with its
  // quotes, so the column is that of the key's closing quote. The second value is not reached.
  EXPECT_EQ(reading_error(twice), fmt::format("duplicate field `bank` at line 1 column {}",
                                              first + bank.size() + std::string("\"bank\"").size()));

  // Eight letters and two quotes make ten bytes, so the place is the end of the string.
  EXPECT_EQ(reading_error("\"tambrelo\""),
            "invalid type: string \"tambrelo\", expected struct BankManifest at line 1 column 10");
  EXPECT_EQ(reading_error(compact() + " \t\r\n"), "<read>");
  const std::string trailing = compact() + "\n  x";
  EXPECT_EQ(reading_error(trailing), "trailing characters at line 2 column 3");
}

TEST(BankManifest, RecordReadingErrors) {
  const std::string u64_max = std::to_string(std::numeric_limits<std::uint64_t>::max());
  // Each case swaps the first match of `from` for `to` and expects the message alone. Where a
  // value changes its kind, the rest of the old value is hung on an unknown key "x":
  // "license":null,"x":{ keeps the braces balanced and lets the old content be skipped, so the
  // type is the first thing wrong. A number written with a point or an exponent counts as floating
  // point even when it is whole, as 2.0 and 1e3 show.
  struct Case {
    std::string from, to, message;
  } cases[] = {
      // Integer widths, signs and notations.
      {R"("keyRange":{"low":20,)", R"("keyRange":{"low":256,)", "invalid value: integer `256`, expected u8"},
      {R"("channels":2,)", R"("channels":65536,)", "invalid value: integer `65536`, expected u16"},
      {R"("channels":2,)", R"("channels":2.0,)", "invalid type: floating point `2.0`, expected u16"},
      {R"("regionCount":641,)", R"("regionCount":-1,)", "invalid value: integer `-1`, expected u64"},
      {R"("regionCount":641,)", R"("regionCount":3.5,)", "invalid type: floating point `3.5`, expected u64"},
      {R"("bytes":123456,)", R"("bytes":1e3,)", "invalid type: floating point `1000.0`, expected u64"},
      {R"("bytes":123456,)", R"("bytes":1024.5,)", "invalid type: floating point `1024.5`, expected u64"},
      {R"("bytes":123456,)", R"("bytes":"1024",)", "invalid type: string \"1024\", expected u64"},
      {R"("sampleRates":[48000])", R"("sampleRates":[48000.0])",
       "invalid type: floating point `48000.0`, expected u32"},
      {R"("sampleRates":[48000])", R"("sampleRates":[-48000])", "invalid value: integer `-48000`, expected u32"},
      {R"("channelCounts":[2])", R"("channelCounts":[70000])", "invalid value: integer `70000`, expected u16"},
      {R"("releaseTrigger":true)", R"("releaseTrigger":1)", "invalid type: integer `1`, expected a boolean"},
      {R"("default":true)", R"("default":"true")", "invalid type: string \"true\", expected a boolean"},
      // Record shapes.
      {R"("license":{)", R"("license":null,"x":{)", "invalid type: null, expected struct LicenseDescriptor"},
      {R"("archive":{"url":"https://archive.org/download/SalamanderGrandPianoV3/SalamanderGrandPianoV3_OggVorbis.tar.bz2","fileName":"SalamanderGrandPianoV3_OggVorbis.tar.bz2","bytes":123456,)",
       R"("archive":["u","f",1],"x":{"bytes":123456,)",
       "invalid length 3, expected struct ArchiveDescriptor with 4 elements"},
      {R"({"id":"retuned","name":"Retuned mapping","document":"SalamanderGrandPianoV3_OggVorbis/retuned.sfz","default":true})",
       R"(["retuned","Retuned mapping","SalamanderGrandPianoV3_OggVorbis/retuned.sfz"])",
       "invalid length 3, expected struct ProgramDescriptor with 4 elements"},
      {R"("title":)", R"("Title":)", "missing field `title`"},
      {R"("title":)", R"("title":"Salamander Grand Piano V3","title":)", "duplicate field `title`"},
      {R"("expression":"CC-BY-3.0","name":"Creative Commons Attribution 3.0 Unported",)", "",
       "missing field `expression`"},
      {R"("bytes":123456,"sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", R"("x":0)",
       "missing field `bytes`"},
      {R"(,"untouchedAudio":true)", "", "missing field `untouchedAudio`"},
      {R"("audioEncoding":"Ogg Vorbis","channelCounts":[2],)", "", "missing field `audioEncoding`"},
      {R"("sourceUrl":null,)", R"("sourceUrl":null,"sourceUrl":null,)", "duplicate field `sourceUrl`"},
      {R"("categories":["sustain"])", R"("categories":"sustain")",
       "invalid type: string \"sustain\", expected a sequence"},
      {R"("opcodes":{"tune":"0",)", R"("opcodes":{"tune":0,)", "invalid type: integer `0`, expected a string"},
      {R"("opcodes":{"tune":"0",)", R"("opcodes":["tune"],"x":{)", "invalid type: sequence, expected a map"},
      {R"("velocity":{"low":0,"high":7})", R"("velocity":null)", "invalid type: null, expected struct VelocityRange"},
      {R"("keyRange":{"low":20,"high":22,"root":21},)", R"("keyRange":{"low":20,"root":21},)", "missing field `high`"},
      {R"("programs":[)", R"("programs":{"a":1},"x":[)", "invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    // Printing the replacement names the failing row, as the cases share this one line.
    EXPECT_EQ(reading_message(replaced(c.from, c.to)), c.message) << c.from << " -> " << c.to;
  }

  // Values that read: the largest u64, an empty contributor list, a
  // repeated opcode (the later value wins), keyRange null or absent.
  auto largest = parse_bank_manifest(replaced(R"("bytes":123456,)", "\"bytes\":" + u64_max + ","));
  ASSERT_TRUE(largest) << largest.error().display();
  EXPECT_EQ(largest->provenance.archive.bytes, std::numeric_limits<std::uint64_t>::max());

  auto empty = parse_bank_manifest(
      replaced(R"("contributors":[{"name":"Fixture Mapper","role":"retuned-sfz-mapping"}])", R"("contributors":[])"));
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_TRUE(empty->provenance.contributors.empty());

  // Opcodes are a map with free keys, so a repeated key replaces the earlier value. A record field
  // given twice is an error instead, as the "title" case above shows.
  auto repeated = parse_bank_manifest(replaced(R"("opcodes":{"tune":"0",)", R"("opcodes":{"tune":"5","tune":"7",)"));
  ASSERT_TRUE(repeated) << repeated.error().display();
  EXPECT_EQ(repeated->regions[0].opcodes.at("tune"), "7");

  auto null_range =
      parse_bank_manifest(replaced(R"("keyRange":{"low":20,"high":22,"root":21},)", R"("keyRange":null,)"));
  ASSERT_TRUE(null_range) << null_range.error().display();
  EXPECT_FALSE(null_range->regions[0].key_range.has_value());
  auto absent_range = parse_bank_manifest(replaced(R"("keyRange":{"low":20,"high":22,"root":21},)", ""));
  ASSERT_TRUE(absent_range) << absent_range.error().display();
  // A null range and an absent one must give equal regions; the reader keeps no trace of which
  // form was written.
  EXPECT_EQ(absent_range->regions[0], null_range->regions[0]);

  // An absent source URL means the same as null, so the whole manifest still equals the fixture.
  // Only the first match is removed.
  auto no_url = parse_bank_manifest(replaced(R"("sourceUrl":null,)", ""));
  ASSERT_TRUE(no_url) << no_url.error().display();
  EXPECT_EQ(*no_url, fixture().manifest());
}

TEST(BankManifest, ReadingTheFileGoesThroughTheResolvedDescriptor) {
  const FixtureBank& bank = fixture();
  // The file is first looked up inside its bank folder, and read_bank_manifest takes the result of
  // that lookup, not a path of its own.
  auto resolved = resolve_bank_path(bank.bank_folder(), "tambrelo.bank.v1.json");
  ASSERT_TRUE(resolved) << resolved.error().message;
  auto manifest = read_bank_manifest(*resolved);
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(*manifest, bank.manifest());

  test::TempDir temp;
  const auto broken_path = temp.path() / "broken.json";
  // The text breaks off after ten bytes, right where the value of "schema" should begin, which
  // gives column 10. Reading from a file puts "invalid piano bank manifest: " before the parser's
  // text.
  test::write_file(broken_path, "{\"schema\":");
  auto broken = resolve_bank_path(temp.path(), "broken.json");
  ASSERT_TRUE(broken);
  EXPECT_EQ(read_bank_manifest(*broken).error().message,
            "invalid piano bank manifest: EOF while parsing a value at line 1 column 10");

  // A huge manifest is refused before it is read (the file is sparse).
  const auto huge_path = temp.path() / "huge.json";
  const std::string text = compact();
  test::write_file(huge_path, text);
  // Truncating to a greater length extends the file with zero bytes. One byte over the limit is
  // enough for the refusal, and the message names the path and not a place in the JSON, although
  // the file begins with a valid manifest.
  ASSERT_EQ(::truncate(huge_path.c_str(), static_cast<off_t>(kManifestByteLimit) + 1), 0);
  auto huge = resolve_bank_path(temp.path(), "huge.json");
  ASSERT_TRUE(huge);
  EXPECT_EQ(read_bank_manifest(*huge).error().message,
            fmt::format("cannot read {}: file is larger than 67108864 bytes", huge_path.string()));
  // Shrinking by one byte gives exactly 67108864 bytes, which the limit still admits. A NUL is not
  // JSON white space, so the first one, at column text.size() + 1, counts as a trailing character.
  ASSERT_EQ(::truncate(huge_path.c_str(), static_cast<off_t>(kManifestByteLimit)), 0);
  auto at_limit = resolve_bank_path(temp.path(), "huge.json");
  ASSERT_TRUE(at_limit);
  // Exactly at the limit it is read whole (and then fails on the NUL bytes
  // after the manifest).
  EXPECT_EQ(read_bank_manifest(*at_limit).error().message,
            fmt::format("invalid piano bank manifest: trailing characters at line 1 column {}", text.size() + 1));
}

// Writes the manifest as a file and reads it as discovery does.
std::string read_message(const test::TempDir& temp, std::string_view text,
                         const std::function<bool()>& cancelled = {}) {
  test::write_file(temp.path() / "manifest.json", std::string(text));
  auto resolved = resolve_bank_path(temp.path(), "manifest.json");
  EXPECT_TRUE(resolved);
  // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is recorded
  // above and an empty string is returned, which equals none of the messages the callers expect.
  if (!resolved) return {};
  auto read = read_bank_manifest(*resolved, cancelled);
  return read ? std::string("<read>") : read.error().message;
}

// Each list is held to what the pinned bank holds while it is read, with the
// validation's own text where it has one.
TEST(BankManifest, ListsLongerThanThePinnedBankAllowsAreRefusedWhileReading) {
  const Json base = test::to_json(fixture().manifest());
  // Copying the last item keeps each added item well formed, so the length is the only thing that
  // can be refused. Reading does not object to the duplicates.
  const auto repeat_last = [](Json& list, std::size_t extra) {
    for (std::size_t i = 0; i < extra; ++i) list.push_back(list.back());
  };
  // Each case pushes one list over its bound. Files go from 641 to 641 + 59 = 700, and the message
  // reports 700, so items past the bound are still counted. Regions are filled up to 2 * 641 + 1 =
  // 1283, one more than two programs of 641 can hold.
  struct Case {
    const char* name;
    std::function<void(Json&)> grow;
    std::string message;
  } cases[] = {
      {"programs", [&](Json& m) { repeat_last(m["programs"], 1); },
       "piano bank must contain the two pinned, typed SFZ programs"},
      {"documents", [&](Json& m) { repeat_last(m["sfzDocuments"], 1); },
       "piano bank must contain the two pinned, typed SFZ programs"},
      {"files", [&](Json& m) { repeat_last(m["files"], 59); }, "piano bank must declare 641 audio files, found 700"},
      {"regions", [&](Json& m) { repeat_last(m["regions"], 2 * 641 + 1 - m["regions"].size()); },
       "piano bank manifest declares more regions than its two programs can hold"},
      {"categories", [&](Json& m) { repeat_last(m["files"][0]["categories"], 4); },
       "an audio file declares more than 4 categories"},
      {"opcodes",
       [&](Json& m) {
         // The names x0 to x256 are all different, because a repeated name would only overwrite
         // its entry. These 257 alone exceed the bound of 256, whatever the region held before.
         for (int i = 0; i < 257; ++i) m["regions"][0]["opcodes"][fmt::format("x{}", i)] = "0";
       },
       "a region declares more than 256 opcodes"},
      {"channel counts", [&](Json& m) { m["capabilities"]["channelCounts"].push_back(1); },
       "piano bank capabilities do not match the pinned acoustic contract"},
      {"sample rates", [&](Json& m) { m["capabilities"]["sampleRates"].push_back(44100); },
       "piano bank capabilities do not match the pinned acoustic contract"},
      {"contributors", [&](Json& m) { repeat_last(m["provenance"]["contributors"], 1); },
       "piano bank provenance does not match the pinned upstream archive"},
      {"artifacts", [&](Json& m) { repeat_last(m["provenance"]["license"]["artifacts"], 1); },
       "piano bank license metadata does not match the pinned CC BY 3.0 contract"},
  };
  test::TempDir temp;
  for (const Case& c : cases) {
    // A fresh copy for each case, so that one overlong list does not hide the next.
    Json grown = base;
    c.grow(grown);
    EXPECT_EQ(read_message(temp, grown.dump()), c.message) << c.name;
  }
  // At the bound itself the lists read.
  Json at_bound = base;
  // The fixture's 642 regions get 640 more, which makes 1282, the greatest number allowed. That
  // most of them are copies is no concern of the reader; this test does not run the validation.
  repeat_last(at_bound["regions"], 2 * 641 - at_bound["regions"].size());
  repeat_last(at_bound["files"][0]["categories"], 3);
  EXPECT_EQ(read_message(temp, at_bound.dump()), "<read>");
}

// The size of a file's resident set at its peak since the last reset.
std::size_t peak_resident_bytes() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  EXPECT_NE(status, nullptr);
  if (status == nullptr) return 0;
  char line[256];
  std::size_t kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    // VmHWM is the peak resident size of this process, given in KiB. The space in the format also
    // matches the tab and padding after the colon. If no line matches, the result is 0.
    if (std::sscanf(line, "VmHWM: %zu kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib * 1024;
}

// Writing 5 to clear_refs makes Linux set the recorded peak back to the current resident size. The
// write is buffered and may reach the kernel only in fclose, so that result is checked too.
void reset_peak_resident_bytes() {
  std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
  ASSERT_NE(clear, nullptr);
  ASSERT_EQ(std::fputs("5", clear), 1);
  ASSERT_EQ(std::fclose(clear), 0);
}

// Writes `head`, then 22 million empty strings as list items, then `tail`:
// a file just under the size limit.
void write_long_list(const std::filesystem::path& path, const std::string& head, const std::string& tail) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  // The first item has no comma before it, so the pieces below, which each start with one, can
  // follow without a special case.
  std::fputs((head + "\"\"").c_str(), out);
  std::string piece;
  for (int i = 0; i < 4096; ++i) piece += ",\"\"";
  // The division drops the remainder: 5371 pieces of 4096 items, three bytes each, come to
  // 65998848 bytes, a little below the limit of 67108864.
  for (int i = 0; i < 22'000'000 / 4096; ++i) std::fputs(piece.c_str(), out);
  std::fputs(tail.c_str(), out);
  ASSERT_EQ(std::fclose(out), 0);
  ASSERT_LT(std::filesystem::file_size(path), kManifestByteLimit);
}

// A file record with 22 million empty categories stays under the size limit;
// it is refused after its first piece, never held whole. A long value that is
// only skipped is read through in pieces, and cancellation is seen between
// them.
TEST(BankManifest, AnOverlongListUnderTheSizeLimitCostsNeitherMemoryNorTheWholeFile) {
  test::TempDir temp;
  // The list stands in the first file record, so it goes over its bound of 4 almost at once, with
  // nearly the whole file still unread.
  write_long_list(temp.path() / "categories.json",
                  R"({"schema":"tambrelo.bank.v1","files":[{"path":"a.ogg","categories":[)", "]}]}");
  // "padding" is an unknown key, so its list is not bounded but skipped to its end. Only then is
  // schema found to be missing.
  write_long_list(temp.path() / "padding.json", R"({"padding":[)", "]}");
  // The table asks for the size of padding.json while it is being built, so both files must be
  // written before it.
  struct Case {
    const char* file;
    std::string message;
  } cases[] = {
      {"categories.json", "an audio file declares more than 4 categories"},
      // Placed at the last byte: every byte was read.
      {"padding.json", fmt::format("invalid piano bank manifest: missing field `schema` at line 1 column {}",
                                   std::filesystem::file_size(temp.path() / "padding.json"))},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_bank_path(temp.path(), c.file);
    ASSERT_TRUE(resolved);
    // The reset comes right before the first measurement. Otherwise an earlier, higher peak would
    // stay on record and hide the growth caused by this read.
    reset_peak_resident_bytes();
    const std::size_t before = peak_resident_bytes();
    auto read = read_bank_manifest(*resolved);
    const std::size_t grown = peak_resident_bytes() - before;
    ASSERT_FALSE(read) << c.file;
    EXPECT_EQ(read.error().message, c.message) << c.file;
    // 8 MiB is far below the roughly 63 MiB of text, so a reader that held the whole file, or the
    // whole list, would fail here.
    EXPECT_LT(grown, std::size_t{8} << 20) << c.file;
  }

  auto padding = resolve_bank_path(temp.path(), "padding.json");
  ASSERT_TRUE(padding);
  int asked = 0;
  // The callback says no on calls 1 to 3 and yes on the fourth. That `asked` ends at exactly 4
  // shows both that it is asked repeatedly during one long skipped value and that it is not asked
  // again after a yes.
  auto cancelled = read_bank_manifest(*padding, [&] { return ++asked > 3; });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, kManifestReadCancelledText);
  EXPECT_EQ(asked, 4);
}

}  // namespace
}  // namespace tambrelo
