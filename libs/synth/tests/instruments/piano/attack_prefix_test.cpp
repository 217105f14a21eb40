/*
 * Checks the store that keeps the first quarter second of a piano recording, and the decode that
 * fills it. The length is counted at the source rate with one guard frame added for interpolation,
 * so a 48 kHz prefix is 12001 frames. The first tests cover that count, the metadata rules, the
 * two ways to build a store and the block that can hold its samples. The fixture then writes small
 * Ogg files once for the suite and decodes them against a reference, exact limits and wrong
 * metadata. A scripted backend supplies stream faults that are hard to get from files.
 */
#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "piano_test_support.hpp"
#include "support/ogg_fixture.hpp"
#include "support/scripted_decoder.hpp"
#include "tambrelo/synth/instruments/piano/attack_prefix.hpp"

namespace tambrelo {
namespace {

using test::ScriptedStep;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::string error_of(const tl::expected<std::shared_ptr<const AttackPrefixStore>, PcmError>& result) {
  return result ? std::string("(no error)") : display(result.error());
}

TEST(AttackPrefixFrames, QuarterSecondRoundedUpWithinTheRateRange) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t frames;
  } cases[] = {{48000, 12000}, {44100, 11025}, {8001, 2001}, {8000, 2000}, {384000, 96000}, {22050, 5513}};
  // A tl::expected equals a plain value only when it holds one, so a refused rate fails here too.
  // The rounding shows at 8001, where 2000.25 becomes 2001, and at 22050, where 5512.5 becomes
  // 5513.
  for (const Case& c : cases) EXPECT_EQ(attack_prefix_frames(c.rate), c.frames) << c.rate;
  for (std::uint32_t rate : {0u, 7999u, 384001u}) {
    auto refused = attack_prefix_frames(rate);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), PcmError::invalid_input("streamed piano source rate " + std::to_string(rate) +
                                                       " is outside 8000..=384000"));
  }
}

TEST(CheckStreamedAsset, RateThenChannelsThenFrames) {
  struct Case {
    // Rows read as total frames, sample rate, channels. Those with several faults fix the order of
    // the checks: all zeros reports the rate, and zero frames with zero channels reports the
    // channels.
    AssetMetadata metadata;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {{48000, 48000, 2}, nullptr},
      {{1, 8000, 1}, nullptr},
      {{0, 0, 0}, "streamed piano source rate 0 is outside 8000..=384000"},
      {{0, 48000, 0}, "streamed piano asset has zero channels"},
      {{0, 48000, 2}, "streamed piano asset has zero total frames"},
  };
  for (const Case& c : cases) {
    auto checked = check_streamed_asset(c.metadata);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked) << display(checked.error());
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), PcmError::invalid_input(c.error));
    }
  }
}

// Both ways to build a store: owned vectors, and views into a block that
// the store keeps alive.
tl::expected<std::shared_ptr<const AttackPrefixStore>, PcmError> store_of(bool in_place, std::vector<float> left,
                                                                          std::vector<float> right,
                                                                          std::uint32_t rate) {
  if (!in_place) return AttackPrefixStore::from_channels(std::move(left), std::move(right), rate);
  auto block = std::make_shared<std::vector<float>>(std::move(left));
  // The split has to be taken before the right channel is appended, and the span after it, since
  // insert may move the vector's storage. Unequal channels stay unequal: 2 and 1 samples give a
  // split at 2 and a right view of 1.
  const std::size_t split = block->size();
  block->insert(block->end(), right.begin(), right.end());
  const std::span<float> all(*block);
  return AttackPrefixStore::in_place(block, all.first(split), all.subspan(split), rate);
}

TEST(AttackPrefixStore, RefusesBadChannelsAndZeroesNonFiniteSamples) {
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "owned");
    struct Case {
      std::vector<float> left, right;
      std::uint32_t rate;
      const char* error;
    } refused[] = {
        {{1.0f}, {1.0f}, 0, "sample data has zero sample rate"},
        {{}, {}, 48000, "sample data has zero frames"},
        {{1.0f, 2.0f}, {1.0f}, 48000, "stereo sample channel lengths differ: left=2, right=1"},
    };
    for (const Case& c : refused) {
      auto store = store_of(in_place, c.left, c.right, c.rate);
      ASSERT_FALSE(store);
      EXPECT_EQ(store.error(), PcmError::invalid_input(c.error));
    }

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A bad sample is zeroed alone: frame 0 is (0.5, inf) and comes back as (0.5, 0), its left
    // sample kept. Frame 2 is bad on both sides and becomes silence but still counts, so the
    // length stays 3.
    auto store = store_of(in_place, {0.5f, nan, -inf}, {inf, -0.25f, nan}, 44100);
    ASSERT_TRUE(store);
    EXPECT_EQ((*store)->frames(), 3u);
    EXPECT_EQ((*store)->sample_rate(), 44100u);
    EXPECT_EQ(piano_test::prefix_frames(**store),
              (std::vector<StereoFrame>{{0.5f, 0.0f}, {0.0f, -0.25f}, {0.0f, 0.0f}}));
  }
}

