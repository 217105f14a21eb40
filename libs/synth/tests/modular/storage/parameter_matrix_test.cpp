#include "tambrelo/synth/modular/storage/parameter_matrix.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/program_builder.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;
constexpr auto kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<NodeStoragePlan> control_plans(const ModularProgram& program) {
  std::vector<NodeStoragePlan> plans;
  for (const ProgramNode& node : program.nodes) plans.push_back(*plan_node_controls(node, program.precision));
  return plans;
}

TEST(LocateParameter, AddressesOfTheGrowingKinds) {
  const ModularProgram program = test::ProgramBuilder()
                                     .node(10, K::FunctionGenerator{4, FunctionGeneratorMode::OneShot})
                                     .outputs(NodeId{10}, 1, 9)
                                     .node(20, K::Additive{3})
                                     .outputs(NodeId{20}, 10, 1)
                                     .node(30, K::ControlSequencer{2})
                                     .outputs(NodeId{30}, 11, 12)
                                     .node(40, K::Vca{})
                                     .outputs(NodeId{40}, 0, 1)
                                     .signals(23)
                                     .build_program()
                                     .value();
  struct Case {
    std::uint32_t node;
    std::uint8_t code;
    std::uint8_t item;
    std::optional<ParameterLocation> expected;
  };
  const Case cases[] = {
      // Segment 2's target of four segments; there is no segment 4.
      {10, 192, 2, ParameterLocation{0, 17}},
      {10, 192, 4, std::nullopt},
      {10, 191, 0, ParameterLocation{0, 10}},
      // The first per-partial parameter of partial 0 and of the last partial;
      // code 4 has no column on an additive node.
      {20, 171, 0, ParameterLocation{1, 7}},
      {20, 184, 2, ParameterLocation{1, 7 + 28 + 13}},
      {20, 171, 3, std::nullopt},
      {20, 4, 0, std::nullopt},
      {20, 8, 0, ParameterLocation{1, 6}},
      {30, 195, 1, ParameterLocation{2, 20}},
      {30, 200, 2, std::nullopt},
      // A code matched by code alone ignores the item index.
      {40, 66, 0, ParameterLocation{3, 1}},
      {40, 66, 9, ParameterLocation{3, 1}},
      // Ids between, below and above the program's.
      {15, 66, 0, std::nullopt},
      {5, 66, 0, std::nullopt},
      {41, 66, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(locate_parameter(program, {NodeId{c.node}, c.code, c.item}), c.expected)
        << "node " << c.node << " code " << int{c.code} << " item " << int{c.item};
  }
}

TEST(LocateParameter, ItemCountsOutsideTheirRangeHaveNoColumns) {
  EXPECT_FALSE(function_generator_column(0, 145, 0));
  EXPECT_FALSE(function_generator_column(65, 145, 0));
  EXPECT_EQ(function_generator_column(64, 193, 63), 10u + 3 * 63 + 2);
  EXPECT_FALSE(additive_column(0, 0, 0));
  EXPECT_FALSE(additive_column(65, 0, 0));
  EXPECT_FALSE(control_sequencer_column(33, 9, 0));
  EXPECT_EQ(control_sequencer_column(32, 200, 31), 14u + 6 * 31 + 5);
}

TEST(DescriptorMatchesCode, GroupCountsOnlyForPerItemCodes) {
  const ParameterDescriptor per_item{"x", 0, 1, 0, 0, 171, 2};
  const ParameterDescriptor plain{"y", 0, 1, 0, 0, 65, 2};
  EXPECT_TRUE(descriptor_matches_code(per_item, 171, 2));
  EXPECT_FALSE(descriptor_matches_code(per_item, 171, 0));
  EXPECT_TRUE(descriptor_matches_code(plain, 65, 0));
  EXPECT_FALSE(descriptor_matches_code(plain, 66, 2));
}

// A Vca (gain 0..4, bias -1..1, exponent 0..8) with values outside their rows,
// once as a binary32 row and once under the binary64 parameter law.
ModularProgram vca_program() {
  NodeLaws wide;
  wide.parameter_law = ParameterLaw::Binary64;
  return test::ProgramBuilder()
      .node(1, K::Vca{})
      .outputs(NodeId{1}, 0, 1)
      .node(2, K::Vca{})
      .outputs(NodeId{2}, 1, 1)
      .signals(2)
      .laws(NodeId{2}, wide)
      .values(NodeId{1}, ParameterValues{std::vector<float>{9.0f, kNaN, -3.0f}})
      .values(NodeId{2}, ParameterValues{std::vector<float>{0.1f, 0.5f, 2.0f}})
      .macro(0, MappingValue::binary32(0.5f))
      .assign(0, 0, 1, MappingValue::binary32(1.0f))
      .assign(0, 1, 0, MappingValue::binary32(2.0f))
      .build_program()
      .value();
}

TEST(ParameterMatrix, RowsClampedInTheWidthOfTheirLaw) {
  const ModularProgram program = vca_program();
  const std::vector<NodeStoragePlan> plans = control_plans(program);
  const ParameterMatrix matrix = build_parameter_matrix(program, plans, 48000.0f);
  ASSERT_EQ(matrix.size(), 2u);
  // Out of range to the bound, NaN to the default.
  EXPECT_EQ(std::get<std::vector<float>>(matrix[0].values), (std::vector<float>{4.0f, 0.0f, 0.0f}));
  // Binary32 values widened into a binary64 row.
  EXPECT_EQ(std::get<std::vector<double>>(matrix[1].values),
            (std::vector<double>{static_cast<double>(0.1f), 0.5, 2.0}));
}

TEST(ParameterMatrix, ControlRowsStartFromTheClampedBase) {
  const ModularProgram program = vca_program();
  const std::vector<NodeStoragePlan> plans = control_plans(program);
  const ParameterMatrix matrix = build_control_matrix(program, plans, 48000.0f, program.initial_macro_values());
  // Node 0's bias: default 0 (its NaN replaced) plus 0.5 x 1. Had the macro
  // moved the raw NaN, the bias would have been the default alone.
  EXPECT_EQ(std::get<std::vector<float>>(matrix[0].values), (std::vector<float>{4.0f, 0.5f, 0.0f}));
  const auto& wide = std::get<std::vector<double>>(matrix[1].values);
  // A binary32 node's value is resolved in binary32, then widened.
  EXPECT_EQ(wide[0], static_cast<double>(0.1f + 1.0f));
  EXPECT_EQ(wide[1], 0.5);
}

TEST(ParameterMatrix, CopiedRowsTakeThePlanWidth) {
  const ModularProgram program = vca_program();
  std::vector<NodeStoragePlan> plans = control_plans(program);
  const ParameterMatrix source = build_parameter_matrix(program, plans, 48000.0f);
  std::swap(plans[0].parameter_law, plans[1].parameter_law);
  // Row 0 widens; row 1 holds binary64 values that no binary32 row takes.
  plans[1].parameter_law = true;
  const ParameterMatrix copy = copy_matrix_rows(plans, source);
  EXPECT_EQ(std::get<std::vector<double>>(copy[0].values), (std::vector<double>{4.0, 0.0, 0.0}));
  EXPECT_EQ(copy[1].values, source[1].values);
}

TEST(ParameterMatrixDeathTest, BrokenPlansStop) {
  const ModularProgram program = vca_program();
  std::vector<NodeStoragePlan> plans = control_plans(program);
  const ParameterMatrix source = build_parameter_matrix(program, plans, 48000.0f);

  const std::vector<NodeStoragePlan> short_plans(plans.begin(), plans.begin() + 1);
  EXPECT_DEATH(build_parameter_matrix(program, short_plans, 48000.0f), "compiled matrix row");
  EXPECT_DEATH(build_control_matrix(program, short_plans, 48000.0f, program.initial_macro_values()),
               "compiled matrix row");
  EXPECT_DEATH(copy_matrix_rows(short_plans, source), "compiled matrix row");

  // Binary64 values for a binary32 row, authored or copied.
  std::vector<NodeStoragePlan> narrow = plans;
  narrow[1].parameter_law = false;
  EXPECT_DEATH(copy_matrix_rows(narrow, source), "binary32 matrix row holds binary32 values");
  ModularProgram wide_values = program;
  wide_values.nodes[0].values = ParameterValues{std::vector<double>{1.0, 0.0, 0.0}};
  EXPECT_DEATH(build_parameter_matrix(wide_values, plans, 48000.0f), "binary32 matrix row holds binary32 values");

  // A row longer than the source row or the node's values.
  std::vector<NodeStoragePlan> long_plans = plans;
  long_plans[0].parameter_count = 4;
  EXPECT_DEATH(copy_matrix_rows(long_plans, source), "copied matrix row length");
  EXPECT_DEATH(build_parameter_matrix(program, long_plans, 48000.0f),
               "index out of bounds|parameter column within the node's values");
}

}  // namespace
}  // namespace tambrelo
