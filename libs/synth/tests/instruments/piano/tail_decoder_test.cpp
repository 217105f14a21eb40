/*
 * Checks that the streamed tail of a piano sample continues its in-memory prefix without a gap,
 * and that opening and decoding report the right failure. The tests open a decoder for an asset,
 * drain it through one shared loop, and compare the frames with a reference decode or a computed
 * ramp. Real Ogg files cover true decoding, while scripted backends supply packet sequences that
 * files cannot give on demand. At 48000 Hz the prefix is 12001 frames long, so tail frame 0 is
 * file frame 12001 in the expected counts.
 */
#include <array>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "piano_test_support.hpp"
#include "support/ogg_fixture.hpp"
#include "support/scripted_decoder.hpp"
#include "tambrelo/synth/instruments/piano/tail_decoder.hpp"

namespace tambrelo {
namespace {

using test::ScriptedStep;

// Result of one full drain. An empty failure means the decoder ended normally; frames gathered
// inside a call that then failed are not in the list, because that call returns an error instead
// of a count.
struct Drained {
  std::vector<StereoFrame> frames;
  std::optional<StreamFailure> failure;
  std::uint64_t calls = 0;
};

// Calls decode_tail_frames with `max` until it ends or fails.
Drained drain(TailDecoder& decoder, PianoStreamStats& stats, std::uint64_t max = kTailDecodeFrames) {
  Drained out;
  // The buffer holds kTailDecodeFrames frames, so `max` must not exceed that.
  std::array<StereoFrame, kTailDecodeFrames> buffer{};
  while (true) {
    ++out.calls;
    auto n = decode_tail_frames(decoder, buffer, max, stats);
    if (!n) {
      out.failure = n.error();
      return out;
    }
    EXPECT_LE(*n, max);
    // A count of zero is the normal end, so the loop relies on the decoder returning either
    // frames, zero or an error.
    if (*n == 0) return out;
    out.frames.insert(out.frames.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

// The files are written once for the whole suite and shared through a static pointer, since
// GoogleTest builds a new fixture object for each test. Tests must therefore leave the files
// unchanged.
class TailDecoderFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    test::write_ogg_tone(*dir_ / "stereo48.ogg", {.frequency_hz = 110.0, .decay_seconds = 0.8, .frames = 60000});
    test::write_ogg_tone(*dir_ / "mono44.ogg",
                         {.frequency_hz = 440.0, .sample_rate = 44100, .channels = 1, .frames = 50000});
    test::write_ogg_vorbis(*dir_ / "cut.ogg", test::noise_samples(96000, 2, 0.25), 48000, 2, 0.5f);
    const auto pages = test::ogg_page_offsets(*dir_ / "cut.ogg");
    // The cut falls on a page offset near the middle, so the remainder consists of whole pages and
    // decoding meets an early end of file, not a torn page.
    test::cut_file(*dir_ / "cut.ogg", pages.at(pages.size() / 2));
    test::write_file_bytes(*dir_ / "text.ogg", "no pages\n");
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::filesystem::path path(const char* name) { return *dir_ / name; }
  static test::TempDir* dir_;
};
test::TempDir* TailDecoderFiles::dir_ = nullptr;

TEST_F(TailDecoderFiles, PrefixThenTailIsTheReferenceDecodeBitForBit) {
  struct Case {
    const char* name;
    AssetMetadata metadata;
    std::uint64_t max;  // frames asked per call
  } cases[] = {{"stereo48.ogg", {60000, 48000, 2}, 256}, {"mono44.ogg", {50000, 44100, 1}, 97}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reference = piano_test::reference_decode(path(c.name));
    // The metadata must state the true length here, otherwise the decoder would stop early or
    // report truncation.
    ASSERT_EQ(reference.size(), c.metadata.total_frames);
    PianoAsset asset = piano_test::decoded_asset(path(c.name), c.metadata);
    ASSERT_TRUE(asset.prefix);

    PianoStreamStats stats;
    auto decoder = open_tail_decoder(asset);
    ASSERT_TRUE(decoder);
    Drained tail = drain(*decoder, stats, c.max);
    EXPECT_FALSE(tail.failure);
    EXPECT_TRUE(decoder->ended());

    std::vector<StereoFrame> whole = piano_test::prefix_frames(*asset.prefix);
    const std::size_t prefix_frames = whole.size();
    whole.insert(whole.end(), tail.frames.begin(), tail.frames.end());
    ASSERT_EQ(whole.size(), reference.size());
    EXPECT_TRUE(whole == reference);
    EXPECT_EQ(tail.frames.front(), reference[prefix_frames]);  // frame number (prefix length) comes first

    // Off the worker thread every packet counts as a foreign decode.
    EXPECT_EQ(stats.worker_decode_packets(), 0u);
    EXPECT_GT(stats.non_worker_decode_attempts(), 0u);
  }
}

TEST_F(TailDecoderFiles, StopsExactlyAtTheDeclaredTotal) {
  const auto reference = piano_test::reference_decode(path("stereo48.ogg"));
  // The file holds 60000 frames but the asset declares 20000, so the declared total has to end the
  // tail: frames 12001 to 19999, which is 7999 frames.
  PianoAsset asset = piano_test::decoded_asset(path("stereo48.ogg"), {20000, 48000, 2});
  PianoStreamStats stats;
  auto decoder = open_tail_decoder(asset);
  ASSERT_TRUE(decoder);
  Drained tail = drain(*decoder, stats);
  EXPECT_FALSE(tail.failure);
  ASSERT_EQ(tail.frames.size(), 20000u - 12001u);
  EXPECT_TRUE(std::equal(tail.frames.begin(), tail.frames.end(), reference.begin() + 12001));
  // Ending is sticky: no further packet is read.
  const std::uint64_t attempts = stats.non_worker_decode_attempts();
  std::array<StereoFrame, kTailDecodeFrames> buffer{};
  EXPECT_EQ(decode_tail_frames(*decoder, buffer, 256, stats), 0u);
  EXPECT_EQ(stats.non_worker_decode_attempts(), attempts);
}

TEST_F(TailDecoderFiles, FailuresOfRealFiles) {
  PianoStreamStats stats;
  // Pairs a file with a made-up ramp prefix. The prefix content has no bearing on these checks,
  // which look at failures and frame counts; its length sets where the tail begins.
  auto asset_of = [](const char* name, AssetMetadata metadata) {
    return PianoAsset{std::make_shared<const std::filesystem::path>(path(name)),
                      piano_test::ramp_prefix(attack_frames_at(metadata.sample_rate) + 1, metadata.sample_rate),
                      metadata};
  };
  EXPECT_EQ(open_tail_decoder(asset_of("missing.ogg", {48000, 48000, 2})).error(), StreamFailure::Open);
  EXPECT_EQ(open_tail_decoder(asset_of("text.ogg", {48000, 48000, 2})).error(), StreamFailure::Probe);
  // The channel count agrees with the file here, so the rate alone (44100 against 48000) causes
  // the mismatch. The next case does the reverse: the rate agrees and the channels differ.
  EXPECT_EQ(open_tail_decoder(asset_of("mono44.ogg", {50000, 48000, 1})).error(), StreamFailure::MetadataMismatch);
  EXPECT_EQ(open_tail_decoder(asset_of("stereo48.ogg", {60000, 48000, 1})).error(), StreamFailure::MetadataMismatch);

  // A file cut short of its declared total delivers what it holds, then fails.
  const std::size_t kept = piano_test::reference_decode(path("cut.ogg")).size();
  // The cut must lie beyond the prefix, or there would be no tail to deliver and the unsigned
  // subtraction below would wrap.
  ASSERT_GT(kept, 12001u);
  auto decoder = open_tail_decoder(asset_of("cut.ogg", {96000, 48000, 2}));
  ASSERT_TRUE(decoder);
  Drained tail = drain(*decoder, stats, 1);  // one frame per call: a failing call holds nothing back
  EXPECT_EQ(tail.failure, StreamFailure::Truncated);
  // frames_seen counts from the start of the file, including the skipped prefix, so it exceeds the
  // delivered tail by 12001.
  EXPECT_EQ(decoder->frames_seen(), kept);
  EXPECT_EQ(tail.frames.size(), kept - 12001);
}

TEST(TailDecoderScripted, ConditionsRealFilesCannotShowOnDemand) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto ramp = [](std::uint32_t rate, std::uint32_t channels, std::uint64_t first, std::uint64_t n) {
    return ScriptedStep::ramp(rate, channels, first, n);
  };
  // This block begins at frame 12000, the last one the prefix already covers. One frame of it is
  // skipped, and plane index 5 is frame 12005, the fifth frame of the tail.
  auto with_nan = ramp(48000, 2, 12000, 100);
  with_nan.planes[0][5] = nan;  // frame 12005, left
  with_nan.planes[1][6] = nan;  // frame 12006, right

  struct Case {
    const char* name;
    test::ScriptedFile file;
    // When set, opening itself must fail and the decoding expectations below are not looked at.
    std::optional<StreamFailure> open_failure;
    std::optional<StreamFailure> failure;  // of decoding
    std::uint64_t frames;                  // tail frames delivered before the end or failure
    bool nan_frames = false;               // frames 12005 (left) and 12006 (right) were NaN
  } cases[] = {
      {"no default track", {std::nullopt, std::nullopt, std::nullopt, {}}, StreamFailure::Probe, {}, 0},
      {"probe refused", {TrackInfo{48000, 2}, "garbage", std::nullopt, {}}, StreamFailure::Probe, {}, 0},
      {"no decoder", {TrackInfo{48000, 2}, std::nullopt, "no codec", {}}, StreamFailure::Decode, {}, 0},
      {"declared rate differs",
       {TrackInfo{44100, std::nullopt}, std::nullopt, std::nullopt, {}},
       StreamFailure::MetadataMismatch,
       {},
       0},
      {"skip spans blocks, then the end", test::ramp_file(48000, 2, 13000, 5000), {}, {}, 999},
      {"undeclared track, blocks compared",
       {TrackInfo{std::nullopt, std::nullopt},
        std::nullopt,
        std::nullopt,
        {ramp(48000, 2, 0, 12500), ramp(44100, 2, 12500, 100)}},
       {},
       StreamFailure::MetadataMismatch,
       499},
      {"channel change mid-stream",
       {TrackInfo{48000, 2}, std::nullopt, std::nullopt, {ramp(48000, 2, 0, 12100), ramp(48000, 1, 12100, 100)}},
       {},
       StreamFailure::MetadataMismatch,
       99},
      {"read error",
       {TrackInfo{48000, 2},
        std::nullopt,
        std::nullopt,
        {ramp(48000, 2, 0, 12200), ScriptedStep::of(DecodeStepKind::ReadError, "lost")}},
       {},
       StreamFailure::Packet,
       199},
      {"decode error",
       {TrackInfo{48000, 2},
        std::nullopt,
        std::nullopt,
        {ramp(48000, 2, 0, 12300), ScriptedStep::of(DecodeStepKind::DecodeError, "bad")}},
       {},
       StreamFailure::Decode,
       299},
      {"early end",
       {TrackInfo{48000, 2}, std::nullopt, std::nullopt, {ramp(48000, 2, 0, 12600)}},
       {},
       StreamFailure::Truncated,
       599},
      {"resets, other tracks, NaN",
       {TrackInfo{48000, 2},
        std::nullopt,
        std::nullopt,
        {ramp(48000, 2, 0, 12000), ScriptedStep::of(DecodeStepKind::ResetRequired),
         ScriptedStep::of(DecodeStepKind::OtherTrack), with_nan, ScriptedStep::of(DecodeStepKind::ResetRequired),
         ramp(48000, 2, 12100, 900)}},
       {},
       {},
       999,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedDecodeBackend backend;
    backend.add("/bank/x.ogg", c.file);
    // The asset declares 13000 frames, so a complete tail is 13000 - 12001 = 999 frames. A script
    // that breaks off at frame 12500 yields 12500 - 12001 = 499 before its failure.
    PianoAsset asset = piano_test::scripted_asset("/bank/x.ogg", {13000, 48000, 2});
    auto decoder = open_tail_decoder(asset, backend);
    if (c.open_failure) {
      ASSERT_FALSE(decoder);
      EXPECT_EQ(decoder.error(), *c.open_failure);
      continue;
    }
    ASSERT_TRUE(decoder);
    PianoStreamStats stats;
    // One frame per call: every frame a failing call holds back is already out.
    Drained tail = drain(*decoder, stats, 1);
    // Both sides are empty for a normal end, so this also checks that the successful cases report
    // no failure.
    EXPECT_EQ(tail.failure, c.failure);
    ASSERT_EQ(tail.frames.size(), c.frames);
    for (std::uint64_t i = 0; i < c.frames; ++i) {
      // The ramp value depends on the absolute frame number and channel, so a frame lost, repeated
      // or shifted at a block edge, reset or foreign packet shows up at once.
      const std::uint64_t x = 12001 + i;
      StereoFrame want{test::ramp_sample(0, x), test::ramp_sample(1, x)};
      // A NaN becomes silence in its own channel, and the other channel of that frame keeps its
      // ramp value.
      if (c.nan_frames && x == 12005) want.left = 0.0f;
      if (c.nan_frames && x == 12006) want.right = 0.0f;
      ASSERT_EQ(tail.frames[i], want) << "frame " << x;
    }
  }
}

// Counterpart of the foreign-decode check on real files: with the thread marked, the same kind of
// drain must land in the worker counter and leave the other at zero.
TEST(TailDecoderScripted, CountsPacketsOnTheMarkedWorkerThreadApart) {
  test::ScriptedDecodeBackend backend;
  backend.add("/bank/x.ogg", test::ramp_file(48000, 2, 13000, 1000));
  PianoAsset asset = piano_test::scripted_asset("/bank/x.ogg", {13000, 48000, 2});
  PianoStreamStats stats;
  auto decoder = open_tail_decoder(asset, backend);
  ASSERT_TRUE(decoder);
  mark_decode_worker_thread(true);
  Drained tail = drain(*decoder, stats);
  // The mark has to come off before the test ends, or later tests on this thread would be counted
  // as worker decodes. No ASSERT stands between the two calls, so none can return early and skip
  // this.
  mark_decode_worker_thread(false);
  EXPECT_EQ(tail.frames.size(), 999u);
  EXPECT_EQ(stats.worker_decode_packets(), 14u);  // 13 blocks and the end
  EXPECT_EQ(stats.non_worker_decode_attempts(), 0u);
  EXPECT_FALSE(is_decode_worker_thread());
}

}  // namespace
}  // namespace tambrelo
