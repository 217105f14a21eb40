/*
 * Exercises how a piano bank is put together, from settings and memory accounting to the finished
 * routing tables. Small builders make assets, layers and auxiliary banks that are valid by
 * default, and each table row then spoils one or more inputs and names the exact error text
 * expected. Successful builds are checked through the sorted layers and through tables indexed as
 * key * 128 + velocity. Auxiliary banks are built on their own first and then handed to the piano
 * bank, which checks their asset numbers. The last test covers the counters and failure codes that
 * streaming reports.
 */
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "piano_test_support.hpp"
#include "tambrelo/synth/instruments/piano/piano_bank.hpp"

namespace tambrelo {
namespace {

// Largest 64-bit count, used to push size arithmetic past its range and to bring a counter to its
// ceiling.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// n assets at one rate sharing one prefix of the given length (the bank
// only reads prefix lengths).
std::vector<PianoAsset> assets_at(std::size_t n, std::uint32_t rate = 48000, std::uint64_t prefix_frames = 12001) {
  // All n assets point to the same path and prefix, so a bank of 65535 assets costs the memory of
  // one prefix here. The default of 12001 frames is one more than the 12000 that 250 ms need at 48
  // kHz.
  auto path = std::make_shared<const std::filesystem::path>("/bank/a.ogg");
  auto prefix = piano_test::ramp_prefix(prefix_frames, rate);
  return std::vector<PianoAsset>(n, PianoAsset{path, prefix, {rate, rate, 2}});
}

PianoLayer layer(std::uint64_t asset, int key_low, int key_high, int root, int velocity_low = 0,
                 int velocity_high = 127) {
  // Arguments come in as int so that call sites can use plain literals, and the casts keep the low
  // eight bits. Out-of-range values are therefore not tested through this helper but by filling in
  // the fields directly.
  return PianoLayer{.asset = asset,
                    .root_key = static_cast<std::uint8_t>(root),
                    .key_low = static_cast<std::uint8_t>(key_low),
                    .key_high = static_cast<std::uint8_t>(key_high),
                    .velocity_low = static_cast<std::uint8_t>(velocity_low),
                    .velocity_high = static_cast<std::uint8_t>(velocity_high)};
}

// Turns a build into one string that a table can compare: the error text, or "(built)" on success.
// Each refusal must also be of kind InvalidInput, which is checked here so that the rows need not
// repeat it.
std::string build_error(std::vector<PianoAsset> assets, std::vector<PianoLayer> layers,
                        std::optional<AuxBank> aux = std::nullopt, StreamedPianoConfig config = {}) {
  auto bank = PianoBank::build(std::move(assets), std::move(layers), std::move(aux), config);
  if (bank) return "(built)";
  EXPECT_EQ(bank.error().kind(), PcmError::Kind::InvalidInput);
  return bank.error().message();
}

// An auxiliary bank with one layer or sample in each list, the listed ones
// replaced.
struct AuxLists {
  // Each default entry names asset 0, so the lists are valid in any bank with at least one asset.
  // A case that replaces one list can then fail on that list alone.
  std::vector<AuxLayer> release{AuxLayer(0, 60)};
  std::vector<AuxLayer> resonance{AuxLayer(0, 60)};
  std::vector<PedalSample> down{{0, 0.0f}};
  std::vector<PedalSample> up{{0, 0.0f}};
};
AuxBank aux_bank(AuxVoices voices, AuxLists lists = {}) {
  auto aux = AuxBank::build(std::move(lists.release), std::move(lists.resonance), std::move(lists.down),
                            std::move(lists.up), voices);
  // A function that returns a value cannot use a fatal ASSERT, and there is no bank to hand back,
  // so the failure is recorded and the process stops.
  if (!aux) {
    ADD_FAILURE() << display(aux.error());
    std::abort();
  }
  return std::move(*aux);
}

// The braces fill max_voices, decoder_workers, tail_ring_frames_per_voice, command_capacity and
// max_resident_bytes in that order. The accepted configs hold the smallest and largest values, and
// the refused ones lie one step outside, such as 255 and 262145 ring frames.
TEST(StreamedPianoConfig, EachLimitAtBothEdges) {
  EXPECT_TRUE(StreamedPianoConfig{}.validate());
  EXPECT_TRUE((StreamedPianoConfig{1, 1, 256, 2, 1}.validate()));
  EXPECT_TRUE((StreamedPianoConfig{64, 1, 262144, 4096, 2147483648}.validate()));
  struct Case {
    StreamedPianoConfig config;
    const char* error;
  } cases[] = {
      {{0, 1, 16384, 1024, 1}, "streamed piano max_voices must be 1..=64"},
      {{65, 1, 16384, 1024, 1}, "streamed piano max_voices must be 1..=64"},
      {{64, 0, 16384, 1024, 1}, "streamed piano phase-one decoder_workers must be exactly 1"},
      {{64, 2, 16384, 1024, 1}, "streamed piano phase-one decoder_workers must be exactly 1"},
      {{64, 1, 255, 1024, 1}, "streamed piano tail_ring_frames_per_voice must be 256..=262144"},
      {{64, 1, 262145, 1024, 1}, "streamed piano tail_ring_frames_per_voice must be 256..=262144"},
      {{64, 1, 16384, 1, 1}, "streamed piano command_capacity must be 2..=4096"},
      {{64, 1, 16384, 4097, 1}, "streamed piano command_capacity must be 2..=4096"},
      {{64, 1, 16384, 1024, 0}, "streamed piano max_resident_bytes must be 1..=2147483648"},
      {{64, 1, 16384, 1024, 2147483649}, "streamed piano max_resident_bytes must be 1..=2147483648"},
      // The first failing check is the one reported.
      {{0, 2, 0, 0, 0}, "streamed piano max_voices must be 1..=64"},
  };
  for (const Case& c : cases) {
    auto checked = c.config.validate();
    // Fatal, because reading the error of a result that succeeded would be meaningless.
    ASSERT_FALSE(checked) << c.error;
    EXPECT_EQ(checked.error(), PcmError::invalid_input(c.error));
  }
}

TEST(ResidentBudget, CountsPrefixesRingsOfMaxVoicesAndTheCommandRing) {
  auto budget = ResidentBudget::compute(assets_at(641), {});
  ASSERT_TRUE(budget);
  // A prefix frame costs 8 bytes, so 12001 frames make 96008. The 641 assets share one prefix
  // object, yet the budget charges it once per asset.
  EXPECT_EQ(budget->prefix_bytes, 641u * 96008u);
  EXPECT_EQ(budget->tail_ring_bytes, 16u * 1024u * 1024u);
  EXPECT_EQ(budget->command_ring_bytes, 8192u);
  EXPECT_EQ(budget->total_bytes, 641u * 96008u + 16u * 1024u * 1024u + 8192u);

  // Rounded up to powers of two; below 2 a ring counts one slot.
  auto rounded = ResidentBudget::compute(assets_at(1, 44100, 11026), {3, 1, 300, 3, 1});
  ASSERT_TRUE(rounded);
  EXPECT_EQ(rounded->prefix_bytes, 88208u);
  EXPECT_EQ(rounded->tail_ring_bytes, 3u * 512u * 16u);
  EXPECT_EQ(rounded->command_ring_bytes, 32u);
  // One ring frame and zero commands lie below what validate accepts, so this also shows that
  // compute does its sums without validating the config first. Each ring still counts one slot: 16
  // bytes per voice, and 8 bytes for commands.
  auto tiny = ResidentBudget::compute(assets_at(1), {2, 1, 1, 0, 1});
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->tail_ring_bytes, 2u * 16u);
  EXPECT_EQ(tiny->command_ring_bytes, 8u);

