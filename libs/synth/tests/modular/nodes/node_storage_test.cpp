/*
 * Checks that planning and building of node storage agree. Planning turns a node's kind, laws and
 * values into counts of bytes and allocations, or into a LayoutError; building must then use up
 * precisely those counts. The plan tests mostly shape nodes by hand and compare single plan
 * fields, while the storage tests build from a plan and look at the starting controls and state.
 * The death tests pair a node with a plan or span that does not fit and match the text of the
 * stop, so rewording such a message breaks them.
 */
#include "tambrelo/synth/modular/nodes/node_storage.hpp"

#include <limits>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "node_fixture.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"

namespace tambrelo {
namespace {

using test::node_of;
using K = NodeKind;
constexpr auto kB32 = ControlPrecision::Binary32;
constexpr auto kB64 = ControlPrecision::Binary64;

// A node of some kind with exactly n parameters.
std::optional<ProgramNode> node_with_parameters(std::size_t n) {
  // Searches eight kinds that take a size, for sizes 1 to 64, and returns the first whose
  // catalogue lists n parameters. The node keeps default laws and gets n binary32 zeros, so its
  // value count matches its catalogue.
  std::vector<NodeKind> kinds;
  for (std::uint8_t i = 1; i <= 64; ++i) {
    kinds.push_back(K::Additive{i});
    kinds.push_back(K::FunctionGenerator{i, FunctionGeneratorMode::OneShot});
    kinds.push_back(K::ControlSequencer{i});
    kinds.push_back(K::SpectralMorph{i, SpectrumId{}, MorphInterpolation::Polar});
    kinds.push_back(K::Unison{Waveform::Saw, i});
    kinds.push_back(K::SampleHoldBank{i});
    kinds.push_back(K::TriggerDelay{i});
    kinds.push_back(K::SequentialSwitch{i});
  }
  for (const NodeKind& kind : kinds) {
    if (parameter_descriptors(kind).size() == n) {
      ProgramNode node;
      node.kind = kind;
      node.values.values = std::vector<float>(n, 0.0f);
      return node;
    }
  }
  return std::nullopt;
}

// The kind nearest above n parameters with the same number of 64-bit words.
std::optional<ProgramNode> node_with_words_like(std::size_t n) {
  // The word index of the last parameter, (m - 1) / 64, must stay the same. For n = 129 it is 128
  // / 64 = 2, so the search runs from 129 through 192 and stops at 193, where it becomes 3.
  for (std::size_t m = n; (m - 1) / 64 == (n - 1) / 64; ++m) {
    if (auto node = node_with_parameters(m)) return node;
  }
  return std::nullopt;
}

// The first 64 parameters need no extra mask word, and each further group of up to 64 adds one of
// 8 bytes: 64 gives 0, 65 gives 1, 129 gives 2. The last case accepts a neighbour with the same
// word count, which is why smoother_bytes is compared with the plan's own parameter count, at 12
// bytes per binary32 smoother.
TEST(NodeStoragePlan, MaskWordsBeyondTheFirst64Parameters) {
  for (const auto& [n, words] : {std::pair<std::size_t, std::uint64_t>{64, 0}, {65, 1}, {129, 2}}) {
    const std::optional<ProgramNode> node = n == 129 ? node_with_words_like(n) : node_with_parameters(n);
    if (!node) {
      ADD_FAILURE() << "no kind with " << n << " parameters";
      continue;
    }
    const auto plan = plan_node_controls(*node, kB32);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->mask_words, words) << n;
    EXPECT_EQ(plan->mask_bytes, 8 * words) << n;
    EXPECT_EQ(plan->smoother_bytes, 12 * plan->parameter_count);
  }
}

// A double value is refused while either the node's law or the program is still binary32, so each
// is tried alone before both are set. The accepted plan has one scaled smoother of 32 bytes and
// keeps the value in both widths.
TEST(NodeStoragePlan, Binary64ValuesNeedTheLawAndABinary64Program) {
  ProgramNode node = node_of(K::Constant{});
  node.values.values = std::vector<double>{0.5};
  EXPECT_EQ(plan_node_controls(node, kB64).error(), LayoutError::InvalidShape);  // binary32 law
  node.laws.parameter_law = ParameterLaw::Binary64;
  EXPECT_EQ(plan_node_controls(node, kB32).error(), LayoutError::InvalidShape);  // binary32 program
  const auto plan = plan_node_controls(node, kB64);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->smoother, SmootherPrecision::Scaled);
  EXPECT_EQ(plan->smoother_bytes, 32u);
  EXPECT_EQ(plan->wide_value_count, 1u);
  EXPECT_EQ(plan->value_count, 1u);
}

