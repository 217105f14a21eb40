/*
 * Checks how ProgramBuilder turns a description of nodes, signals and inputs into a modular
 * program, and what it refuses. The first tests build small programs and read back what the
 * builder fills in: default values, evaluation order, unit delays, scratch length and latency. The
 * large test starts from one valid oscillator-to-output program, breaks one thing in each case and
 * compares the whole error message. Two kinds of number meet here: NodeId is the name given to a
 * node, while evaluation orders, unit-delay lists and macro targets use its position in the node
 * list, so NodeId(1) is position 0.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/program_builder.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;
using test::ProgramBuilder;

// Signal 0 carries the oscillator and signals 1 and 2 the output's taps. The second output input
// has no connection and takes over input 0, so both channels carry the same sound. Many expected
// messages below rest on these two nodes and three signals.
ProgramBuilder oscillator_to_output() {
  ProgramBuilder b;
  b.signals(3).node(1, K::Oscillator{Waveform::Saw}).outputs(NodeId{1}, 0, 1);
  b.node(2, K::Output{})
      .inputs(NodeId{2}, {InputSlot{{InputConnection{MappingValue::binary32(1.0f), MappingValue::binary32(0.0f), 0}}},
                          InputSlot{{}, InputDefault::OtherInput, 0}});
  b.outputs(NodeId{2}, 1, 2);
  return b;
}

TEST(ProgramBuilder, AssemblesAProgramWithCatalogueDefaults) {
  auto program = oscillator_to_output().build();
  ASSERT_TRUE(program) << program.error();
  const ModularProgram& p = **program;
  ASSERT_EQ(p.nodes.size(), 2u);
  // One value per oscillator parameter, though none was set: the builder fills them from the
  // catalogue.
  EXPECT_EQ(p.nodes[0].values.size(), 7u);
  EXPECT_EQ(p.nodes[0].values.at(4), ParameterValue::binary32(0.5f));
  // The lookup returns the address of the node inside the program, not a copy, and null for an
  // unknown id.
  EXPECT_EQ(p.find(NodeId{2}), &p.nodes[1]);
  EXPECT_EQ(p.find(NodeId{3}), nullptr);
  EXPECT_FALSE(p.plays_mono());
  EXPECT_EQ(p.tuning[69], 440.0);
  EXPECT_EQ(p.latency_frames(), 0.0f);
  // The builder's precision decides the type of the default values too: the filter's first one
  // arrives as binary64.
  auto wide = ProgramBuilder(ControlPrecision::Binary64)
                  .signals(1)
                  .node(1, K::Filter{})
                  .outputs(NodeId{1}, 0, 1)
                  .build_program();
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->nodes[0].values.at(0), ParameterValue::binary64(1200.0));
}

TEST(ProgramBuilder, DerivesTheOrderWithFeedbackOnlyThroughUnitDelays) {
  const auto from = [](std::size_t slot) {
    return InputSlot{{InputConnection{MappingValue::binary32(1.0f), MappingValue::binary32(0.0f), slot}}};
  };
  // Noise -> VCA -> output, and the VCA's gain fed back through a unit delay.
  ProgramBuilder b;
  // The ids run against the signal flow on purpose: the output is position 0 and the noise
  // position 3, so an order taken from the list would be wrong.
  b.signals(5);
  b.node(1, K::Output{}).inputs(NodeId{1}, {from(1), from(1)}).outputs(NodeId{1}, 3, 2);
  b.node(2, K::UnitDelay{}).inputs(NodeId{2}, {from(1)}).outputs(NodeId{2}, 2, 1);
  b.node(3, K::Vca{}).inputs(NodeId{3}, {from(0), from(2)}).outputs(NodeId{3}, 1, 1);
  b.node(4, K::Noise{}).outputs(NodeId{4}, 0, 1);
  auto program = b.build_program();
  ASSERT_TRUE(program) << program.error();
  // Noise (3) feeds the VCA (2), which feeds the output (0). The unit delay at position 1 stays
  // out of the order and is listed separately, which is what breaks the loop.
  EXPECT_EQ(program->evaluation_order, (std::vector<std::size_t>{3, 2, 0}));
  EXPECT_EQ(program->unit_delays, (std::vector<std::size_t>{1}));
  // The widest node decides the scratch length: the output and the VCA read two inputs each.
  EXPECT_EQ(program->input_scratch_length, 2u);
  // A given order and a longer scratch are kept.
  auto given = b.evaluation_order({3, 2, 0}).input_scratch(8).build_program();
  ASSERT_TRUE(given) << given.error();
  EXPECT_EQ(given->input_scratch_length, 8u);
}

TEST(ProgramBuilder, LatencyFollowsRateClassAndOutputDelay) {
  // Oversampling index 1 alone costs 19 frames.
  auto one = oscillator_to_output().oversampling(1).build_program();
  ASSERT_TRUE(one);
  EXPECT_EQ(one->latency_frames(), 19.0f);
  // Output delay counts in 1/32 frame, so 64 adds 2 frames to the 23 of oversampling index 2.
  auto two = oscillator_to_output().oversampling(2).output_delay(0, 64).build_program();
  ASSERT_TRUE(two);
  EXPECT_EQ(two->latency_frames(), 25.0f);
  // 65536 * 32 units make exactly 65536 frames, the longest latency accepted; one unit more is
  // refused in the cases below.
  auto longest = oscillator_to_output().output_delay(1, 65536u * 32u).build_program();
  ASSERT_TRUE(longest) << longest.error();
  EXPECT_EQ(longest->latency_frames(), 65536.0f);
}

TEST(ProgramBuilder, RefusesBrokenPrograms) {
  struct Case {
    const char* what;
    ProgramBuilder builder;
    std::string message;
  };
  // Gives each case its own copy of the valid program, so changes do not add up from case to case.
  auto with = [](auto change) {
    ProgramBuilder b = oscillator_to_output();
    change(b);
    return b;
  };
  std::vector<Case> cases;
  // Nodes are appended in call order and not sorted, so id 0 after id 2 breaks the ascending rule.
  cases.push_back({"unsorted ids", with([](ProgramBuilder& b) { b.node(0, K::Vca{}); }),
                   "node NodeId(0) follows node NodeId(2): ids must ascend"});
  cases.push_back(
      {"duplicate id", with([](ProgramBuilder& b) { b.node(2, K::Vca{}); }), "duplicate node id NodeId(2)"});
  cases.push_back({"count out of range", with([](ProgramBuilder& b) {
                     b.node(3, K::Unison{Waveform::Saw, 17});
                   }),
                   "node NodeId(3) kind Unison { waveform: Saw, oscillators: 17 } has a count outside its range"});
  // The cast makes a value with no enumerator, so the message can only print the type name in its
  // place.
  cases.push_back({"kind field", with([](ProgramBuilder& b) { b.node(3, K::Lfo{static_cast<LfoShape>(4)}); }),
                   "node NodeId(3) has an invalid shape in Lfo { shape: LfoShape }"});
  cases.push_back({"comb frequency", with([](ProgramBuilder& b) {
                     b.node(3, K::CombResonator{10, CombMode::Feedback});
                   }),
                   "node NodeId(3) has an invalid minimum frequency in CombResonator { minimum_frequency_hz: 10, "
                   "mode: Feedback }"});
  cases.push_back({"granular grains", with([](ProgramBuilder& b) {
                     b.node(3, K::Granular{SampleId{0}, 65});
                   }),
                   "node NodeId(3) has an invalid grain count in Granular { sample: SampleId(0), grains: 65 }"});
  cases.push_back({"missing wavetable", with([](ProgramBuilder& b) { b.node(3, K::Wavetable{WavetableId{1}}); }),
                   "node NodeId(3) reads WavetableId(1) of 0 wavetables"});
  cases.push_back({"short values", with([](ProgramBuilder& b) { b.values(NodeId{1}, {std::vector<float>(6)}); }),
                   "node NodeId(1) holds 6 values for 7 parameters"});
  cases.push_back({"binary64 value",
                   with([](ProgramBuilder& b) { b.value(NodeId{1}, 0, ParameterValue::binary64(2)); }),
                   "node NodeId(1) holds Binary64 values in a Binary32 program"});
  cases.push_back({"binary64 macro", with([](ProgramBuilder& b) { b.macro(0, MappingValue::binary64(0.5)); }),
                   "macro 0 holds a Binary64 value in a Binary32 program"});
  cases.push_back({"macro index", with([](ProgramBuilder& b) { b.macro(8, MappingValue::binary32(0.5f)); }),
                   "macro index 8 outside 0..7"});
  cases.push_back({"list index", with([](ProgramBuilder& b) { b.assign(9, 0, 0, MappingValue::binary32(1)); }),
                   "macro index 9 outside 0..7"});
  // Targets are positions: the two nodes are 0 and 1, so 2 is the first one outside.
  cases.push_back({"target node", with([](ProgramBuilder& b) { b.assign(0, 2, 0, MappingValue::binary32(1)); }),
                   "macro 0 assignment targets node 2 of 2"});
  // Position 1 is the output, whose two parameters are columns 0 and 1.
  cases.push_back({"target column", with([](ProgramBuilder& b) { b.assign(0, 1, 2, MappingValue::binary32(1)); }),
                   "macro 0 assignment targets column 2 of node NodeId(2), which has 2 parameters"});
  // The entry for node 1 stands before the one for node 0; an assignment list is expected in
  // ascending order of node, then column.
  cases.push_back({"unsorted list", with([](ProgramBuilder& b) {
                     b.assignment_list({1, {{MappingValue::binary32(1), 1, 0}, {MappingValue::binary32(1), 0, 3}}});
                   }),
                   "macro 1 assignments are not sorted by node and column"});
  // The oscillator has 7 parameters, the program 3 signals.
  auto modulated = [](const std::vector<ModulationTarget>& targets, const std::vector<DenseTargetRun>& runs,
                      std::uint64_t signal = 0, bool native = false) {
    return [=](ProgramBuilder& b) {
      ModulationPlan plan;
      plan.targets = targets;
      plan.dense_runs = runs;
      plan.sources.push_back({ModulationTerm{MappingValue::binary32(1), MappingValue::binary32(0), signal}});
      plan.native_mapping = native;
      b.modulation(NodeId{1}, plan);
    };
  };
  cases.push_back(
      {"modulated parameter", with(modulated({{7, 0}}, {})), "node NodeId(1) target 0 modulates parameter 7 of 7"});
  // Three expressions from parameter 5 reach 5, 6 and 7; the third, target 2, falls just past the
  // last parameter, 6.
  cases.push_back(
      {"modulated run", with(modulated({}, {{{0, 0, 0}, 5}})), "node NodeId(1) target 2 modulates parameter 7 of 7"});
  // The run starts at parameter 0 and has two entries, so it reaches parameter 1, which the single
  // target already modulates.
  cases.push_back({"parameter modulated twice", with(modulated({{1, 0}}, {{{0, 0}, 0}})),
                   "node NodeId(1) modulates parameter 1 twice"});
  cases.push_back(
      {"modulation expression", with(modulated({{0, 1}}, {})), "node NodeId(1) target 0 names expression 1 of 1"});
  cases.push_back(
      {"modulation signal", with(modulated({{0, 0}}, {}, 3)), "node NodeId(1) expression 0 reads signal 3 of 3"});
  cases.push_back({"native modulation", with(modulated({{0, 0}}, {}, 0, true)),
                   "node NodeId(1) sums its modulation natively without binary64 controls"});
  // The plan itself is valid; it is the Binary64 parameter law added afterwards that a Binary32
  // program cannot carry.
  cases.push_back({"modulated binary64 controls", with([&](ProgramBuilder& b) {
                     modulated({{0, 0}}, {})(b);
                     NodeLaws laws;
                     laws.parameter_law = ParameterLaw::Binary64;
                     b.laws(NodeId{1}, laws);
                   }),
                   "node NodeId(1) modulates binary64 controls in a Binary32 program"});
  cases.push_back({"oscillator precision", with([](ProgramBuilder& b) {
                     NodeLaws laws;
                     laws.oscillator_precision = 4;
                     b.laws(NodeId{1}, laws);
                   }),
                   "node NodeId(1) has oscillator precision 4 outside 0..3"});
  // Starts from default laws and changes one of them, so that the message can be traced to that
  // law.
  auto set_laws = [](std::uint32_t id, auto change) {
    return [id, change](ProgramBuilder& b) {
      NodeLaws laws;
      change(laws);
      b.laws(NodeId{id}, laws);
    };
  };
  cases.push_back({"signal law", with(set_laws(1, [](NodeLaws& l) { l.signal_law = ControlPrecision::Binary64; })),
                   "node NodeId(1) has the Binary64 signal law in a Binary32 program"});
  cases.push_back({"source law", with(set_laws(1, [](NodeLaws& l) { l.source_law = SourceLaw::Reconstructed20; })),
                   "node NodeId(1) kind Oscillator { waveform: Saw } does not allow its source law"});
  cases.push_back({"filter precision", with(set_laws(1, [](NodeLaws& l) { l.filter_precision = 1; })),
                   "node NodeId(1) kind Oscillator { waveform: Saw } does not allow its filter precision"});
  // Unlike the oscillator above, the ladder filter does allow this filter precision, so the
  // refusal comes from the missing binary64 controls.
  cases.push_back({"binary64-only law", with([&](ProgramBuilder& b) {
                     b.node(3, K::LadderFilter{});
                     set_laws(3, [](NodeLaws& l) { l.filter_precision = 1; })(b);
                   }),
                   "node NodeId(3) has a binary64-only filter precision without binary64 controls in a Binary64 "
                   "program"});
  // Built apart from the shared base, which is Binary32. The explicit default NodeLaws replaces
  // the laws the builder would use by itself; the Binary64 filter program in the first test builds
  // without such a call.
  cases.push_back({"binary64 values without the law",
                   [] {
                     ProgramBuilder b(ControlPrecision::Binary64);
                     b.signals(1).node(1, K::Constant{}).outputs(NodeId{1}, 0, 1).laws(NodeId{1}, NodeLaws{});
                     return b;
                   }(),
                   "node NodeId(1) holds Binary64 values without the Binary64 parameter law"});
  cases.push_back({"kernel inputs", with([](ProgramBuilder& b) { b.inputs(NodeId{2}, {InputSlot{}}); }),
                   "node NodeId(2) has 1 inputs, its kernel reads 2"});
  cases.push_back({"kernel taps", with([](ProgramBuilder& b) { b.outputs(NodeId{2}, 1, 1); }),
                   "node NodeId(2) has 1 taps, its kernel writes 2"});
  cases.push_back({"order out of range", with([](ProgramBuilder& b) {
                     b.evaluation_order({0, 1, 2});
                   }),
                   "evaluation order names node 2 of 2"});
  // Position 0 is the node with id 1, which is why the message names NodeId(1).
  cases.push_back({"order repeats", with([](ProgramBuilder& b) {
                     b.evaluation_order({0, 0, 1});
                   }),
                   "evaluation order names node NodeId(1) twice"});
  cases.push_back({"order incomplete", with([](ProgramBuilder& b) { b.evaluation_order({1}); }),
                   "evaluation order leaves out node NodeId(1)"});
  // Position 1, the output, comes first although it reads the oscillator's signal.
  cases.push_back({"consumer first", with([](ProgramBuilder& b) {
                     b.evaluation_order({1, 0});
                   }),
                   "node NodeId(2) reads node NodeId(1), which is not evaluated before it: cycles pass only through "
                   "unit delays"});
  // Feeds the output's first tap, signal 1, back into the oscillator. No order can satisfy both
  // nodes, and neither is a unit delay.
  cases.push_back({"cycle without a unit delay", with([](ProgramBuilder& b) {
                     std::vector<InputSlot> inputs(4);
                     inputs[0].connections.push_back({MappingValue::binary32(1.0f), MappingValue::binary32(0.0f), 1});
                     b.inputs(NodeId{1}, inputs);
                   }),
                   "node NodeId(1) reads node NodeId(2), which is not evaluated before it: cycles pass only through "
                   "unit delays"});
  // Adds a valid unit delay at position 2, writing a fourth signal, so the next two cases break
  // only how it is listed.
  auto with_unit_delay = [&](auto change) {
    return with([change](ProgramBuilder& b) {
      b.signals(4).node(3, K::UnitDelay{}).outputs(NodeId{3}, 3, 1);
      change(b);
    });
  };
  cases.push_back({"unit delay evaluated", with_unit_delay([](ProgramBuilder& b) {
                     b.evaluation_order({0, 1, 2});
                   }),
                   "evaluation order holds unit delay NodeId(3)"});
  cases.push_back({"unit delay unlisted", with_unit_delay([](ProgramBuilder& b) { b.unit_delays({}); }),
                   "unit-delay list leaves out node NodeId(3)"});
  cases.push_back({"unit-delay list", with([](ProgramBuilder& b) { b.unit_delays({0}); }),
                   "unit-delay list names node NodeId(1), which is not a unit delay"});
  // The oscillator's four inputs count although none of them is connected.
  cases.push_back({"input scratch", with([](ProgramBuilder& b) { b.input_scratch(3); }),
                   "input scratch of 3 is shorter than the 4 inputs of node NodeId(1)"});
  // The start at 6 is still inside the 8 of the plan, but a ring of 4 from there would end at 10.
  cases.push_back(
      {"history base", with([](ProgramBuilder& b) {
         b.timing({8, 4});
         std::vector<InputSlot> inputs(4);
         inputs[0].connections.push_back({MappingValue::binary32(1.0f), MappingValue::binary32(0.0f), 0, 1, 6});
         b.inputs(NodeId{1}, inputs);
       }),
       "node NodeId(1) input 0 reads history at 6 beyond the timing plan"});
  // The third timing value is where the gate history starts; 6 plus the ring of 4 again passes 8.
  cases.push_back({"gate history", with([](ProgramBuilder& b) {
                     b.timing({8, 4, 6});
                   }),
                   "timing gate history at 6 lies beyond the timing plan"});
  cases.push_back({"shared kernel layout", with([](ProgramBuilder& b) {
                     b.output_layout({true, 0});
                   }),
                   "output layout plans the shared kernel, but no node has a reconstructed or moment source law"});
  cases.push_back({"signal index", with([](ProgramBuilder& b) {
                     b.inputs(
                         NodeId{1},
                         {InputSlot{{InputConnection{MappingValue::binary32(1.0f), MappingValue::binary32(0.0f), 3}}}});
                   }),
                   "node NodeId(1) input 0 reads signal 3 of 3"});
  // An input may default only to an earlier one. The output's second input, which defaults to its
  // first, is the allowed form.
  cases.push_back({"default input order", with([](ProgramBuilder& b) {
                     b.inputs(NodeId{1}, {InputSlot{{}, InputDefault::OtherInput, 0}});
                   }),
                   "node NodeId(1) input 0 defaults to input 0, which does not precede it"});
  cases.push_back(
      {"delay without timing", with([](ProgramBuilder& b) {
         b.inputs(NodeId{1},
                  {InputSlot{{InputConnection{MappingValue::binary32(1.0f), MappingValue::binary32(0.0f), 0, 4}}}});
       }),
       "node NodeId(1) input 0 is delayed in a program without a timing plan"});
  // The timing plan is present this time but gives no gate history, so there is nothing to read a
  // delayed gate from.
  cases.push_back({"gate delay without a gate history", with([](ProgramBuilder& b) {
                     b.timing({8, 4});
                     b.inputs(NodeId{1}, {InputSlot{{}, InputDefault::Gate, 0, 2}});
                   }),
                   "node NodeId(1) input 0 delays its gate in a program that does not record the gate"});
  // Two taps from signal 2 would need signals 2 and 3, and the program ends at 2.
  cases.push_back({"outputs", with([](ProgramBuilder& b) { b.outputs(NodeId{2}, 2, 2); }),
                   "node NodeId(2) outputs 2..4 lie outside 3 signals"});
  cases.push_back(
      {"oversampling", with([](ProgramBuilder& b) { b.oversampling(3); }), "oversampling index 3 outside 0..2"});
  cases.push_back(
      {"delay mode", with([](ProgramBuilder& b) { b.output_delay(3, 0); }), "output delay mode 3 outside 0..2"});
  // One unit above the limit is 65536 + 1/32 = 65536.03125 frames, printed as 65536.03.
  cases.push_back({"latency", with([](ProgramBuilder& b) { b.output_delay(0, 65536u * 32u + 1u); }),
                   "invalid instrument latency: 65536.03"});
  // 48 would fit within 64, so the ring is refused for its length alone.
  cases.push_back({"ring length", with([](ProgramBuilder& b) {
                     b.timing({64, 48});
                   }),
                   "timing ring length 48 is not a power of two"});
  cases.push_back({"wavetables", with([](ProgramBuilder& b) { b.wavetables(std::vector<std::size_t>(17, 1)); }),
                   "program has 17 wavetables, at most 16"});
  cases.push_back({"reference", with([](ProgramBuilder& b) { b.tuning(equal_temperament(), 0.0); }),
                   "reference frequency 0 outside 1e-6..1e6 Hz"});
  cases.push_back({"tuning", with([](ProgramBuilder& b) {
                     auto table = equal_temperament();
                     table[5] = INFINITY;
                     b.tuning(table, 440.0);
                   }),
                   "tuning of key 5 is not finite"});
  cases.push_back({"mono settings", with([](ProgramBuilder& b) {
                     b.mono({kGlideLawLinear, -5.0f, 1.0f});
                   }),
                   "initial performance settings are not valid"});
  // Ids 3 to 129 add 127 nodes to the two already there, one above the limit.
  cases.push_back({"too many nodes", with([](ProgramBuilder& b) {
                     for (std::uint32_t id = 3; id < 130; ++id) b.node(id, K::Constant{});
                   }),
                   "program has 129 nodes, at most 128"});
  for (const Case& c : cases) {
    auto built = c.builder.build_program();
    // Has to end the test on failure, since a program that did build holds no error for the next
    // line to read.
    ASSERT_FALSE(built) << c.what;
    // The whole text is compared, so a case refused by some other check than the one it aims at
    // fails here.
    EXPECT_EQ(built.error(), c.message) << c.what;
  }
  // At the limits.
  ProgramBuilder full = oscillator_to_output();
  // One signal for each of the 126 constants plus the three already there gives 129. Each constant
  // writes the signal numbered like its id, 3 to 128, so no two nodes share one.
  full.signals(129);
  for (std::uint32_t id = 3; id < 129; ++id) full.node(id, K::Constant{}).outputs(NodeId{id}, id, 1);
  // Sixteen wavetables and macro 7 are the last values allowed; with 128 nodes, several limits are
  // met at once and the program still has to build.
  full.wavetables(std::vector<std::size_t>(16, 1)).macro(7, MappingValue::binary32(1.0f));
  EXPECT_TRUE(full.build_program());
}

}  // namespace
}  // namespace tambrelo