  // The rows overflow at different steps. Two voices of 2^59 frames give 2^60 frames, and at 16
  // bytes each that is 2^64, one past the range. A ring of 2^63 + 1 frames has no 64-bit power of
  // two above it, and 2^61 commands of 8 bytes again reach 2^64.
  struct Case {
    StreamedPianoConfig config;
    const char* error;
  } overflows[] = {
      {{2, 1, std::uint64_t{1} << 59, 2, 1}, "streamed piano tail-ring memory overflow"},  // exactly 2^60 frames
      {{1, 1, (std::uint64_t{1} << 63) + 1, 2, 1}, "streamed piano tail-ring memory overflow"},
      {{kMax, 1, std::uint64_t{1} << 40, 2, 1}, "streamed piano tail-ring memory overflow"},
      {{1, 1, 256, std::uint64_t{1} << 61, 1}, "streamed piano command-ring memory overflow"},
      {{1, 1, 256, kMax, 1}, "streamed piano command-ring memory overflow"},
  };
  for (const Case& c : overflows) {
    auto refused = ResidentBudget::compute(assets_at(1), c.config);
    ASSERT_FALSE(refused) << c.error;
    EXPECT_EQ(refused.error(), PcmError::invalid_input(c.error));
  }
  // One voice of 2^59 frames needs 2^63 bytes, which still fits. The ceiling of 1 byte in this
  // config does not matter, because compute only adds up and leaves the comparison to the bank's
  // build.
  EXPECT_TRUE(ResidentBudget::compute(assets_at(1), {1, 1, std::uint64_t{1} << 59, 2, 1}));
}

// Many rows carry later faults as well, so the text shows which check ran first: the row with zero
// voices also has no assets and no layers. A prefix must cover 250 ms rounded up, so at 8001 Hz
// 2000.25 frames become 2001. The ceiling row adds 96008 prefix bytes, 16777216 ring bytes and
// 8192 command bytes to reach 16881416.
TEST(PianoBank, RefusesInTheOrderOfItsChecks) {
  // The auxiliary voices 8 + 4 + 2 use up all 14 voices, which leaves none for the notes
  // themselves.
  const StreamedPianoConfig tight{14, 1, 16384, 1024, 134217728};
  struct Case {
    const char* name;
    std::vector<PianoAsset> assets;
    std::vector<PianoLayer> layers;
    std::optional<AuxBank> aux;
    StreamedPianoConfig config;
    std::string error;
  } cases[] = {
      {"config first", {}, {}, std::nullopt, {0, 1, 16384, 1024, 1}, "streamed piano max_voices must be 1..=64"},
      {"no assets", {}, {}, std::nullopt, {}, "streamed piano bank must contain at least one asset"},
      {"too many assets",
       assets_at(65536, 8000, 2000),
       {},
       std::nullopt,
       {},
       "streamed piano bank has 65536 assets; maximum is 65535"},
      {"short prefix at 48 kHz",
       [] {
         // Only the second asset is made one frame too short, so the message has to name index 1
         // and not merely report that some asset failed.
         auto a = assets_at(2);
         a[1].prefix = piano_test::ramp_prefix(11999, 48000);
         return a;
       }(),
       {},
       std::nullopt,
       {},
       "streamed piano asset 1 attack prefix has 11999 frames; at 48000 Hz at least 12000 frames (250 ms) are "
       "required"},
      {"short prefix at 8001 Hz",
       assets_at(1, 8001, 2000),
       {},
       std::nullopt,
       {},
       "streamed piano asset 0 attack prefix has 2000 frames; at 8001 Hz at least 2001 frames (250 ms) are required"},
      {"no layers", assets_at(1), {}, std::nullopt, {}, "streamed piano bank must contain at least one layer"},
      {"too many layers",
       assets_at(1),
       std::vector<PianoLayer>(65537),
       std::nullopt,
       {},
       "streamed piano bank has 65537 layers; maximum is 65536"},
      {"missing asset",
       assets_at(2),
       {layer(1, 0, 127, 60), layer(2, 0, 127, 60), layer(7, 0, 127, 60)},
       std::nullopt,
       {},
       "streamed piano layer 1 references missing asset 2"},
      {"no room for a main voice",
       assets_at(1),
       {layer(0, 0, 127, 60)},
       aux_bank({8, 4, 2}),
       tight,
       "14 auxiliary voices leave no room under max_voices=14"},
      {"release asset",
       assets_at(1),
       {layer(0, 0, 127, 60)},
       aux_bank({8, 4, 2}, {.release = {AuxLayer(0, 60), AuxLayer(3, 60)}}),
       {},
       "release auxiliary layer 1 references missing asset 3"},
      {"resonance asset",
       assets_at(1),
       {layer(0, 0, 127, 60)},
       aux_bank({8, 4, 2}, {.resonance = {AuxLayer(5, 60)}}),
       {},
       "resonance auxiliary layer 0 references missing asset 5"},
      {"pedal-down asset",
       assets_at(1),
       {layer(0, 0, 127, 60)},
       aux_bank({8, 4, 2}, {.down = {{0, 0.0f}, {9, 0.0f}}}),
       {},
       "pedal-down sample 1 references missing asset 9"},
      {"pedal-up asset",
       assets_at(1),
       {layer(0, 0, 127, 60)},
       aux_bank({8, 4, 2}, {.up = {{4, 0.0f}}}),
       {},
       "pedal-up sample 0 references missing asset 4"},
      {"ceiling last",
       assets_at(1),
       {layer(0, 0, 127, 60)},
       std::nullopt,
       {64, 1, 16384, 1024, 1},
       "streamed piano requires 16881416 resident bytes but the configured ceiling is 1"},
  };
  // The rows are not const, so their large lists can be moved into the build. Each row is used
  // once, and its name and expected text are left untouched.
  for (Case& c : cases) {
    EXPECT_EQ(build_error(std::move(c.assets), std::move(c.layers), std::move(c.aux), c.config), c.error) << c.name;
  }
}

TEST(PianoBank, AcceptsTheLargestCounts) {
  {
    // At 8000 Hz 250 ms are exactly 2000 frames, the shortest prefix allowed. The prefixes then
    // total 1048560000 bytes, which together with the rings stays under the ceiling passed here.
    // The layer names asset 65534, the last valid index.
    auto bank = PianoBank::build(assets_at(65535, 8000, 2000), {layer(65534, 0, 127, 60)}, std::nullopt,
                                 {64, 1, 16384, 1024, 2147483648});
    ASSERT_TRUE(bank) << display(bank.error());
    EXPECT_EQ(bank->assets().size(), 65535u);
    EXPECT_EQ(bank->budget().prefix_bytes, 65535u * 2000u * 8u);
  }
  {
    // Routing entries are 16-bit layer indexes, so 65536 layers use the whole range and the last
    // one has index 65535. Reaching that index on key 61 shows that it is stored without wrapping
    // to 0.
    std::vector<PianoLayer> layers(65536, layer(0, 0, 127, 60));
    layers.back() = layer(0, 0, 127, 61);  // sorts last, wins key 61
    auto bank = PianoBank::build(assets_at(1), std::move(layers), std::nullopt, {});
    ASSERT_TRUE(bank) << display(bank.error());
    EXPECT_EQ(bank->routing()[61 * 128 + 64], 65535u);
    // The other 65535 layers are identical and tie on key 60, so the first of them is chosen.
    EXPECT_EQ(bank->routing()[60 * 128 + 64], 0u);
  }
  // With aux voices 8, 4, 2 the smallest max_voices is 15.
  EXPECT_EQ(build_error(assets_at(1), {layer(0, 0, 127, 60)}, aux_bank({8, 4, 2}), {15, 1, 16384, 1024, 134217728}),
            "(built)");
}

TEST(PianoBank, SanitisesLayersAndSortsThemForRouting) {
  // The limits are clamped to 127 first and then put in order: keys 200 and 90 become 127 and 90,
  // then 90..127, and velocities 140 and 20 become 20..127. NaN values turn into neutral ones:
  // tune 0, gain 1 and velocity tracking 100.
  PianoLayer wild{.asset = 0,
                  .tune = kNaN,
                  .gain = kNaN,
                  .amp_veltrack = kNaN,
                  .root_key = 200,
                  .key_low = 200,
                  .key_high = 90,
                  .velocity_low = 140,
                  .velocity_high = 20};
  // Finite values beyond the range go to its nearest edge instead of a default, so tune 150
  // becomes 100, gain 9 becomes 4 and velocity tracking -300 becomes -100.
  PianoLayer loud{
      .asset = 1, .tune = 150.0f, .gain = 9.0f, .amp_veltrack = -300.0f, .root_key = 30, .key_low = 20, .key_high = 40};
  auto bank = PianoBank::build(assets_at(2), {wild, loud}, std::nullopt, {});
  ASSERT_TRUE(bank) << display(bank.error());
  ASSERT_EQ(bank->layers().size(), 2u);
  // The layer given second comes out first. Routing entries index this sorted list, so a caller
  // must not use them with the order it passed in.
  EXPECT_EQ(bank->layers()[0], (PianoLayer{.asset = 1,
                                           .tune = 100.0f,
                                           .gain = 4.0f,
                                           .amp_veltrack = -100.0f,
                                           .root_key = 30,
                                           .key_low = 20,
                                           .key_high = 40}));
  EXPECT_EQ(bank->layers()[1], (PianoLayer{.asset = 0,
                                           .tune = 0.0f,
                                           .gain = 1.0f,
                                           .amp_veltrack = 100.0f,
                                           .root_key = 127,
                                           .key_low = 90,
                                           .key_high = 127,
                                           .velocity_low = 20,
                                           .velocity_high = 127}));
}

TEST(PianoBank, RoutingPicksTheNearestLayerAndTheFirstOnTies) {
  // Returns the asset and not the layer index, because sorting may move the layers and an index
  // would say little about which one was picked. The size check confirms that the build dropped no
  // layer.
  auto route = [](std::vector<PianoLayer> layers, int key, int velocity) -> std::uint64_t {
    const std::size_t n = layers.size();
    auto bank = PianoBank::build(assets_at(4), std::move(layers), std::nullopt, {});
    EXPECT_TRUE(bank);
    EXPECT_EQ(bank->layers().size(), n);
    return bank->layers()[bank->routing()[key * 128 + velocity]].asset;
  };

  // One layer on key 60, velocities 1..127, plays every cell.
  {
    auto bank = PianoBank::build(assets_at(1), {layer(0, 60, 60, 60, 1, 127)}, std::nullopt, {});
    ASSERT_TRUE(bank);
    // Cells outside the layer's range, such as key 0 at velocity 0, still get the nearest layer,
    // so no cell is left without a sound.
    for (std::uint16_t entry : bank->routing()) ASSERT_EQ(entry, 0u);
  }
  // Identical ranges and root: the lower asset sorts first and takes every cell.
  {
    auto bank = PianoBank::build(assets_at(4), {layer(3, 0, 127, 60), layer(2, 0, 127, 60)}, std::nullopt, {});
    ASSERT_TRUE(bank);
    for (std::uint16_t entry : bank->routing()) ASSERT_EQ(bank->layers()[entry].asset, 2u);
  }
  // On key 30 both ranges are one key away and both roots five away, so only the sort order
  // decides. At velocity 100 the layer covering 64..127 wins although its root is 40 keys off. At
  // velocity 110 the range 80..127 has its centre at 103.5, nearer than 63.5 for the full range.
  // Key 120 is 12 keys above 108 but 80 above 40.
  struct Case {
    const char* name;
    std::vector<PianoLayer> layers;
    int key, velocity;
    std::uint64_t asset;
  } cases[] = {
      {"key 30 between two ranges: the first sorted wins",
       {layer(1, 31, 40, 35, 1, 127), layer(0, 21, 29, 25, 1, 127)},
       30,
       64,
       0},
      {"key distance before root distance", {layer(0, 0, 50, 0), layer(1, 52, 127, 127)}, 51, 64, 0},
      {"root distance inside overlapping ranges", {layer(0, 0, 127, 40), layer(1, 0, 127, 80)}, 70, 64, 1},
      {"velocity range before root distance", {layer(0, 0, 127, 60, 0, 63), layer(1, 0, 127, 20, 64, 127)}, 60, 100, 1},
      {"velocity centre breaks the tie", {layer(0, 0, 127, 60, 0, 127), layer(1, 0, 127, 60, 80, 127)}, 60, 110, 1},
      {"outside every range: nearest key range", {layer(0, 21, 40, 30), layer(1, 41, 108, 60)}, 120, 64, 1},
      {"outside every range: nearest key range, low side", {layer(0, 21, 40, 30), layer(1, 41, 108, 60)}, 0, 64, 0},
  };
  for (Case& c : cases) EXPECT_EQ(route(std::move(c.layers), c.key, c.velocity), c.asset) << c.name;
}

TEST(PianoBank, CopiesShareTablesAndOneFreshStatsRecord) {
  auto bank = piano_test::bank_of(assets_at(2));
  PianoBank copy = bank;
  // Equal addresses show that the copy refers to the same tables instead of holding its own, and
  // both copies also report into one stats record.
  EXPECT_EQ(&copy.routing(), &bank.routing());
  EXPECT_EQ(&copy.assets(), &bank.assets());
  EXPECT_EQ(copy.stats(), bank.stats());
  EXPECT_EQ(bank.stats()->underrun_frames(), 0u);
  EXPECT_EQ(bank.stats()->active_streams(), 0u);
  // A separate build from equal assets must get its own record, or the counters of unrelated banks
  // would mix.
  EXPECT_NE(piano_test::bank_of(assets_at(2)).stats(), bank.stats());
}

// Voices are given as release, resonance and pedal. A category with entries needs 1..=64 voices
// and an empty one needs zero. The two pedal lists share one count, so a single sample in either
// makes it required. In the total row 40, 20 and 5 are each allowed, but their sum is 65.
TEST(AuxBank, VoiceCountsMustMatchTheirCategories) {
  const std::vector<AuxLayer> one{AuxLayer(0, 60)};
  const std::vector<PedalSample> pedal{{0, 0.0f}};
  struct Case {
    std::vector<AuxLayer> release, resonance;
    std::vector<PedalSample> down, up;
    AuxVoices voices;
    const char* error;
  } cases[] = {
      {one, one, pedal, pedal, {0, 4, 2}, "release auxiliary voice count must be 1..=64"},
      {{}, one, pedal, pedal, {3, 4, 2}, "release auxiliary voices must be zero when its bank is empty"},
      {one, one, pedal, pedal, {65, 4, 2}, "release auxiliary voice count must be 1..=64"},
      {one, {}, pedal, pedal, {8, 1, 2}, "resonance auxiliary voices must be zero when its bank is empty"},
      {one, one, pedal, pedal, {8, 0, 2}, "resonance auxiliary voice count must be 1..=64"},
      {one, one, {}, {}, {8, 4, 2}, "pedal auxiliary voices must be zero when its bank is empty"},
      {one, one, {}, pedal, {8, 4, 0}, "pedal auxiliary voice count must be 1..=64"},
      {one, one, pedal, {}, {8, 4, 0}, "pedal auxiliary voice count must be 1..=64"},
      {one, one, pedal, pedal, {40, 20, 5}, "total auxiliary voice count exceeds 64"},
      {std::vector<AuxLayer>(65536, AuxLayer(0, 60)),
       one,
       pedal,
       pedal,
       {8, 4, 2},
       "an auxiliary category exceeds 65535 layers"},
      {one,
       std::vector<AuxLayer>(65536, AuxLayer(0, 60)),
       pedal,
       pedal,
       {8, 4, 2},
       "an auxiliary category exceeds 65535 layers"},
  };
  for (const Case& c : cases) {
    auto aux = AuxBank::build(c.release, c.resonance, c.down, c.up, c.voices);
    ASSERT_FALSE(aux) << c.error;
    EXPECT_EQ(aux.error(), PcmError::invalid_input(c.error));
  }
  // Everything empty with no voices is a valid, silent auxiliary bank.
  auto empty = AuxBank::build({}, {}, {}, {}, {0, 0, 0});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->total_voices(), 0u);
  // A count of 0 is how a cell says that nothing sounds there.
  EXPECT_EQ(empty->release_table()[60 * 128 + 64].count, 0u);
}