// With binary32 values the smoother follows the program. The second node is deliberately built
// without kB64, since node_of would otherwise set the binary64 parameter law and the expected row
// would be Scaled, as in the test above.
TEST(NodeStoragePlan, SmootherRowsFollowValuesAndProgram) {
  EXPECT_EQ(plan_node_controls(node_of(K::Constant{}), kB32)->smoother, SmootherPrecision::Binary32);
  EXPECT_EQ(plan_node_controls(node_of(K::Constant{}), kB64)->smoother, SmootherPrecision::Binary64);
}

// Precision 3 drops the binary32 copy and leaves one wide value per parameter; going back to
// precision 2 with the same laws brings the binary32 values back.
TEST(NodeStoragePlan, WideOutputOscillatorKeepsNoBinary32Values) {
  ProgramNode node = node_of(K::Oscillator{Waveform::Saw});
  node.laws.oscillator_precision = 3;
  node.laws.parameter_law = ParameterLaw::Binary64;
  const auto plan = plan_node_controls(node, kB64);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->value_count, 0u);
  EXPECT_EQ(plan->wide_value_count, parameter_descriptors(node.kind).size());
  node.laws.oscillator_precision = 2;
  EXPECT_EQ(plan_node_controls(node, kB64)->value_count, parameter_descriptors(node.kind).size());
}

// The target count is split into one explicit target and a dense run holding the other targets -
// 1, so targets must be at least 1 or the subtraction wraps.
ModulationPlan plan_with(std::size_t expressions, std::size_t targets, bool native = false) {
  ModulationPlan plan;
  plan.sources.resize(expressions);
  plan.targets.push_back({0, 0});
  plan.dense_runs.push_back({std::vector<std::uint64_t>(targets - 1, 0), 1});
  plan.native_mapping = native;
  return plan;
}

// One source over two targets needs an offset of 8 bytes, or 16 with native mapping, while three
// sources over two targets need none. A wide plan swaps the two binary32 bases for 16 bytes of
// binary64 ones, and a plan without targets gives the empty topology even when wide is asked for.
TEST(NodeStoragePlan, ModulationTopology) {
  const ModulationTopology shared = modulation_topology(plan_with(3, 2), false);
  EXPECT_EQ(shared.offset_count, 0u);
  const ModulationTopology table = modulation_topology(plan_with(1, 2), false);
  EXPECT_EQ(table.offset_count, 1u);
  EXPECT_EQ(table.offset_bytes, 8u);
  EXPECT_EQ(modulation_topology(plan_with(1, 2, true), false).offset_bytes, 16u);
  EXPECT_EQ(table.tag, ModulationTag::Binary32Targets);
  EXPECT_EQ(table.base_count, 2u);
  EXPECT_EQ(table.wide_base_bytes, 0u);
  EXPECT_EQ(table.bound_bytes, 16u);
  const ModulationTopology wide = modulation_topology(plan_with(1, 2), true);
  EXPECT_EQ(wide.tag, ModulationTag::Binary64Targets);
  EXPECT_EQ(wide.base_count, 0u);
  EXPECT_EQ(wide.wide_base_bytes, 16u);
  EXPECT_EQ(modulation_topology(ModulationPlan{}, true), ModulationTopology{});
  // Four allocations add up here: the overlay record, 8 bytes of offsets, 16 of bounds and 8 for
  // two binary32 bases.
  const auto bytes = modulation_storage(table);
  EXPECT_EQ(*bytes, (StorageSize{kEffectiveOverlayRecordBytes + 8 + 16 + 8, 4}));
}

// Fewer than four grains give an empty layout. From four on, these rows grow in proportion to the
// grain count: the last field is 128 per grain and the one before it is one less, so 8 grains give
// 1024 and 1023.
TEST(NodeStoragePlan, GrainSchedulingSizes) {
  struct Case {
    std::uint64_t grains;
    GrainLayout layout;
  };
  const Case cases[] = {
      {1, {}},
      {3, {}},
      {4, {4, 128, 632, 10112, 511, 512}},
      {8, {8, 256, 1264, 20224, 1023, 1024}},
      {64, {64, 2048, 10112, 161792, 8191, 8192}},
  };
  for (const Case& c : cases) EXPECT_EQ(grain_scheduling_sizes(c.grains), c.layout) << c.grains;
}

