/*
 * Checks the helpers that give a voice its starting state: node seeds, storage rows, the mask of
 * active smoothers, smoother coefficients and parameter values in both widths. They are mostly
 * pure functions tested against worked numbers. Only the row test needs a whole program, and it
 * must plan the nodes and prepare the resources before the rows can be built.
 */
#include "tambrelo/synth/modular/storage/voice_builders.hpp"

#include <cmath>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "support/program_builder.hpp"
#include "tambrelo/synth/modular/runtime_services.hpp"

namespace tambrelo {
namespace {

TEST(NodeSeed, MixesTheWordWithTheVoice) {
  EXPECT_EQ(node_seed(0, 0), 0x9E3779B9u);
  EXPECT_NE(node_seed(0, 0), node_seed(0, 1));
  EXPECT_NE(node_seed(7, 3), node_seed(8, 3));
  // The fixed seed makes each run draw the same words and voices.
  std::mt19937_64 random(42);
  std::set<std::uint32_t> seeds;
  for (int i = 0; i < 2000; ++i) {
    const auto word = static_cast<std::uint32_t>(random());
    const std::uint64_t voice = random() % 64;
    const std::uint32_t seed = node_seed(word, voice);
    // An odd seed can never be zero, whatever word and voice go in.
    EXPECT_EQ(seed & 1u, 1u) << word << " " << voice;
    seeds.insert(seed);
  }
  // Odd seeds over random words and voices stay apart.
  EXPECT_GT(seeds.size(), 1990u);
}

TEST(NodeSeed, EveryRowOfAVoiceGetsItsNodesSeed) {
  const ModularProgram zoo = test::kind_zoo_program(ControlPrecision::Binary32);
  std::vector<NodeStoragePlan> plans;
  // One plan for each node in program order, since the builder gets the plans as a list beside the
  // program.
  for (const ProgramNode& node : zoo.nodes) plans.push_back(*plan_node_storage(node, 48'000.0f, zoo.precision));
  const ResourcePlan resource_plan = *plan_program_resources(
      SharedBlock<ModularProgram>(std::make_shared<const ModularProgram>(zoo)), 48'000.0f, zoo.initial_macro_values());
  const PreparedResources resources = prepare_program_resources(resource_plan, resource_shape(zoo), std::nullopt);
  std::vector<NodeStorage> rows = build_node_storage_rows(zoo, 5, 48'000.0f, resources, plans);
  ASSERT_EQ(rows.size(), zoo.nodes.size());
  std::size_t noises = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].state.kind() != NodeStorageKind::Noise) continue;
    EXPECT_EQ(rows[i].state.noise().x, node_seed(zoo.nodes[i].seed, 5));
    ++noises;
  }
  // Without this the loop could pass by finding no noise row at all.
  EXPECT_EQ(noises, 1u);
}

TEST(LaneMaskWords, EveryExtraSmootherStartsActive) {
  struct Case {
    std::size_t words;
    std::size_t parameters;
    std::vector<std::uint64_t> expected;
  };
  // The first 64 parameters need no extra word. 70 parameters leave 6 bits, 0x3F; 128 fill one
  // word; 129 start a second word with its lowest bit.
  const Case cases[] = {
      {0, 64, {}},
      {1, 70, {0x3F}},
      {1, 128, {~std::uint64_t{0}}},
      {2, 129, {~std::uint64_t{0}, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(lane_mask_words(c.words, c.parameters), c.expected) << c.parameters;
}

TEST(Smoothers, TimeConstantsOfTheThreeKinds) {
  // The last field is the smoothing time in milliseconds. 5 ms at 48 kHz is 240 samples, hence the
  // exponent -1 / 240, and 0 ms gives coefficient 1, a jump.
  const ParameterDescriptor rows[] = {{"jump", 0, 1, 0, 0.0f}, {"five", 0, 1, 0, 5.0f}, {"wide", 0, 1, 0, 5.0f}};
  const ParameterValues values{std::vector<double>{0.25, 0.5, 1e39}};
  const auto f32 = build_smoothers_f32(values, rows, 48'000.0f);
  EXPECT_EQ(f32[0].coefficient, 1.0f);
  EXPECT_EQ(f32[1].coefficient, 1.0f - std::exp(-1.0f / 240.0f));
  EXPECT_EQ(f32[1].current, 0.5f);
  const auto f64 = build_smoothers_f64(values, rows, 48'000.0);
  EXPECT_EQ(f64[0].coefficient, 1.0);
  EXPECT_EQ(f64[1].coefficient, -std::expm1(-1.0 / 240.0));
  // Beyond the largest binary32 the wide row holds 0.
  const auto wide = build_smoothers_wide(values, rows, 48'000.0);
  EXPECT_EQ(wide[2].target, 0.0);
  EXPECT_EQ(wide[2].hi, 0.0);
  // The wide row keeps its value scaled by 2^512. A power of two changes only the exponent, so the
  // comparison can be exact.
  EXPECT_EQ(wide[0].hi, 0.25 * 0x1p512);
}

TEST(ParameterValues, WidthsOfTheAuthoredValues) {
  const ParameterValues narrow{std::vector<float>{0.1f, -2.0f}};
  const ParameterValues wide{std::vector<double>{0.1, 1e300}};
  // Widening keeps the rounded binary32 value, which is not the double 0.1.
  EXPECT_EQ(narrow.to_f64(), (std::vector<double>{static_cast<double>(0.1f), -2.0}));
  // Narrowing does not clamp: 1e300 becomes infinity.
  EXPECT_EQ(wide.to_f32(), (std::vector<float>{0.1f, std::numeric_limits<float>::infinity()}));
  EXPECT_EQ(narrow.to_f32(), std::get<std::vector<float>>(narrow.values));
  EXPECT_EQ(wide.get(0), ParameterValue::binary64(0.1));
  EXPECT_EQ(narrow.get(1), ParameterValue::binary32(-2.0f));
}

TEST(ZeroedVectors, HoldExactlyTheirCount) {
  const std::vector<float> none = zeroed_f32_vec(0);
  EXPECT_EQ(none.capacity(), 0u);
  const std::vector<float> some = zeroed_f32_vec(5);
  EXPECT_EQ(some, std::vector<float>(5, 0.0f));
  EXPECT_EQ(some.capacity(), 5u);
}

}  // namespace
}  // namespace tambrelo