TEST(AuxBank, CellsListOverlappingLayersInOrderUpToEight) {
  auto ranged = [](std::uint64_t asset, int key_low, int key_high, int velocity_low, int velocity_high) {
    AuxLayer l(asset, 60);
    l.key_low = static_cast<std::uint8_t>(key_low);
    l.key_high = static_cast<std::uint8_t>(key_high);
    l.velocity_low = static_cast<std::uint8_t>(velocity_low);
    l.velocity_high = static_cast<std::uint8_t>(velocity_high);
    return l;
  };
  std::vector<AuxLayer> eight;
  // Layer i covers keys 60 - i to 62 and velocities 10 to 20 + i. All eight therefore meet at key
  // 60, velocity 10, while lower keys or higher velocities are reached only by the later layers.
  for (int i = 0; i < 8; ++i) eight.push_back(ranged(i, 60 - i, 62, 10, 20 + i));
  auto aux = AuxBank::build(eight, {ranged(0, 70, 70, 0, 0)}, {}, {}, {8, 4, 0});
  ASSERT_TRUE(aux) << display(aux.error());
  const AuxCell& full = aux->release_table()[60 * 128 + 10];
  ASSERT_EQ(full.count, 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(full.layers[i], i);
  const AuxCell& partial = aux->release_table()[55 * 128 + 26];  // layers 5..7 reach key 55 and velocity 26
  // Key 55 admits layers 5 to 7, but velocity 26 is beyond layer 5, which ends at 25, so two
  // remain.
  ASSERT_EQ(partial.count, 2u);
  EXPECT_EQ(partial.layers[0], 6u);
  EXPECT_EQ(partial.layers[1], 7u);
  // One key above the ranges the cell is empty. Auxiliary cells list true overlaps only and do not
  // fall back to the nearest layer as the main routing does.
  EXPECT_EQ(aux->release_table()[63 * 128 + 10].count, 0u);
  EXPECT_EQ(aux->resonance_table()[70 * 128 + 0].count, 1u);
  EXPECT_EQ(aux->resonance_table()[70 * 128 + 1].count, 0u);

  // A ninth layer over the same cells fails at the first cell in key-then-velocity order.
  auto nine = eight;
  // The new layer begins at key 61 and velocity 15, where the other eight all still apply. Key 60
  // never sees it, and on key 61 velocities 10 to 14 hold just eight, so 61/15 is the first cell
  // with nine.
  nine.push_back(ranged(8, 61, 127, 15, 127));
  auto refused = AuxBank::build(nine, {}, {}, {}, {8, 0, 0});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), PcmError::invalid_input("more than 8 auxiliary layers overlap at pitch 61/velocity 15"));
  // The same list in the resonance category must hit the same limit at the same cell.
  auto resonance = AuxBank::build({}, nine, {}, {}, {0, 8, 0});
  ASSERT_FALSE(resonance);
  EXPECT_EQ(resonance.error(), PcmError::invalid_input("more than 8 auxiliary layers overlap at pitch 61/velocity 15"));
}