// Expands the variant's alternatives by index, so a new alternative enters the table by itself.
// Each one has to be default constructible.
template <std::size_t... I>
std::array<NodeKind, kNodeKindCount> kinds_in_code_order(std::index_sequence<I...> /*codes*/) {
  return {NodeKind(std::variant_alternative_t<I, NodeKind::Variant>{})...};
}

// Every kind under every law that picks its storage kind: exactly the kinds
// whose kernels exist plan, the rest are invalid shapes, so the dispatch
// never meets a kind it cannot run. A kind that gains its kernel joins here.
TEST(NodeStoragePlan, OnlyKindsWithAKernelPlan) {
  using Codes = std::set<std::uint8_t>;
  // Performance, Oscillator, SyncOscillator, MultiWaveOscillator, Wavefolder,
  // CombResonator, Unison, Lfo, Envelope, Filter, StateVariableFilter,
  // LadderFilter, FilterBank, Mixer, Vca, Math, Noise, SampleHold, Slew,
  // MusicalClock, UnitDelay, Constant, Output, ContourEnvelope, FunctionGenerator,
  // SamplePlayer, Granular, SampleHoldBank, TriggerDelay, SequentialSwitch,
  // StepSequencer, ControlSequencer, ColoredNoise, PhysicalNoise, Additive,
  // SpectralMorph.
  // FmOperator, Wavetable.
  const Codes built = {0,  1,  2,  3,  4,  5,  6,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 22, 25,
                       27, 30, 31, 32, 33, 34, 36, 37, 23, 24, 28, 26, 29, 20, 21, 8,  35, 7,  9};
  const auto without = [&](std::initializer_list<std::uint8_t> codes) {
    Codes out = built;
    for (const std::uint8_t c : codes) out.erase(c);
    return out;
  };
  // Starts from default laws and applies one change, so a row that fails points at a single law.
  const auto laws = [](auto change) {
    NodeLaws l;
    change(l);
    return l;
  };
  const struct {
    const char* name;
    NodeLaws laws;
    Codes planned;
  } cases[] = {
      {"default laws", {}, built},
      {"binary64 signals", laws([](NodeLaws& l) { l.signal_law = kB64; }), built},
      {"oscillator precision 1", laws([](NodeLaws& l) { l.oscillator_precision = 1; }), built},
      {"oscillator precision 2", laws([](NodeLaws& l) { l.oscillator_precision = 2; }), built},
      {"oscillator precision 3", laws([](NodeLaws& l) { l.oscillator_precision = 3; }), built},
      {"mode 1", laws([](NodeLaws& l) { l.mode = 1; }), built},
      {"mode 2", laws([](NodeLaws& l) { l.mode = 2; }), without({2, 3, 10})},
      {"native FM", laws([](NodeLaws& l) { l.fm_arithmetic = FmArithmetic::Binary64; }), built},
      {"binary64 filters", laws([](NodeLaws& l) { l.filter_precision = 1; }), built},
      {"binary64 function generator", laws([](NodeLaws& l) { l.function_precision = 1; }), built},
      // Moment20 is the wavetable's law only, Reconstructed20 the FM operator's.
      {"moment source law", laws([](NodeLaws& l) { l.source_law = SourceLaw::Moment20; }), without({7})},
      {"reconstructed source law", laws([](NodeLaws& l) { l.source_law = SourceLaw::Reconstructed20; }), without({9})},
  };
  const auto kinds = kinds_in_code_order(std::make_index_sequence<kNodeKindCount>{});
  for (const auto& c : cases) {
    // Taken from the row's own signal law, so node and program agree and a refusal cannot come
    // from a mismatch between them.
    const ControlPrecision program = c.laws.signal_law;
    for (const NodeKind& kind : kinds) {
      ProgramNode node;
      node.kind = kind;
      node.laws = c.laws;
      node.values.values = std::vector<float>(parameter_descriptors(kind).size(), 0.0f);
      const auto plan = plan_node_storage(node, 48000.0f, program);
      // Three ways to fail are told apart: a listed kind that is refused, an unlisted kind that
      // plans, and an unlisted kind refused with an error other than InvalidShape. In the "mode 2"
      // row, for example, codes 2, 3 and 10 must take the last branch.
      if (c.planned.contains(kind.code())) {
        EXPECT_TRUE(plan.has_value()) << c.name << ": " << debug(kind);
      } else if (plan.has_value()) {
        ADD_FAILURE() << c.name << ": " << debug(kind) << " plans without a kernel";
      } else {
        EXPECT_EQ(plan.error(), LayoutError::InvalidShape) << c.name << ": " << debug(kind);
      }
    }
  }
}