TEST(PrefixBlock, HoldsTheAskedRoomOrNone) {
  EXPECT_EQ(PrefixBlock::reserve(0), nullptr);
  const auto block = PrefixBlock::reserve(3 * 12001 + 5);
  ASSERT_NE(block, nullptr);
  const std::span<float> samples = block->samples();
  ASSERT_EQ(samples.size(), 3u * 12001 + 5);
  // Fresh pages read zero and take writes to their last sample.
  EXPECT_EQ(samples.front(), 0.0f);
  EXPECT_EQ(samples.back(), 0.0f);
  samples.back() = 1.5f;
  EXPECT_EQ(block->samples().back(), 1.5f);
}

class DecodeAttackPrefix : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory lives from here to TearDownTestSuite. The tests share its files, so none may
    // change them.
    dir_ = new test::TempDir;
    test::write_ogg_tone(path("stereo48.ogg"), {.frequency_hz = 220.0, .frames = 48000});
    test::write_ogg_tone(path("mono44.ogg"),
                         {.frequency_hz = 330.0, .sample_rate = 44100, .channels = 1, .frames = 44100});
    test::write_ogg_tone(path("short5000.ogg"), {.frames = 5000});
    // Cut in the middle of the second audio page.
    test::write_ogg_vorbis(path("cut.ogg"), test::noise_samples(96000, 2, 0.25), 48000, 2, 0.5f);
    // Pages 0 and 1 carry the Vorbis headers, so index 3 is the second audio page and the midpoint
    // between offsets 3 and 4 falls inside it.
    const auto pages = test::ogg_page_offsets(path("cut.ogg"));
    test::cut_file(path("cut.ogg"), (pages.at(3) + pages.at(4)) / 2);
    // One byte of the first audio page changed: its checksum fails, the page is dropped.
    test::write_ogg_vorbis(path("damaged.ogg"), test::noise_samples(96000, 2, 0.25), 48000, 2, 0.5f);
    const auto damaged_pages = test::ogg_page_offsets(path("damaged.ogg"));
    flip_byte(path("damaged.ogg"), (damaged_pages.at(2) + damaged_pages.at(3)) / 2);
    test::write_file_bytes(path("text.ogg"), "no pages in here\n");
    // The target is a good file, so a refusal of link.ogg comes from the link itself and not from
    // the contents.
    std::filesystem::create_symlink(path("stereo48.ogg"), path("link.ogg"));
  }
  static void TearDownTestSuite() { delete dir_; }
  static void flip_byte(const std::filesystem::path& file, std::uint64_t at) {
    std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
    io.seekg(static_cast<std::streamoff>(at));
    // XOR with a non-zero mask changes the byte whatever its value. Reading moves the file
    // position on, so the seek that follows is needed to overwrite the same byte, and a file
    // stream also needs a seek between a read and a write.
    const char byte = static_cast<char>(io.get() ^ 0x5A);
    io.seekp(static_cast<std::streamoff>(at));
    io.put(byte);
  }
  static std::filesystem::path path(const char* name) { return *dir_ / name; }

  // The bank assembly's call: the 250 ms request and exact limits.
  static tl::expected<std::shared_ptr<const AttackPrefixStore>, PcmError> decode(
      const char* name, AssetMetadata metadata, const DecodeBackend& backend = *vorbis_backend()) {
    // At 48000 Hz this asks for 12000 frames with limits of 12001 frames and 96008 bytes: one
    // guard frame on top, and 8 bytes a frame for two float channels. The limits leave no slack,
    // so a request for one frame more would be refused.
    const std::uint64_t requested = attack_frames_at(metadata.sample_rate);
    return decode_attack_prefix(path(name), metadata, requested, requested + 1, 8 * (requested + 1), backend);
  }

  static test::TempDir* dir_;
};
test::TempDir* DecodeAttackPrefix::dir_ = nullptr;

