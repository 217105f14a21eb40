/*
 * Checks the bank writer against the contract, the manifest validation, the file verification and
 * the Vorbis decoder. Most tests write a fresh signature-only bank into a temporary folder,
 * because verification reads lengths and digests and never decodes. The last test instead decodes
 * the bank found at TAMBRELO_FIXTURE_BANK_DIR, so that folder must be written before the test
 * runs.
 */
#include <cmath>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio/audio_files/bank_files.hpp"
#include "audio/bank/manifest_validation.hpp"
#include "fixture_bank/fixture_bank.hpp"
#include "fixture_bank/fixture_contract.hpp"
#include "support/ogg_fixture.hpp"
#include "tambrelo/decode/vorbis_backend.hpp"

namespace tambrelo::fixture {
namespace {

namespace fs = std::filesystem;

FixtureBankOptions signature_only() {
  FixtureBankOptions options;
  options.audio = SampleAudio::OggSignatureOnly;
  return options;
}

// Folds the result into one string, a fixed marker or the error message, so success and the exact
// failure are compared the same way. The callbacks are inert: the first ignores its arguments and
// the second answers false each time.
std::string verification(const GeneratedBank& bank) {
  auto verified = verify_bank_files(
      bank.audio_root, bank.manifest.files, bank.program, [](std::uint8_t, std::string_view) {}, [] { return false; });
  return verified ? std::string("<verified>") : verified.error().message;
}

TEST(FixtureBank, TheGeneratedContractSourceIsTheBanksContract) {
  test::TempDir temp;
  const GeneratedBank bank = write_fixture_bank(temp.path(), signature_only());
  EXPECT_EQ(fixture_bank_contract(), bank.contract);
  // The published values stay; only the open ones are the fixture's.
  PinnedBankContract reopened = bank.contract;
  // Equality with the production contract holds only while production leaves exactly these fields
  // empty. Filling one in there makes the comparison below fail until its reset is dropped here.
  reopened.contributor_name.reset();
  reopened.archive_bytes.reset();
  reopened.archive_sha256.reset();
  for (PinnedLegalArtifact& row : reopened.legal_artifacts) {
    row.bytes.reset();
    row.sha256.reset();
  }
  EXPECT_EQ(reopened, production_bank_contract());

  // The bank is what validation expects of the pinned one.
  auto program = validate_bank_manifest(bank.manifest, bank.contract);
  ASSERT_TRUE(program) << program.error().message;
  EXPECT_EQ(program->regions, bank.program.regions);
  EXPECT_EQ(program->samples, bank.program.samples);
  EXPECT_EQ(verification(bank), "<verified>");
}

TEST(FixtureBank, EachMutationBreaksOneThing) {
  // The expected message is a function because it contains the temporary path and declared length,
  // which exist only after the bank is written.
  struct Case {
    const char* what;
    std::function<void(GeneratedBank&)> mutate;
    std::function<std::string(const GeneratedBank&)> message;
  };
  const std::string sample = "samples/release/rel60.ogg";
  const Case cases[] = {
      {"a flipped byte", [&](GeneratedBank& b) { flip_byte(b, sample, 2); },
       [&](const GeneratedBank& b) { return "bank file SHA-256 mismatch: " + (b.audio_root / sample).string(); }},
      {"a truncated file", [&](GeneratedBank& b) { truncate_file(b, sample, 5); },
       [&](const GeneratedBank& b) {
         // The expected length comes from the manifest, which the truncation leaves alone, so it
         // is still the length before the cut.
         return fmt::format("bank file length mismatch for {}: expected {}, found 5", (b.audio_root / sample).string(),
                            b.manifest.files[480 + 39].bytes);
       }},
      {"a linked folder", [](GeneratedBank& b) { replace_folder_with_link(b, "samples/release"); },
       [](const GeneratedBank& b) {
         return "symbolic links are not allowed in the bank: " + (b.audio_root / "samples/release").string();
       }},
      // Files that nothing declares are not looked at.
      {"an undeclared file", [](GeneratedBank& b) { add_undeclared_file(b, "samples/release/extra.ogg"); },
       [](const GeneratedBank&) { return std::string("<verified>"); }},
  };
  // Each case gets its own bank, so damage from one cannot show up in the next.
  for (const Case& c : cases) {
    test::TempDir temp;
    GeneratedBank bank = write_fixture_bank(temp.path(), signature_only());
    // Pins the index used above: 480 sustain files come first, then the release files from key 21,
    // so key 60 is at 480 + (60 - 21) = 519.
    ASSERT_EQ(bank.manifest.files[480 + 39].path, sample);
    c.mutate(bank);
    EXPECT_EQ(verification(bank), c.message(bank)) << c.what;
  }

  // A file rewritten on purpose and declared again verifies.
  test::TempDir temp;
  GeneratedBank bank = write_fixture_bank(temp.path(), signature_only());
  test::write_file_bytes(bank.audio_root / sample, "OggS rewritten");
  EXPECT_NE(verification(bank), "<verified>");
  // Updates the manifest in memory as well as on disk; verification() reads the one in memory. The
  // new content is 14 bytes long, as checked below.
  redeclare_file(bank, sample);
  EXPECT_EQ(verification(bank), "<verified>");
  EXPECT_EQ(bank.manifest.files[480 + 39].bytes, 14u);
}

TEST(FixtureBank, RecordingsSitAtTheirRegionsPitch) {
  RegionDescriptor region;
  region.category = "sustain";
  region.key_range = KeyRange{59, 61, 60};
  // Key 60 lies nine semitones below A4 at key 69, hence -9/12 octave; 6 cents add 6/1200 octave,
  // giving about 262.53 Hz.
  EXPECT_DOUBLE_EQ(recorded_frequency(region), 440.0 * std::exp2(-9.0 / 12.0 + 6.0 / 1200.0));
  // The same keys without the 6 cents: only the sustain recording of middle C is sharp.
  region.category = "release";
  EXPECT_DOUBLE_EQ(recorded_frequency(region), 440.0 * std::exp2(-9.0 / 12.0));
  region.key_range = KeyRange{69, 69, 69};
  EXPECT_DOUBLE_EQ(recorded_frequency(region), 440.0);
  region.category = "pedal";
  // A pedal region has no key range, so its pitch must not depend on one.
  region.key_range.reset();
  EXPECT_GT(recorded_frequency(region), 20.0);
}

// The bank the build wrote: every file is Vorbis and decodes to exactly the
// frames its record states.
TEST(FixtureBank, TheBuiltBankDeclaresItsTrueLengths) {
  const fs::path folder = TAMBRELO_FIXTURE_BANK_DIR;
  test::TempDir temp;
  // Written only for its list of paths; the audio decoded below comes from the built folder.
  const GeneratedBank expected = write_fixture_bank(temp.path(), signature_only());
  std::size_t checked = 0;
  for (const FileDescriptor& file : expected.manifest.files) {
    auto source = vorbis_backend()->open(folder / "bank" / file.path);
    ASSERT_TRUE(source) << file.path;
    ASSERT_TRUE((*source)->create_decoder());
    std::uint64_t frames = 0;
    while (true) {
      DecodeStep step = next_audio_block(**source);
      // Any step without frames ends the loop, but only a regular end of stream passes, so a
      // decoding error cannot count as a short file.
      if (step.kind != DecodeStepKind::Frames) {
        EXPECT_EQ(step.kind, DecodeStepKind::EndOfStream) << file.path;
        break;
      }
      EXPECT_EQ(step.block.sample_rate, 48000u);
      EXPECT_EQ(step.block.channels, 2u);
      frames += step.block.frames;
    }
    // This is the default of FixtureBankOptions::frames, so the built bank has to use that same
    // count.
    EXPECT_EQ(frames, 14400u) << file.path;
    ++checked;
  }
  EXPECT_EQ(checked, 641u);
}

}  // namespace
}  // namespace tambrelo::fixture