// Bytes and allocations are summed apart: 1 + 2 + 3 gives 6 bytes and 1 + 0 + 2 gives 3
// allocations. Each sum must also report its own overflow. In the allocation case the two
// offending entries sit at opposite ends, so the running sum has to be carried over the empty ones
// between them.
TEST(NodeStoragePlan, SumsDetectOverflow) {
  const std::array<StorageSize, 4> fine = {StorageSize{1, 1}, StorageSize{2, 0}, StorageSize{3, 2}, StorageSize{}};
  EXPECT_EQ(*sum_storage_sizes(fine), (StorageSize{6, 3}));
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  const std::array<StorageSize, 4> bytes = {StorageSize{top, 0}, StorageSize{1, 0}, StorageSize{}, StorageSize{}};
  EXPECT_EQ(sum_storage_sizes(bytes).error(), LayoutError::CapacityOverflow);
  const std::array<StorageSize, 4> count = {StorageSize{0, top}, StorageSize{}, StorageSize{}, StorageSize{0, 1}};
  EXPECT_EQ(sum_storage_sizes(count).error(), LayoutError::CapacityOverflow);
}

// Reserved storage is consumed exactly as planned: bytes and allocations.
TEST(NodeStorage, EveryZooNodeAllocatesExactlyItsPlan) {
  for (const ControlPrecision precision : {kB32, kB64}) {
    const ModularProgram zoo = test::kind_zoo_program(precision);
    for (const ProgramNode& node : zoo.nodes) {
      const auto plan = plan_node_storage(node, 48000.0f, precision);
      ASSERT_TRUE(plan.has_value()) << debug(node.kind);
      const std::optional<CombLayout> comb = test::comb_layout_of(node, 48000.0f);
      NodeResources resources;
      if (comb) resources.comb = &*comb;
      // Sample and spectrum come from the zoo program rather than the fixture, because the node
      // refers to that program's own resources.
      resources.sample = test::sample_of(zoo, node);
      if (const auto* morph = node.kind.get_if<NodeKind::SpectralMorph>()) {
        resources.spectrum = &*zoo.spectra.at(morph->bank.value);
      }
      resources.reconstruction = &test::fixture_tables();
      if (node.kind.get_if<K::Wavetable>() != nullptr) resources.wavetable_asset = &test::two_frame_wavetable();
      // Armed after the plan, the comb layout and the lazily built fixture tables exist, so that
      // their allocations are not counted as the node's. Moving one of those first uses below this
      // line would break the byte comparison.
      test::RealtimeGuard guard;
      {
        const NodeStorage storage = build_node_storage(node, 48000.0, 3, node.values, resources, *plan);
        // Disarmed while the storage is still alive, which keeps its destruction out of the
        // measurement.
        guard.disarm();
      }
      EXPECT_EQ(guard.bytes(), plan->total.bytes) << debug(node.kind) << " " << debug(precision);
      EXPECT_EQ(guard.allocations(), plan->total.allocations) << debug(node.kind) << " " << debug(precision);
    }
  }
}

// A Vca has three parameters, so bits 0 to 2 of the inline mask start set and no further words
// exist. The binary64 node keeps its values in both widths and uses scaled smoothers. Performance
// has no parameters and starts with an empty mask.
TEST(NodeStorage, ControlsStartActiveAtTheAuthoredValues) {
  ProgramNode node = node_of(K::Vca{}, kB64);
  const NodeStorage storage = test::storage_of(node, kB64);
  EXPECT_EQ(storage.controls.values32.size(), 3u);
  ASSERT_TRUE(storage.controls.values64.has_value());
  EXPECT_EQ(storage.controls.values64->size(), 3u);
  EXPECT_EQ(storage.controls.active, 0b111u);
  EXPECT_TRUE(storage.controls.active_words.empty());
  EXPECT_EQ(storage.controls.active_summary, 0u);
  EXPECT_TRUE(std::holds_alternative<std::vector<ScaledSmoother>>(storage.controls.smoothers));
  const NodeStorage performance = test::storage_of(node_of(K::Performance{}));
  EXPECT_TRUE(performance.controls.values32.empty());
  EXPECT_EQ(performance.controls.active, 0u);
  EXPECT_TRUE(performance.controls.active_words.empty());
}