TEST_F(DecodeAttackPrefix, HoldsTheQuarterSecondAndTheGuardFrameOfTheReferenceDecode) {
  // 12001 declared frames is the least that is accepted at this rate. The file holds 48000, so the
  // decode does not need the declared length to match the file's.
  auto prefix = decode("stereo48.ogg", {12001, 48000, 2});
  ASSERT_TRUE(prefix) << error_of(prefix);
  EXPECT_EQ((*prefix)->frames(), 12001u);
  EXPECT_EQ((*prefix)->sample_rate(), 48000u);
  auto reference = piano_test::reference_decode(path("stereo48.ogg"));
  reference.resize(12001);
  EXPECT_TRUE(piano_test::prefix_frames(**prefix) == reference);
  EXPECT_NE((*prefix)->frame(1000).left, (*prefix)->frame(1000).right);  // two real channels
}

TEST_F(DecodeAttackPrefix, IntoABlockTheSameFramesAndNothingPastThem) {
  const AssetMetadata metadata{48000, 48000, 2};
  auto owned = decode("stereo48.ogg", metadata);
  ASSERT_TRUE(owned) << error_of(owned);
  // Two prefixes' room and a sentinel after each channel.
  constexpr std::uint64_t kRoom = 12001 + 1;
  std::shared_ptr<PrefixBlock> block = PrefixBlock::reserve(2 * kRoom);
  ASSERT_NE(block, nullptr);
  const std::span<float> all = block->samples();
  // Index 12001 is the last sample of each plane, one past the 12001 frames to be written. The
  // planes handed over include it, so the decode must stop at its own count and not at the plane's
  // end.
  all[12001] = all[kRoom + 12001] = 7.0f;
  auto placed = decode_attack_prefix(path("stereo48.ogg"), metadata, 12000, 12001, 96008,
                                     PrefixPlanes{block, all.first(kRoom), all.subspan(kRoom)});
  ASSERT_TRUE(placed) << error_of(placed);
  EXPECT_EQ(piano_test::prefix_frames(**placed), piano_test::prefix_frames(**owned));
  EXPECT_EQ((*placed)->left().data(), all.data());
  EXPECT_EQ((*placed)->right().data(), all.data() + kRoom);
  EXPECT_EQ(all[12001], 7.0f);
  EXPECT_EQ(all[kRoom + 12001], 7.0f);
  // The store keeps the block.
  const std::weak_ptr<PrefixBlock> held = block;
  // With the local pointer gone, the store alone keeps the block alive. Once the store goes too
  // the block must expire, which shows that nothing else held a reference. The span named all
  // dangles from then on.
  block.reset();
  EXPECT_FALSE(held.expired());
  placed->reset();
  EXPECT_TRUE(held.expired());

  // Planes shorter than the prefix and its guard frame are refused unread.
  auto small = PrefixBlock::reserve(2 * 12000);
  const PrefixPlanes short_planes{small, small->samples().first(12000), small->samples().subspan(12000)};
  // The file does not exist, so getting the plane message and not an io error shows that the size
  // check comes first. Planes of 12000 lack room for just the guard frame.
  auto refused = decode_attack_prefix(path("missing.ogg"), metadata, 12000, 12001, 96008, short_planes);
  EXPECT_EQ(error_of(refused), "invalid input: piano attack prefix needs 12001 frames but its planes hold 12000/12000");
}

TEST_F(DecodeAttackPrefix, MonoFileFillsBothChannels) {
  auto prefix = decode("mono44.ogg", {44100, 44100, 1});
  ASSERT_TRUE(prefix) << error_of(prefix);
  EXPECT_EQ((*prefix)->frames(), 11026u);
  EXPECT_TRUE(std::equal((*prefix)->left().begin(), (*prefix)->left().end(), (*prefix)->right().begin()));
  // Two silent channels would also compare equal, so one sample is checked to be non-zero.
  EXPECT_GT(std::abs((*prefix)->left()[100]), 0.0f);
}