TEST(AuxBank, SanitisesLayersAndPedalSamples) {
  // The constructor already clamps the root key to 127 and leaves the other fields at full range
  // and normal tracking.
  AuxLayer made(3, 200);
  EXPECT_EQ(made.root_key, 127u);
  EXPECT_EQ(made.asset, 3u);
  EXPECT_EQ(made.pitch_keytrack, 100.0f);
  EXPECT_EQ(made.amp_veltrack, 100.0f);
  EXPECT_EQ(made.key_high, 127u);
  EXPECT_EQ(made.velocity_high, 127u);

  // Fields assigned after construction bypass the constructor's clamping, so the build has to
  // sanitise each layer again. NaN becomes the neutral value of its field, which is 100 for the
  // two tracking fields and 0 for the rest, and the reversed key limits are swapped to 30..90.
  AuxLayer nan(0, 60);
  nan.tune = nan.pitch_keytrack = nan.volume_db = nan.amp_veltrack = nan.rt_decay = kNaN;
  nan.key_low = 90;
  nan.key_high = 30;
  AuxLayer big(0, 60);
  big.tune = 500.0f;
  big.pitch_keytrack = -5000.0f;
  big.volume_db = 20.0f;
  big.amp_veltrack = 500.0f;
  big.rt_decay = -1.0f;
  big.root_key = 250;
  big.velocity_low = 200;
  auto aux = AuxBank::build({nan, big}, {}, {{0, kNaN}}, {{0, -500.0f}}, {2, 0, 1});
  ASSERT_TRUE(aux) << display(aux.error());
  // Auxiliary layers keep the order they were given in, so index 0 is the NaN layer and index 1
  // the one with oversized values.
  const AuxLayer& a = aux->release()[0];
  EXPECT_EQ(std::tie(a.tune, a.pitch_keytrack, a.volume_db, a.amp_veltrack, a.rt_decay),
            std::make_tuple(0.0f, 100.0f, 0.0f, 100.0f, 0.0f));
  EXPECT_EQ(std::tie(a.key_low, a.key_high), std::make_tuple(std::uint8_t{30}, std::uint8_t{90}));
  const AuxLayer& b = aux->release()[1];
  EXPECT_EQ(std::tie(b.tune, b.pitch_keytrack, b.volume_db, b.amp_veltrack, b.rt_decay),
            std::make_tuple(100.0f, -1200.0f, 6.0f, 100.0f, 0.0f));
  EXPECT_EQ(std::tie(b.root_key, b.velocity_low, b.velocity_high),
            std::make_tuple(std::uint8_t{127}, std::uint8_t{127}, std::uint8_t{127}));
  // A NaN pedal volume becomes 0 dB, while a finite one that is too low stops at -144 dB.
  EXPECT_EQ(aux->pedal_down()[0].volume_db, 0.0f);
  EXPECT_EQ(aux->pedal_up()[0].volume_db, -144.0f);
}

