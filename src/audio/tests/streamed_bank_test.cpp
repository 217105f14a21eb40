/*
 * Assembles a streamed piano bank from the fixture bank on disk and checks prefixes, layers,
 * limits, progress, cancellation and error texts. The path runs from manifest to validated program
 * and file map, then to decoded attack prefixes, layers and finally the banks. Prefixes can also
 * be decoded early, while verify_bank_files hashes the files, and must give the same result. An
 * asset's index is its sample's position in the program's sorted sample set; layers refer to
 * assets by that index, so both sides have to keep this order. The tests share one loaded fixture
 * and copy whatever they change.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio/audio_files/bank_files.hpp"
#include "audio/bank/manifest_validation.hpp"
#include "audio/bank/streamed_bank.hpp"
#include "audio/paths/bank_paths.hpp"
#include "bank_fixture.hpp"
#include "fixture_bank/fixture_bank.hpp"
#include "fixture_bank/fixture_contract.hpp"
#include "support/ogg_fixture.hpp"
#include "tambrelo/decode/vorbis_backend.hpp"

namespace tambrelo {
namespace {

namespace fs = std::filesystem;
using test::kNeverCancel;
using test::Reports;

// The Vorbis bank the build wrote: read here, never changed.
struct BuiltBank {
  fs::path folder = TAMBRELO_FIXTURE_BANK_DIR;
  // Must stay declared after folder, because members are initialised in declaration order and this
  // one reads it.
  fs::path audio_root = folder / "bank";
  BankManifest manifest;
  DefaultProgramRegions program;
  // Filled from the manifest's own descriptors, not by verify_bank_files, so tests can assemble a
  // bank without hashing it first.
  VerifiedFileMap files;

  // Uses EXPECT because the fatal ASSERT forms return from the function and do not compile in a
  // constructor.
  BuiltBank() {
    auto file = resolve_bank_path(folder, "tambrelo.bank.v1.json");
    EXPECT_TRUE(file) << file.error().message;
    auto read = read_bank_manifest(*file);
    EXPECT_TRUE(read) << read.error().message;
    manifest = std::move(*read);
    auto validated = validate_bank_manifest(manifest, fixture_bank_contract());
    EXPECT_TRUE(validated) << validated.error().message;
    program = std::move(*validated);
    for (const FileDescriptor& f : manifest.files) files.emplace(f.path, f);
  }
};

// Loaded on first use and then kept for the whole run. Tests that alter regions, file entries or
// files on disk work on copies.
const BuiltBank& built() {
  static const BuiltBank bank;
  return bank;
}

// Upward zero crossings, interpolated: the mean frequency between the first and the last.
double measured_frequency(std::span<const float> samples, double rate) {
  std::vector<double> crossings;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    // Strictly below on one side and at or above on the other, so a sample of exactly zero is
    // counted once and the divisor in the next step cannot be zero.
    if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
      // Places the crossing between the two samples. With -0.2 followed by 0.6 the offset is -0.2
      // / -0.8 = 0.25, a quarter of the way on from i - 1.
      crossings.push_back(static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]));
    }
  }
  // One crossing spans no period, and the division below would be by zero.
  if (crossings.size() < 2) return 0.0;
  // N crossings enclose N - 1 periods. Three at 10, 110 and 210 with a rate of 48000 give 2 *
  // 48000 / 200 = 480 Hz.
  return static_cast<double>(crossings.size() - 1) * rate / (crossings.back() - crossings.front());
}

TEST(StreamedBank, AssemblesTheFixtureBankWithTheProductLimits) {
  Reports reports;
  auto bank = build_streamed_bank(built().audio_root, built().files, built().program, reports.sink(), kNeverCancel);
  ASSERT_TRUE(bank) << bank.error().message;

  // 641 prefixes of 250 ms and a guard frame, in the byte order of the sample paths.
  const auto& assets = bank->assets();
  // Fatal, because the loop below indexes the assets while it walks the samples.
  ASSERT_EQ(assets.size(), 641u);
  std::size_t i = 0;
  // Walks the sorted set and the asset list in step; this is the order that the layers' asset
  // indices count on.
  for (const std::string& sample : built().program.samples) {
    const PianoAsset& asset = assets[i++];
    EXPECT_EQ(*asset.path, built().audio_root / sample);
    // 250 ms at 48000 Hz are 12000 frames, and the guard frame makes 12001.
    EXPECT_EQ(asset.prefix->frames(), 12001u) << sample;
    EXPECT_EQ(asset.prefix->sample_rate(), 48000u);
    // The metadata describes the whole recording of 14400 frames, or 300 ms, and not the shorter
    // prefix held in memory.
    EXPECT_EQ(asset.metadata, (AssetMetadata{14400, 48000, 2}));
  }
  // One prefix is 12001 frames * 2 channels * 4 bytes = 96008 bytes.
  EXPECT_EQ(bank->budget().prefix_bytes, 641u * 96008u);  // 61,541,128
  EXPECT_LE(bank->budget().total_bytes, 134217728u);

  // The layers and the limits.
  EXPECT_EQ(bank->layers().size(), 480u);
  ASSERT_TRUE(bank->aux().has_value());
  const AuxBank& aux = *bank->aux();
  // With the 480 sustain layers, 88 release, 69 resonance and 4 pedal layers add up to the 641
  // samples.
  EXPECT_EQ(aux.release().size(), 88u);
  EXPECT_EQ(aux.resonance().size(), 69u);
  EXPECT_EQ(aux.pedal_down().size(), 2u);
  EXPECT_EQ(aux.pedal_up().size(), 2u);
  EXPECT_EQ(aux.release_voices(), 8u);
  EXPECT_EQ(aux.resonance_voices(), 4u);
  EXPECT_EQ(aux.pedal_voices(), 2u);
  EXPECT_EQ(bank->config(), kBankStreamConfig);
  // Spells the limits out as well, so that a change to the constant shows up here. The last one is
  // the byte limit that the total was held to above.
  EXPECT_EQ(bank->config(), (StreamedPianoConfig{64, 1, 16384, 1024, 134217728}));

  // Opcodes reach the layers: middle C's retune and every sustain volume.
  const std::uint64_t middle_c =
      std::distance(built().program.samples.begin(), built().program.samples.find("samples/sustain/60v9.ogg"));
  const auto layer = std::find_if(bank->layers().begin(), bank->layers().end(),
                                  [&](const PianoLayer& l) { return l.asset == middle_c; });
  ASSERT_NE(layer, bank->layers().end());
  // The recording is 6 cents sharp, as the frequency check below measures, and the tune opcode
  // takes those 6 cents back.
  EXPECT_EQ(layer->tune, -6.0f);
  // The volume of -3 dB becomes a linear factor, about 0.708.
  EXPECT_FLOAT_EQ(layer->gain, std::pow(10.0f, -3.0f / 20.0f));
  EXPECT_EQ(layer->root_key, 60);
  EXPECT_EQ(layer->velocity_low, 64);
  EXPECT_EQ(layer->velocity_high, 71);
  EXPECT_EQ(aux.release().front().rt_decay, 2.0f);
  EXPECT_EQ(aux.resonance().front().pitch_keytrack, 0.0f);  // any value in range for resonance
  EXPECT_EQ(aux.pedal_down().front().volume_db, -10.0f);

  // The prefix holds the recording: middle C 6 cents sharp, A4 at 440 Hz.
  const double c4 = 440.0 * std::exp2((60 - 69) / 12.0 + 6.0 / 1200.0);
  // The expected pitch is about 262.5 Hz and the tolerance about 0.26 Hz. Six cents are about 0.9
  // Hz here, so a recording at plain middle C would fail.
  EXPECT_NEAR(measured_frequency(assets[middle_c].prefix->left(), 48000.0), c4, c4 * 1e-3);
  const std::uint64_t a4 =
      std::distance(built().program.samples.begin(), built().program.samples.find("samples/release/rel69.ogg"));
  // Reads the right channel where the check before read the left, so both sides of a prefix are
  // covered.
  EXPECT_NEAR(measured_frequency(assets[a4].prefix->right(), 48000.0), 440.0, 440.0 * 1e-3);

  // 45 after the first sample, then after every eighth, 92 after the last; then 93 and 99.
  const auto percents = reports.percents();
  // Samples 1, 9, 17 and so on up to 641 = 1 + 80 * 8 make 81 reports, the last sample being one
  // of them. The two later phases add one each.
  ASSERT_EQ(percents.size(), 81u + 2u);
  EXPECT_EQ(percents[0], 45);
  EXPECT_EQ(percents[1], 45);  // after sample 9: 45 + 9 * 47 / 641
  // The division is on integers: 45 + 17 * 47 / 641 = 45 + 799 / 641 = 46.
  EXPECT_EQ(percents[2], 46);  // after sample 17
  EXPECT_EQ(percents[80], 92);
  // Equal neighbours are allowed, as the first two reports are both 45.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(reports.seen[0].second, "decoding 250 ms attack prefixes");
  EXPECT_EQ(reports.seen[81], (std::pair<int, std::string>{93, "building immutable SFZ routing tables"}));
  EXPECT_EQ(reports.seen[82], (std::pair<int, std::string>{99, "allocating bounded stream voice tables"}));
}

TEST(StreamedBank, CancellationCountsOnlyDuringThePrefixes) {
  // A request before the fourth sample ends the call before it is decoded.
  int polls = 0;
  Reports reports;
  // Answers true on the fourth call alone. The poll comes before the decoding, so three samples
  // are done by then, and the next report would have come after the ninth.
  auto cancelled = build_streamed_bank(built().audio_root, built().files, built().program, reports.sink(),
                                       [&] { return ++polls == 4; });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "tambrelo piano-bank discovery cancelled");
  EXPECT_EQ(reports.percents(), std::vector<int>{45});  // after the first sample only

  // Asked once per sample; a request once the prefixes are done has no effect.
  polls = 0;
  bool prefixes_done = false;
  // The sum 45 + n * 47 / 641 reaches 92 only at n = 641, so the flag is set after the last
  // sample's poll and stays set.
  const DiscoveryProgress watch = [&](std::uint8_t percent, std::string_view) { prefixes_done |= percent >= 92; };
  auto finished = build_streamed_bank(built().audio_root, built().files, built().program, watch, [&] {
    ++polls;
    return prefixes_done;
  });
  EXPECT_TRUE(finished) << finished.error().message;
  // A further poll would have seen the flag set and cancelled the build, besides raising the count
  // to 642.
  EXPECT_EQ(polls, 641);
}

// The real decoder, noting every file it is asked to open, from any thread.
class OpenedFiles final : public DecodeBackend {
 public:
  tl::expected<std::unique_ptr<DecodeSource>, OpenFailure> open(const fs::path& path) const override {
    {
      // Held just for the note, not for the decoding, so files can still be opened in parallel.
      const std::lock_guard lock(mutex_);
      // Noted before the real open and without removing repeats, so failed attempts and second
      // decodes of a file show up too.
      opened_.push_back(path);
    }
    return vorbis_backend()->open(path);
  }
  // The order of arrival depends on the threads, so tests compare a sorted copy.
  std::vector<fs::path> sorted() const {
    const std::lock_guard lock(mutex_);
    std::vector<fs::path> paths = opened_;
    std::sort(paths.begin(), paths.end());
    return paths;
  }

 private:
  // Mutable because open is const in the backend's interface and still has to record.
  mutable std::mutex mutex_;
  mutable std::vector<fs::path> opened_;
};

// Prefixes decoded while the files are hashed give the bank that decoding
// after verification gives, bit for bit, with the same progress, and no file
// is decoded twice.
TEST(StreamedBank, PrefixesDecodedDuringVerificationAssembleTheSameBank) {
  const auto opened = std::make_shared<OpenedFiles>();
  // Declared ahead of the verification that calls back into it, and kept alive until the assembly
  // has taken its prefixes.
  EarlyPrefixes early(built().audio_root, built().program, opened);
  auto verified = verify_bank_files(built().audio_root, built().manifest.files, built().program, Reports{}.sink(),
                                    kNeverCancel, early.on_verified());
  ASSERT_TRUE(verified) << verified.error().message;
  std::vector<fs::path> expected;
  // The list is not sorted again: the byte order of the sample names has to be the order in which
  // the full paths sort, as it is for the fixture's names.
  for (const std::string& sample : built().program.samples) expected.push_back(built().audio_root / sample);
  // Equality of the whole lists rules out a skipped sample, a repeated one and a decoded file that
  // is no sample.
  EXPECT_EQ(opened->sorted(), expected);

  Reports early_reports;
  Reports plain_reports;
  auto taken =
      build_streamed_bank(built().audio_root, *verified, built().program, early_reports.sink(), kNeverCancel, &early);
  // The plain build goes without the early prefixes and the recording decoder, so it adds nothing
  // to the list of opened files.
  auto plain =
      build_streamed_bank(built().audio_root, built().files, built().program, plain_reports.sink(), kNeverCancel);
  ASSERT_TRUE(taken) << taken.error().message;
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(opened->sorted(), expected);  // assembly took every prefix as it was
  // Taking ready prefixes must look the same to the user: same percentages, same texts, same
  // number of reports.
  EXPECT_EQ(early_reports.seen, plain_reports.seen);

  ASSERT_EQ(taken->assets().size(), plain->assets().size());
  const auto same_samples = [](std::span<const float> a, std::span<const float> b) {
    // Compares bytes rather than floats, since == would take 0.0 and -0.0 for equal. The sizes are
    // compared first so that memcmp does not read past the shorter span.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
  };
  for (std::size_t i = 0; i < plain->assets().size(); ++i) {
    const PianoAsset& a = taken->assets()[i];
    const PianoAsset& b = plain->assets()[i];
    EXPECT_EQ(*a.path, *b.path);
    EXPECT_EQ(a.metadata, b.metadata);
    EXPECT_EQ(a.prefix->sample_rate(), b.prefix->sample_rate());
    EXPECT_TRUE(same_samples(a.prefix->left(), b.prefix->left())) << *b.path;
    EXPECT_TRUE(same_samples(a.prefix->right(), b.prefix->right())) << *b.path;
  }
  EXPECT_EQ(taken->layers().size(), plain->layers().size());
  EXPECT_EQ(taken->budget().prefix_bytes, plain->budget().prefix_bytes);
}

// A file is decoded only once its own digest matched: the file that fails,
// wherever it stands in the manifest, is never opened by a decoder, and the
// load fails with its text.
TEST(StreamedBank, AFileWhoseDigestFailsIsNeverDecoded) {
  const std::vector<FileDescriptor>& files = built().manifest.files;
  // First, middle and last place in the manifest, because hashing and decoding overlap and the
  // outcome must not depend on where the bad file stands.
  for (const std::size_t position : {std::size_t{0}, files.size() / 2, files.size() - 1}) {
    const std::string& sample = files[position].path;
    SCOPED_TRACE(sample);
    test::TempDir temp;
    // The shared fixture must stay intact for the other tests, so the damage is done to a full
    // copy.
    fs::copy(built().folder, temp.path() / "bank-copy", fs::copy_options::recursive);
    fixture::GeneratedBank copy;
    copy.bank_folder = temp.path() / "bank-copy";
    copy.audio_root = copy.bank_folder / "bank";
    fixture::flip_byte(copy, sample, 200);

    const auto opened = std::make_shared<OpenedFiles>();
    // The program comes from the intact fixture: the copy differs from it in file content alone,
    // not in its sample names.
    EarlyPrefixes early(copy.audio_root, built().program, opened);
    auto verified =
        verify_bank_files(copy.audio_root, files, built().program, Reports{}.sink(), kNeverCancel, early.on_verified());
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().message, "bank file SHA-256 mismatch: " + (copy.audio_root / sample).string());
    const std::vector<fs::path> decoded = opened->sorted();
    // The binary search relies on the sorted list that OpenedFiles returns.
    EXPECT_FALSE(std::binary_search(decoded.begin(), decoded.end(), copy.audio_root / sample));
    // Every file before the last was good, and each was decoded at once.
    if (position == files.size() - 1) {
      // Counted for the last position only; with an earlier failure the test leaves open how many
      // other files were decoded.
      EXPECT_EQ(decoded.size(), files.size() - 1);
    }
  }
}

// The first sample in byte order, where stage 1 fails first.
constexpr std::string_view kFirstSample = "samples/pedal/pedal.down.1.ogg";

TEST(StreamedBank, PrefixFailuresNameTheSample) {
  // The cases damage this one file, so if the fixture's first sample changed, they would prepare a
  // file that is not read first.
  ASSERT_EQ(*built().program.samples.begin(), kFirstSample);
  // Holds at most the first sample. A build that got past it would fail on the second with another
  // name in the message.
  test::TempDir root;
  const auto place = [&](std::string_view name) { return root.path() / name; };
  const auto copy_first = [&] {
    fs::create_directories(place(kFirstSample).parent_path());
    // Overwrites, so the case does not depend on what already lies at that path.
    fs::copy_file(built().audio_root / kFirstSample, place(kFirstSample), fs::copy_options::overwrite_existing);
  };
  struct Case {
    const char* what;
    // Gets the copied file map and may alter what is declared, what lies on disk, or both.
    std::function<void(VerifiedFileMap&)> prepare;
    std::string message;
  };
  const std::string first(kFirstSample);
  const Case cases[] = {
      {"a rate outside 8000..=384000",
       [&](VerifiedFileMap& files) {
         copy_first();
         // One below the lowest rate allowed. The file itself is intact, so the declared rate is
         // the only fault, and it gets a text of its own.
         files.at(first).sample_rate = 7999;
       },
       fmt::format("invalid attack-prefix rate for {}: invalid input: streamed piano source rate 7999 is outside "
                   "8000..=384000",
                   first)},
      {"a file that is missing", [&](VerifiedFileMap&) { fs::remove(place(kFirstSample)); },
       fmt::format("cannot decode bounded prefix for {}: io error: No such file or directory", first)},
      {"a recording at another rate than declared",
       [&](VerifiedFileMap&) {
         test::OggTone tone;
         // The length is the declared 14400 frames, so the rate alone disagrees with the metadata.
         tone.sample_rate = 44100;
         tone.frames = 14400;
         test::write_ogg_tone(place(kFirstSample), tone);
       },
       fmt::format("cannot decode bounded prefix for {}: invalid input: piano asset metadata mismatch: expected 48000 "
                   "Hz/2 channels, container reports 44100 Hz/2 channels",
                   first)},
      {"a recording shorter than the prefix",
       [&](VerifiedFileMap&) {
         test::OggTone tone;
         // Leaves the rate at what is declared, so the metadata check passes and the shortage is
         // found while reading: 6000 frames of the 12001 needed.
         tone.frames = 6000;
         test::write_ogg_tone(place(kFirstSample), tone);
       },
       fmt::format("cannot decode bounded prefix for {}: invalid input: piano prefix truncated at 6000 of 12001 frames",
                   first)},
  };
  for (const Case& c : cases) {
    VerifiedFileMap files = built().files;
    c.prepare(files);
    auto bank = build_streamed_bank(root.path(), files, built().program, Reports{}.sink(), kNeverCancel);
    EXPECT_EQ(bank ? std::string("<built>") : bank.error().message, c.message) << c.what;
  }
}

// Asset indices for the layers of the fixture's regions.
std::map<std::string, std::uint64_t> index_of(const DefaultProgramRegions& program) {
  std::map<std::string, std::uint64_t> out;
  // The size is read before the insertion, so the samples get 0, 1, 2 and so on in set order, the
  // same numbering as the assets of a built bank.
  for (const std::string& sample : program.samples) out.emplace(sample, out.size());
  return out;
}

std::string layer_outcome(const DefaultProgramRegions& program) {
  auto layers = build_bank_layers(program, index_of(program));
  return layers ? std::string("<built>") : layers.error().message;
}

// Fixture layout: 0..479 sustain, 480..567 release, 568..636 resonance,
// 637..640 pedal (down, up, down, up).
TEST(StreamedBank, OpcodesAreReadAsStrictlyAsTheyAreWritten) {
  using Opcodes = std::function<void(DefaultProgramRegions&)>;
  // The inner lambda captures by value, because it runs long after the strings passed to this call
  // are gone.
  const auto set = [](std::uint64_t region, const std::string& name, const std::string& value) -> Opcodes {
    return [=](DefaultProgramRegions& p) { p.regions[region].opcodes[name] = value; };
  };
  struct Case {
    const char* what;
    // The range is checked before the supported value: a sustain keytrack of 1300 gets the range
    // text, while 99.5 is in range and fails because sustain demands 100. Release regions take a
    // keytrack of 0. A pedal region has to cover one of the known CC64 ranges, and 64..=127 is
    // none of them.
    Opcodes change;
    std::string message;
  } cases[] = {
      {"as written", [](DefaultProgramRegions&) {}, "<built>"},
      {"keytrack 100", set(5, "pitch_keytrack", "100"), "<built>"},
      {"keytrack 99.5", set(5, "pitch_keytrack", "99.5"), "sustain region 5 requires unsupported pitch_keytrack=99.5"},
      {"keytrack 1300", set(5, "pitch_keytrack", "1300"),
       "region 5 opcode pitch_keytrack=1300 is outside -1200..=1200"},
      {"keytrack not a number", set(5, "pitch_keytrack", "full"),
       "region 5 opcode pitch_keytrack=full: not a decimal number"},
      {"volume -144", set(6, "volume", "-144"), "<built>"},
      {"volume 6.5", set(6, "volume", "6.5"), "region 6 opcode volume=6.5 is outside -144..=6"},
      {"volume inf", set(6, "volume", "inf"), "region 6 opcode volume=inf is outside -144..=6"},
      {"volume NaN", set(6, "volume", "NaN"), "region 6 opcode volume=NaN is outside -144..=6"},
      {"tune 101", set(7, "tune", "101"), "region 7 opcode tune=101 is outside -100..=100"},
      {"amp_veltrack -100.5", set(8, "amp_veltrack", "-100.5"),
       "region 8 opcode amp_veltrack=-100.5 is outside -100..=100"},
      {"release rt_decay 201", set(480, "rt_decay", "201"), "region 480 opcode rt_decay=201 is outside 0..=200"},
      {"release keytrack 0", set(481, "pitch_keytrack", "0"), "<built>"},
      {"resonance keytrack -1201", set(568, "pitch_keytrack", "-1201"),
       "region 568 opcode pitch_keytrack=-1201 is outside -1200..=1200"},
      {"pedal +1", set(638, "on_hicc64", "+1"), "<built>"},
      {"pedal 64..=127", set(637, "on_locc64", "64"), "pedal region 637 has unsupported CC64 range 64..=127"},
      {"pedal without on_hicc64", [](DefaultProgramRegions& p) { p.regions[638].opcodes.erase("on_hicc64"); },
       "region 638 is missing opcode on_hicc64"},
      {"pedal with a leading space", set(638, "on_hicc64", " 1"),
       "region 638 opcode on_hicc64= 1: not a decimal integer"},
      {"pedal volume 7", set(640, "volume", "7"), "region 640 opcode volume=7 is outside -144..=6"},
      // The first failing opcode, in index and then read order, is the one named.
      {"two faults",
       [](DefaultProgramRegions& p) {
         // Region 9 gets two faults and region 3 one. The regions are read by index, so region 3
         // is reported although it was changed last.
         p.regions[9].opcodes["amp_veltrack"] = "x";
         p.regions[9].opcodes["pitch_keytrack"] = "99";
         p.regions[3].opcodes["volume"] = "9";
       },
       "region 3 opcode volume=9 is outside -144..=6"},
  };
  for (const Case& c : cases) {
    // Each case edits its own copy, which keeps the region numbers in the messages those of the
    // fixture.
    DefaultProgramRegions program = built().program;
    c.change(program);
    EXPECT_EQ(layer_outcome(program), c.message) << c.what;
  }

  // What the values become.
  DefaultProgramRegions program = built().program;
  program.regions[6].opcodes["volume"] = "-144";
  program.regions[638].opcodes["on_hicc64"] = "+1";
  auto layers = build_bank_layers(program, index_of(program));
  ASSERT_TRUE(layers);
  // -144 dB is 10^(-144 / 20) = 10^-7.2, about 6.3e-8: very quiet, but not rounded to zero.
  EXPECT_NEAR(layers->sustain[6].gain, 6.3e-8f, 0.01e-8f);
  // Region 638 still counts as a pedal-up layer with its bound written "+1", so the range is
  // matched by number and not by text.
  EXPECT_EQ(layers->pedal_up.size(), 2u);
  EXPECT_EQ(layers->pedal_down.size(), 2u);
  const AuxLayer& release = layers->release.front();
  EXPECT_EQ(release.key_low, 21);
  EXPECT_EQ(release.key_high, 21);
  EXPECT_EQ(release.root_key, 21);
  EXPECT_EQ(release.volume_db, -6.0f);
  EXPECT_EQ(release.amp_veltrack, 100.0f);  // default
}

TEST(StreamedBank, TheBanksRefuseWhatTheirRulesRefuse) {
  // Pedal pairs: one or three pedal-down layers, even though every region is valid.
  const auto pedal_pairs = [](std::initializer_list<bool> down) {
    DefaultProgramRegions program = built().program;
    std::uint64_t region = 637;
    for (bool d : down) {
      // The range 126..=127 marks a pedal-down sample and 0..=1 a pedal-up sample.
      program.regions[region].opcodes["on_locc64"] = d ? "126" : "0";
      // The index moves on here, after both bounds of the same region are written.
      program.regions[region++].opcodes["on_hicc64"] = d ? "127" : "1";
    }
    auto layers = build_bank_layers(program, index_of(program));
    EXPECT_TRUE(layers);
    // No assets are passed: the pedal count is refused without them. Building the layers succeeded
    // before, so this rule belongs to the banks and not to the opcode reading.
    auto bank = build_banks({}, std::move(*layers));
    return bank ? std::string("<built>") : bank.error().message;
  };
  const std::string kPedals = "pedal mechanism must contain two deterministic down and two up samples";
  EXPECT_EQ(pedal_pairs({true, true, true, false}), kPedals);
  EXPECT_EQ(pedal_pairs({true, false, false, false}), kPedals);

  // Assets whose prefixes hold under 250 ms; and one cell with nine release layers.
  std::vector<PianoAsset> assets;
  for (const std::string& sample : built().program.samples) {
    // 100 frames at 48000 Hz are about 2 ms. The metadata still declares the full recording, so
    // the prefix length is the one thing out of line.
    auto prefix = AttackPrefixStore::from_channels(std::vector<float>(100), std::vector<float>(100), 48000);
    assets.push_back({std::make_shared<const fs::path>(sample), *prefix, {14400, 48000, 2}});
  }
  auto layers = build_bank_layers(built().program, index_of(built().program));
  ASSERT_TRUE(layers);
  auto short_prefixes = build_banks(assets, *layers);
  ASSERT_FALSE(short_prefixes);
  // The minimum is 12000 frames without the guard frame, one less than what the real assembly
  // decodes. The first asset is the one named.
  EXPECT_EQ(short_prefixes.error().message,
            "cannot build streamed piano bank: invalid input: streamed piano asset 0 attack prefix has 100 frames; at "
            "48000 Hz at least 12000 frames (250 ms) are required");

  DefaultProgramRegions crowded = built().program;
  // Nine release regions, 480 to 488, all moved to key 60, one more than the eight that may
  // overlap.
  for (std::uint64_t region = 480; region < 489; ++region) crowded.regions[region].key_range = KeyRange{60, 60, 60};
  auto crowded_layers = build_bank_layers(crowded, index_of(crowded));
  ASSERT_TRUE(crowded_layers);
  // Uses the same short prefixes as above and yet expects the overlap text, so the auxiliaries are
  // checked before the prefix lengths.
  auto overlapping = build_banks(assets, *crowded_layers);
  ASSERT_FALSE(overlapping);
  EXPECT_EQ(overlapping.error().message,
            "cannot build bounded piano auxiliaries: invalid input: more than 8 auxiliary layers overlap at pitch "
            "60/velocity 0");
}

}  // namespace
}  // namespace tambrelo