TEST_F(DecodeAttackPrefix, ChecksTheRequestAndLimitsBeforeOpeningTheFile) {
  // "missing.ogg" does not exist: every one of these fails before the open.
  struct Case {
    AssetMetadata metadata;
    // The limit rows miss by one: 12001 frames against 12000, then 96008 bytes against 96007. The
    // overflow rows wrap at kMax + 1 for the frames and at 8 * (2^61 + 1) for the bytes, the
    // latter with a frame count that itself fits.
    std::uint64_t requested, frame_limit, byte_limit;
    std::string error;
  } cases[] = {
      {{48000, 0, 2}, 12000, 12001, 96008, "streamed piano source rate 0 is outside 8000..=384000"},
      {{48000, 48000, 2},
       11999,
       12000,
       96000,
       "piano attack request has 11999 frames; at 48000 Hz at least 12000 frames are required"},
      {{kMax, 48000, 2}, kMax, kMax, kMax, "piano attack-prefix frame count overflow"},
      {{12000, 48000, 2},
       12000,
       12001,
       96008,
       "piano attack prefix plus interpolation guard needs 12001 frames but metadata declares 12000"},
      {{kMax, 48000, 2}, std::uint64_t{1} << 61, kMax, kMax, "piano attack-prefix byte count overflow"},
      {{48000, 48000, 2},
       12000,
       12000,
       96008,
       "piano attack prefix needs 12001 frames/96008 bytes but limits are 12000/96008"},
      {{48000, 48000, 2},
       12000,
       12001,
       96007,
       "piano attack prefix needs 12001 frames/96008 bytes but limits are 12001/96007"},
  };
  for (const Case& c : cases) {
    auto prefix = decode_attack_prefix(path("missing.ogg"), c.metadata, c.requested, c.frame_limit, c.byte_limit);
    EXPECT_EQ(error_of(prefix), "invalid input: " + c.error);
  }
}

TEST_F(DecodeAttackPrefix, RefusesFilesThatContradictTheManifest) {
  struct Case {
    const char* name;
    AssetMetadata metadata;
    std::string error;
  } cases[] = {
      {"missing.ogg", {48000, 48000, 2}, "io error: No such file or directory"},
      {"link.ogg", {48000, 48000, 2}, "io error: Too many levels of symbolic links"},
      {"text.ogg", {48000, 48000, 2}, "invalid input: prefix probe failed: not Vorbis data"},
      {"mono44.ogg",
       {44100, 48000, 1},
       "invalid input: piano asset metadata mismatch: expected 48000 Hz/1 channels, container reports 44100 Hz/1 "
       "channels"},
      {"stereo48.ogg",
       {48000, 48000, 1},
       "invalid input: piano asset metadata mismatch: expected 48000 Hz/1 channels, container reports 48000 Hz/2 "
       "channels"},
      {"short5000.ogg", {48000, 48000, 2}, "invalid input: piano prefix truncated at 5000 of 12001 frames"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(decode(c.name, c.metadata)), c.error) << c.name;

  // A file cut short ends after its last whole page.
  const std::size_t kept = piano_test::reference_decode(path("cut.ogg")).size();
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, 12001u);
  EXPECT_EQ(error_of(decode("cut.ogg", {96000, 48000, 2})),
            fmt::format("invalid input: piano prefix truncated at {} of 12001 frames", kept));
}

TEST_F(DecodeAttackPrefix, ADamagedPageInsideThePrefixIsAHoleNotAShorterAttack) {
  auto prefix = decode("damaged.ogg", {96000, 48000, 2});
  ASSERT_FALSE(prefix);
  // The number of frames before the hole depends on the encoder, so the message is matched up to
  // that point. The source has 96000 frames, so enough follows the hole to fill a prefix, and
  // joining across it would give a wrong attack with no error.
  EXPECT_TRUE(error_of(prefix).starts_with("invalid input: piano prefix has a hole in its data after "))
      << error_of(prefix);
}