// A rate of 4000 is raised to 8000, and a NaN rate ends at 8000 as well, so the state never starts
// from an unusable rate. The second half uses mode 1 to reach the binary64 law, where the rate is
// visible as the phase period.
TEST(NodeStorage, LfoStateRateHasAFloor) {
  ProgramNode node = node_of(K::Lfo{});
  NodeStorage slow = test::storage_of(node, kB32, 4000.0);
  EXPECT_EQ(slow.state.lfo().sample_rate, 8000.0f);
  NodeLaws locked;
  locked.mode = 1;
  NodeStorage transport =
      test::storage_of(node_of(K::Lfo{}, kB32, locked), kB32, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(std::get<LfoBinary64Law>(transport.state.lfo().lfo.law).phase.period, 8000.0);
}

using NodeStorageDeathTest = ::testing::Test;

// Each step spoils one thing, so that a particular check is the one to stop: first the kind, then
// the signal law, then the number of values.
TEST(NodeStorageDeathTest, PlansThatDoNotFitTheNodeStop) {
  const ProgramNode constant = node_of(K::Constant{});
  const NodeStoragePlan plan = *plan_node_storage(constant, 48000.0f, kB32);
  const ProgramNode mixer = node_of(K::Mixer{});
  EXPECT_DEATH(build_node_storage(mixer, 48000.0, 1, mixer.values, {}, plan), "node storage kind");
  ProgramNode wide = constant;
  wide.laws.signal_law = kB64;
  EXPECT_DEATH(build_node_storage(wide, 48000.0, 1, wide.values, {}, plan), "node storage signal law");
  const ParameterValues two{std::vector<float>{0.0f, 0.0f}};
  EXPECT_DEATH(build_node_storage(constant, 48000.0, 1, two, {}, plan), "complete control catalog");
  // Raising value_count to 2 lets the two values pass the control check that stopped the previous
  // call, so the smoother count, still planned for one parameter, is what stops this one.
  NodeStoragePlan longer = plan;
  longer.value_count = 2;
  EXPECT_DEATH(build_node_storage(constant, 48000.0, 1, two, {}, longer), "complete smoother catalog");
  const float controls[] = {0.0f, 0.0f, 0.0f};
  // Noise is not among the kinds make accepts. Vca and Math are, but state may be copied only
  // between nodes of the same kind.
  EXPECT_DEATH(UtilityNode::make(K::Noise{}, controls), "construction bound an ordinary utility node");
  UtilityNode vca = UtilityNode::make(K::Vca{}, controls);
  const UtilityNode math = UtilityNode::make(K::Math{}, controls);
  EXPECT_DEATH(vca.copy_state_from(math), "checkpoint utility kind");
}

// Each call leaves one binary32 span too short and the other long enough. First two inputs meet a
// span of one, then the inputs fit their span of four and five outputs meet a span of one.
TEST(NodeStorageDeathTest, AdapterSpansMustHoldTheNode) {
  NodeStorage storage = test::storage_of(node_of(K::SampleHold{}));
  const std::vector<double> inputs(2, 0.0);
  std::vector<double> outputs(1, 0.0);
  std::vector<float> one(1);
  std::vector<float> plenty(4);
  RenderWork work;
  const WidePerformanceSignals signals = test::widened(test::signals32());
  EXPECT_DEATH(tick_node_wide(storage, inputs, false, signals, false, 48000.0f, outputs, one, plenty, work, false),
               "compiled adapter input span");
  std::vector<double> wide_outputs(5, 0.0);
  EXPECT_DEATH(tick_node_wide(storage, inputs, false, signals, false, 48000.0f, wide_outputs, plenty, one, work, false),
               "compiled adapter output span");
}

}  // namespace
}  // namespace tambrelo