TEST(PianoStreamStats, FailureTextsAndUnknownCodesReadNone) {
  const char* texts[] = {"None", "Open", "Probe", "Decode", "MetadataMismatch", "Packet", "Truncated"};
  for (int code = 0; code <= 6; ++code) {
    EXPECT_EQ(fmt_stream_failure(static_cast<StreamFailure>(code)), texts[code]);
  }
  // The first value past the known codes must give a text too, not a read beyond the names.
  EXPECT_EQ(fmt_stream_failure(static_cast<StreamFailure>(7)), "None");

  PianoStreamStats stats;
  stats.record_decode_error(StreamFailure::Truncated);
  EXPECT_EQ(stats.last_decode_error(), StreamFailure::Truncated);
  // An unknown code still counts as an error, which makes two in total, but it is reported as None
  // and replaces the Truncated recorded before.
  stats.record_decode_error(static_cast<StreamFailure>(9));
  EXPECT_EQ(stats.last_decode_error(), StreamFailure::None);
  EXPECT_EQ(stats.decode_errors(), 2u);
  stats.add_underrun_frames(kMax);
  // Without saturation these five frames would wrap the counter round to 4.
  stats.add_underrun_frames(5);
  EXPECT_EQ(stats.underrun_frames(), kMax);  // saturates
}

}  // namespace
}  // namespace tambrelo