TEST_F(DecodeAttackPrefix, ScriptedConditionsRealFilesCannotShowOnDemand) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto ramp = [](std::uint32_t rate, std::uint32_t channels, std::uint64_t first, std::uint64_t n) {
    return ScriptedStep::ramp(rate, channels, first, n);
  };
  auto nan_block = ramp(48000, 2, 0, 6000);
  // The two channels are hit in different frames, so a repair that blanked a whole frame would be
  // noticed.
  nan_block.planes[0][10] = nan;
  nan_block.planes[1][11] = nan;

  struct Case {
    const char* name;
    // nullopt means that the source has no default track, while an empty field inside TrackInfo
    // means that the container does not declare that value. An undeclared rate passes the
    // container check and is compared when the first block is decoded.
    std::optional<TrackInfo> track;
    std::optional<std::string> creation_error;
    // A ramp takes up where the one before it ended: 6000 frames and then 6001 from frame 6000
    // make exactly 12001, so a change of format in the second block still falls inside the prefix.
    std::vector<ScriptedStep> steps;
    std::string error;  // empty: accepted, as a ramp with NaN at (10, left) and (11, right) when nan_block is used
  } cases[] = {
      {"no track", std::nullopt, std::nullopt, {}, "prefix source has no default track"},
      {"undeclared rate",
       TrackInfo{std::nullopt, 2},
       std::nullopt,
       {ramp(44100, 2, 0, 13000)},
       "piano decoded metadata mismatch: expected 48000 Hz/2 channels, decoded 44100 Hz/2 channels"},
      {"undeclared channels",
       TrackInfo{44100, std::nullopt},
       std::nullopt,
       {},
       "piano asset metadata mismatch: expected 48000 Hz/2 channels, container reports 44100 Hz/undeclared channels"},
      {"no codec", TrackInfo{48000, 2}, "codec unavailable", {}, "prefix decoder creation failed: codec unavailable"},
      {"packet",
       TrackInfo{48000, 2},
       std::nullopt,
       {ramp(48000, 2, 0, 4000), ScriptedStep::of(DecodeStepKind::ReadError, "lost sync")},
       "piano prefix packet failed: lost sync"},
      {"decode",
       TrackInfo{48000, 2},
       std::nullopt,
       {ScriptedStep::of(DecodeStepKind::DecodeError, "bad packet")},
       "piano prefix decode failed: bad packet"},
      {"rate change",
       TrackInfo{48000, 2},
       std::nullopt,
       {ramp(48000, 2, 0, 6000), ramp(44100, 2, 6000, 6001)},
       "piano decoded metadata mismatch: expected 48000 Hz/2 channels, decoded 44100 Hz/2 channels"},
      {"channel change",
       TrackInfo{48000, 2},
       std::nullopt,
       {ramp(48000, 2, 0, 6000), ramp(48000, 1, 6000, 6001)},
       "piano decoded metadata mismatch: expected 48000 Hz/2 channels, decoded 48000 Hz/1 channels"},
      {"undeclared but matching", TrackInfo{std::nullopt, std::nullopt}, std::nullopt, {ramp(48000, 2, 0, 12001)}, ""},
      {"other tracks, NaN",
       TrackInfo{48000, 2},
       std::nullopt,
       {ScriptedStep::of(DecodeStepKind::OtherTrack), nan_block, ScriptedStep::of(DecodeStepKind::OtherTrack),
        ramp(48000, 2, 6000, 8000)},
       ""},
      // A hole anywhere in the prefix: what follows it is not the attack.
      {"hole at the start",
       TrackInfo{48000, 2},
       std::nullopt,
       {ScriptedStep::of(DecodeStepKind::ResetRequired), ramp(48000, 2, 0, 13000)},
       "piano prefix has a hole in its data after 0 of 12001 frames"},
      {"hole inside",
       TrackInfo{48000, 2},
       std::nullopt,
       {ramp(48000, 2, 0, 6000), ScriptedStep::of(DecodeStepKind::ResetRequired), ramp(48000, 2, 6000, 8000)},
       "piano prefix has a hole in its data after 6000 of 12001 frames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedDecodeBackend backend;
    backend.add(path("scripted.ogg"), test::ScriptedFile{c.track, std::nullopt, c.creation_error, c.steps});
    auto prefix = decode("scripted.ogg", {48000, 48000, 2}, backend);
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(prefix), "invalid input: " + c.error);
      continue;
    }
    ASSERT_TRUE(prefix) << error_of(prefix);
    ASSERT_EQ((*prefix)->frames(), 12001u);
    // Of the accepted rows, the NaN one has four steps and the other has one, which is how they
    // are told apart. A new accepted row with several steps and no NaN would need another test
    // here.
    const bool has_nan = c.steps.size() > 1;
    for (std::uint64_t i = 0; i < 12001; ++i) {
      const float left = has_nan && i == 10 ? 0.0f : test::ramp_sample(0, i);
      const float right = has_nan && i == 11 ? 0.0f : test::ramp_sample(1, i);
      ASSERT_EQ((*prefix)->frame(i), (StereoFrame{left, right})) << i;
    }
  }
}

}  // namespace
}  // namespace tambrelo
