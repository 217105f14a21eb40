// The effect graph: evaluation and sanitising, parameters, reset, layouts,
// the hand-over of running state, the builder's refusals, and that nothing on
// the audio side allocates or frees.

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "support/effect_graph_fixture.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/effects/delay_kernel.hpp"

namespace tambrelo::test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every kind in one chain: input, EQ, delay, reverb, width, compressor, mix
// compressor, drive, chorus, phaser, gain, gain-balance.
EffectGraphDescription every_kind() {
  // Node ids differ from vector indices here: the delay has id 7 but index 2. Tests that use
  // nodes[i] mean the index, while set_parameter takes the id.
  EffectGraphDescription d;
  d.nodes.push_back(input_node(1));
  d.nodes.push_back(node(EffectKind::EqBand, 2, slots({900.0, 4.0, 1.0}, 5.0), 0));
  d.nodes.push_back(
      node(EffectKind::Delay, 7, slots({120.0, 0.5, 0.4, 5000.0, 50.0, 1.0}, 5.0), 0, delay_size_value(500.0f)));
  d.nodes.push_back(node(EffectKind::PlateReverb, 3, slots({0.8, 0.3, 0.4, 10.0}, 5.0)));
  d.nodes.push_back(node(EffectKind::StereoWidth, 4, slots({1.3}, 5.0)));
  d.nodes.push_back(node(EffectKind::Compressor, 5, slots({1.0, -24.0, 3.0, 5.0, 100.0, 6.0, 3.0, 0.9, 50.0}, 5.0)));
  d.nodes.push_back(node(EffectKind::MixCompressor, 6, slots({-30.0, 4.0, 5.0, 80.0, 6.0, 2.0, 0.5}, 5.0)));
  d.nodes.push_back(node(EffectKind::Drive, 8, slots({6.0, 0.8}, 5.0), 1));
  d.nodes.push_back(node(EffectKind::Chorus, 9, slots({2.0, 0.8, 0.5, 0.7, 0.35, 14.0, 6.0}, 5.0)));
  d.nodes.push_back(node(EffectKind::Phaser, 10, slots({0.5, 1.0, 0.2, 0.5}, 5.0), 0, 6));
  d.nodes.push_back(node(EffectKind::Gain, 11, slots({0.9}, 5.0)));
  d.nodes.push_back(node(EffectKind::GainBalance, 12, slots({1.0, 0.1}, 5.0)));
  // Each node after the input hears its predecessor at weight 1, and the order follows the vector,
  // so a source is evaluated before the node that reads it.
  for (std::size_t g = 0; g < d.nodes.size(); ++g) {
    d.order.push_back(g);
    if (g > 0) d.nodes[g].inputs = {{g - 1, 1.0}};
  }
  d.output = d.nodes.size() - 1;
  d.family = 4;
  d.layout_identity = 9;
  return d;
}

TEST(EffectGraph, AnInputOnlyGraphReturnsItsSanitisedInput) {
  EffectGraphDescription d;
  d.nodes = {input_node()};
  d.order = {0};
  auto built = build(d);
  // Finite values are clamped to plus or minus 1e6, whereas NaN and the infinities become 0
  // instead of the limit. 999999 lies just inside and passes unchanged.
  struct Case {
    float in_left, in_right, want_left, want_right;
  } cases[] = {
      {0.25f, -0.5f, 0.25f, -0.5f},
      {2e6f, -3e6f, 1e6f, -1e6f},
      {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.0f, 0.0f},
      {-std::numeric_limits<float>::infinity(), 999999.0f, 0.0f, 999999.0f},
  };
  for (const Case& c : cases) {
    const StereoFrame out = built.graph.process_frame(c.in_left, c.in_right);
    EXPECT_EQ(out.left, c.want_left);
    EXPECT_EQ(out.right, c.want_right);
  }
}

TEST(EffectGraph, NodeInputsAreWeightedSumsAndANodeWithoutInputsHearsSilence) {
  EffectGraphDescription d;
  // Node 1 is the output and has no inputs, so process_frame itself must return silence although
  // the input node carries a signal.
  d.nodes = {input_node(), node(EffectKind::Gain, 2, slots({2.0})), node(EffectKind::Gain, 3, slots({1.0})),
             node(EffectKind::Delay, 4, slots({1.0, 0.9, 1.0, 4500.0, 0.0, 0.0}), 0, delay_size_value(10.0f))};
  d.nodes[1].inputs = {};
  // The same source is listed twice on purpose: both weights count, 0.5 - 2.0 = -1.5, so 0.8
  // becomes -1.2 and -0.4 becomes 0.6.
  d.nodes[2].inputs = {{0, 0.5}, {0, -2.0}};
  d.nodes[3].inputs = {};
  d.order = {0, 1, 2, 3};
  d.output = 1;
  auto built = build(d);
  // The delay is set to 1 ms, 48 frames at 48 kHz, so 200 frames go round its feedback path about
  // four times. A stray value in the line would show up within the loop.
  for (int n = 0; n < 200; ++n) {
    const StereoFrame out = built.graph.process_frame(0.8f, -0.4f);
    ASSERT_EQ(out, StereoFrame{});
    ASSERT_EQ(built.graph.outputs()[3], StereoFrame{});
    ASSERT_EQ(built.graph.outputs()[2], (StereoFrame{0.8f * -1.5f, -0.4f * -1.5f}));
  }
}

TEST(EffectGraph, NodeInputsAndOutputsAreSanitised) {
  // A gain of 10 beyond the signal limit, then sums that overflow or are not
  // finite.
  EffectGraphDescription d;
  d.nodes = {input_node(), node(EffectKind::Gain, 2, slots({10.0})), node(EffectKind::Gain, 3, slots({1.0})),
             node(EffectKind::Gain, 4, slots({1.0}))};
  // Node 1 yields 1e6 and -2.5. Two weights of 1e300 make these 2e306 and -5e300, still finite in
  // double but far beyond float, so the sums must be clamped and not zeroed.
  d.nodes[2].inputs = {{1, 1e300}, {1, 1e300}};
  // An infinite weight is accepted by the builder; the infinite sum it produces is then turned
  // into 0 when the node is evaluated.
  d.nodes[3].inputs = {{1, kInf}};
  d.order = {0, 1, 2, 3};
  d.output = 1;
  auto built = build(d);
  // The input 5e5 is below the limit, so the clamp to 1e6 seen at the output comes from the gain
  // node: 5e5 x 10 = 5e6.
  const StereoFrame out = built.graph.process_frame(5e5f, -0.25f);
  EXPECT_EQ(out, (StereoFrame{1e6f, -2.5f}));
  EXPECT_EQ(built.graph.outputs()[2], (StereoFrame{1e6f, -1e6f}));
  EXPECT_EQ(built.graph.outputs()[3], (StereoFrame{0.0f, 0.0f}));
}

TEST(EffectGraph, SetAndCheckParameterAnswerAlikeAndOnlySettingChangesTheTarget) {
  // The parameter ids 0 and 3 sit at positions 0 and 1, which shows that lookup goes by id and not
  // by position.
  EffectGraphDescription d = one_node(node(EffectKind::Gain, 5, {slot(0, 1.0), slot(3, 0.0)}));
  d.nodes[1].parameters[0].minimum = 0.0;
  d.nodes[1].parameters[0].maximum = 4.0;
  d.nodes[1].parameters[1].minimum = -10.0;
  d.nodes[1].parameters[1].maximum = 10.0;
  d.nodes[1].parameters[1].integer = true;
  // Finite values are clamped to the range and accepted, while infinities are refused even though
  // a range exists. The integer parameter rounds halves away from zero: 2.5 gives 3 and -2.5 gives
  // -3. Node 6 and parameter 9 do not exist.
  struct Case {
    std::uint32_t node;
    std::uint8_t parameter;
    double value;
    bool accepted;
    double target;  // of the addressed parameter after setting
  } cases[] = {
      {5, 0, 1.5, true, 1.5},   {5, 0, 9.0, true, 4.0},    {5, 0, -1.0, true, 0.0}, {5, 0, kNaN, false, 1.0},
      {5, 0, kInf, false, 1.0}, {5, 0, -kInf, false, 1.0}, {5, 3, 2.5, true, 3.0},  {5, 3, -2.5, true, -3.0},
      {5, 3, 2.4, true, 2.0},   {5, 3, 99.0, true, 10.0},  {6, 0, 1.0, false, 1.0}, {5, 9, 1.0, false, 1.0},
  };
  for (const Case& c : cases) {
    // A new graph for each case keeps the starting targets at 1.0 and 0.0, so one accepted value
    // cannot hide the failure of the next.
    auto built = build(d);
    EffectGraph& g = built.graph;
    auto target = [&](std::uint8_t id) { return g.nodes()[1].parameters[id == 0 ? 0 : 1].value.target(); };
    const double before = target(c.parameter);
    // The check runs before the setting, so that the comparison after it can prove that checking
    // alone leaves the target as it was.
    EXPECT_EQ(g.check_parameter(c.node, c.parameter, c.value), c.accepted)
        << c.node << "/" << int{c.parameter} << " " << c.value;
    EXPECT_EQ(target(c.parameter), before);
    EXPECT_EQ(g.set_parameter(c.node, c.parameter, c.value), c.accepted)
        << c.node << "/" << int{c.parameter} << " " << c.value;
    // Parameter 9 has no target to compare, and the lambda would answer with that of parameter 3.
    // For the unknown node 6 the target must stay at its earlier value.
    if (c.parameter == 0 || c.parameter == 3) {
      EXPECT_EQ(target(c.parameter), c.node == 5 ? c.target : before);
    }
    // Current values are left to the smoothing.
    EXPECT_EQ(g.nodes()[1].parameters[0].value.current(), 1.0);
  }
}

TEST(EffectGraph, ParametersApproachTheirTargetByTheCoefficientPerFrame) {
  for (const double smoothing_ms : {10.0, 0.0}) {
    auto built = build(one_node(node(EffectKind::Gain, 5, {slot(0, 1.0, smoothing_ms)})));
    EffectGraph& g = built.graph;
    // At 10 ms and 48 kHz c is about 0.00208, so the first frame moves the gain from 1 to about
    // 1.0042. At 0 ms c is exactly 1 and the gain jumps.
    const double c = Smoother::coefficient_for(smoothing_ms, kRate);
    ASSERT_TRUE(g.set_parameter(5, 0, 3.0));
    double want = 1.0;
    for (int n = 0; n < 5; ++n) {
      const StereoFrame out = g.process_frame(0.5f, 0.25f);
      // The comparison below is exact, so this must round as the smoother does. The step comes
      // before the output is checked because a frame is already scaled by its own new value.
      want = c == 1.0 ? 3.0 : want + c * (3.0 - want);
      EXPECT_EQ(g.nodes()[1].parameters[0].value.current(), want) << smoothing_ms << " " << n;
      EXPECT_EQ(out.left, static_cast<float>(0.5 * want));
    }
    if (smoothing_ms == 0.0) {
      EXPECT_EQ(want, 3.0);
    }
  }
}

TEST(EffectGraph, UnequalChannelsAreRefusedUntouched) {
  auto built = build(every_kind());
  std::vector<float> left = noise(64, 0.5f, 1), right = noise(63, 0.5f, 2);
  // The copies are needed because process_block works in place; without them a partial run before
  // the refusal would go unnoticed.
  const auto left_before = left, right_before = right;
  const auto result = built.graph.process_block(left, right);
  // The assertion ends the test if the call succeeded, since error() may be read only from a
  // failed result.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (EffectError{EffectErrorKind::UnequalChannels, 0}));
  EXPECT_EQ(left, left_before);
  EXPECT_EQ(right, right_before);
  // Silent outputs show that not even the 63 frames common to both channels were evaluated.
  for (const StereoFrame& f : built.graph.outputs()) EXPECT_EQ(f, StereoFrame{});
}

TEST(EffectGraph, ResetSilencesEveryNodeAndKeepsParameterTargets) {
  auto built = build(every_kind());
  EffectGraph& g = built.graph;
  // Half a second of loud noise fills the delay lines, the reverb and the envelopes, so that there
  // is running state for the reset to clear.
  run(g, {noise(24000, 0.9f, 3), noise(24000, 0.9f, 4)});
  // The targets change after the run, so the current values have not caught up yet. A reset that
  // put the targets back to the values at build time would be caught.
  ASSERT_TRUE(g.set_parameter(7, 1, 0.8));
  ASSERT_TRUE(g.set_parameter(5, 6, 9.0));
  std::vector<double> targets;
  for (const EffectNode& n : g.nodes())
    for (const EffectParameter& p : n.parameters) targets.push_back(p.value.target());
  g.reset();
  for (const StereoFrame& f : g.outputs()) EXPECT_EQ(f, StereoFrame{});
  // Outputs that are zero directly after the reset prove little, because a sample left deep in a
  // delay line surfaces only many frames later. Hence silence is fed in and each node is checked
  // frame by frame.
  for (int n = 0; n < 4000; ++n) {
    g.process_frame(0.0f, 0.0f);
    for (std::size_t i = 0; i < g.outputs().size(); ++i)
      ASSERT_EQ(g.outputs()[i], StereoFrame{}) << "node " << i << " frame " << n;
  }
  std::size_t i = 0;
  // The nodes and parameters are visited in the same order as when the targets were recorded,
  // which is what lets a plain counter pair them.
  for (const EffectNode& n : g.nodes())
    for (const EffectParameter& p : n.parameters) EXPECT_EQ(p.value.target(), targets[i++]);
}

TEST(EffectGraph, ALayoutMatchesOnlyWhenEveryComparedFieldIsEqual) {
  const EffectGraphDescription d = every_kind();
  auto built = build(d);
  const EffectGraphLayout base = effect_graph_layout(d);
  // The unedited layout has to match first, otherwise the refusals expected below would prove
  // nothing.
  ASSERT_TRUE(built.graph.matches_layout(base));
  // The edits use vector indices: 1 is the EQ, 2 the delay, 3 the reverb, 7 the drive, 9 the
  // phaser and 10 the gain. The last two cases still match, because a shape on a gain or a size on
  // a reverb is not compared.
  struct Case {
    const char* change;
    std::function<void(EffectGraphLayout&)> edit;
    bool matches;
  } cases[] = {
      {"layout identity", [](auto& l) { l.layout_identity += 1; }, false},
      {"one node more", [](auto& l) { l.nodes.push_back(l.nodes.back()); }, false},
      {"one node fewer", [](auto& l) { l.nodes.pop_back(); }, false},
      {"output node id", [](auto& l) { l.output_node_id = 11; }, false},
      {"kind byte", [](auto& l) { l.nodes[4].kind_byte = 2; }, false},
      {"EQ shape", [](auto& l) { l.nodes[1].shape_byte = 1; }, false},
      {"drive curve", [](auto& l) { l.nodes[7].shape_byte = 2; }, false},
      {"delay size", [](auto& l) { l.nodes[2].size_value = delay_size_value(501.0f); }, false},
      {"phaser stages", [](auto& l) { l.nodes[9].size_value = 5; }, false},
      {"node id", [](auto& l) { l.nodes[3].node_id = 99; }, false},
      {"input count",
       [](auto& l) {
         l.nodes[3].inputs.push_back({1.0, 1});
       },
       false},
      {"input source", [](auto& l) { l.nodes[3].inputs[0].source_node_id = 1; }, false},
      {"input weight bits", [](auto& l) { l.nodes[3].inputs[0].weight = std::nextafter(1.0, 2.0); }, false},
      {"shape of a gain", [](auto& l) { l.nodes[10].shape_byte = 3; }, true},
      {"size of a reverb", [](auto& l) { l.nodes[3].size_value = 12; }, true},
  };
  for (const Case& c : cases) {
    // Each edit works on its own copy, so exactly one field differs from the graph.
    EffectGraphLayout layout = base;
    c.edit(layout);
    EXPECT_EQ(built.graph.matches_layout(layout), c.matches) << c.change;
  }
}

// Input, delay node 7 (100 ms, feedback 0.5), output.
EffectGraphDescription echo_graph(double mix) {
  auto d = one_node(
      node(EffectKind::Delay, 7, slots({100.0, 0.5, mix, 20000.0, 80.0, 0.0}, 10.0), 0, delay_size_value(1000.0f)));
  // The family takes part in the hand-over check, so graphs from this helper agree in it unless a
  // test changes it.
  d.family = 2;
  return d;
}

TEST(EffectGraph, AHandOverKeepsTheEchoesRunningAndGlidesToTheNewValues) {
  auto old = build(echo_graph(0.3));
  run(old.graph, impulse(1000));
  auto next = build(echo_graph(0.6));
  // A gain in front that the old graph did not have is no obstacle.
  auto with_gain = echo_graph(0.6);
  with_gain.nodes.push_back(node(EffectKind::Gain, 9, slots({1.0})));
  // The gain has index 2 but must run before the delay at index 1, which now reads from it. The
  // order 0, 2, 1 provides for that; the vector order would be refused.
  with_gain.order = {0, 2, 1};
  with_gain.nodes[1].inputs = {{2, 1.0}};
  with_gain.nodes[2].inputs = {{0, 1.0}};
  auto extended = build(with_gain);
  for (BuiltEffectGraph* target : {&next, &extended}) {
    // Taking the state empties its source, so each target needs a source of its own that has just
    // played the impulse.
    auto reference = build(echo_graph(0.3));
    run(reference.graph, impulse(1000));
    ASSERT_TRUE(EffectGraph::is_compatible(target->graph, reference.graph));
    ASSERT_TRUE(EffectGraph::take_state_from(target->graph, reference.graph));
    // The node is looked up by its id, since the hand-over pairs nodes by id and not by place.
    // Position 2 holds the mix.
    const EffectParameter& mix = target->graph.find_node(7)->parameters[2];
    // The current value comes from the old graph and the target stays that of the new one, so the
    // mix glides from 0.3 to 0.6 without a jump.
    EXPECT_EQ(mix.value.current(), 0.3);
    EXPECT_EQ(mix.value.target(), 0.6);
    const StereoSignal silence{std::vector<float>(4000, 0.0f), std::vector<float>(4000, 0.0f)};
    const StereoSignal moved = run(target->graph, silence);
    const StereoSignal left_behind = run(reference.graph, silence);
    // The first echo of the impulse, 4800 frames after it.
    EXPECT_GT(moved.left[3800], 0.3f);
    // The impulse began the 1000-frame run, so its echo falls on 4800 - 1000 = 3800 here. Exact
    // silence one frame earlier shows that the hand-over did not shift the delay line.
    EXPECT_EQ(moved.left[3799], 0.0f);
    // The state was moved and not copied: the source has lost its echo and must play pure silence.
    for (float v : left_behind.left) ASSERT_EQ(v, 0.0f);
  }
}

TEST(EffectGraph, AnyDifferingDeclarationMakesTheWholeHandOverIncompatible) {
  // One differing field in one parameter is enough to refuse the whole hand-over; there is no
  // partial transfer of the parameters that still agree.
  struct Case {
    const char* change;
    std::function<void(EffectGraphDescription&)> edit;
  } cases[] = {
      {"family", [](auto& d) { d.family = 3; }},
      {"name", [](auto& d) { d.nodes[1].parameters[2].name = "wet"; }},
      {"second text", [](auto& d) { d.nodes[1].parameters[2].second_text = "%"; }},
      {"value A", [](auto& d) { d.nodes[1].parameters[2].declaration_a = 1.0; }},
      {"value B", [](auto& d) { d.nodes[1].parameters[2].declaration_b = 1.0; }},
      {"value C", [](auto& d) { d.nodes[1].parameters[2].declaration_c = 1.0; }},
      {"minimum", [](auto& d) { d.nodes[1].parameters[2].minimum = 0.0; }},
      {"maximum", [](auto& d) { d.nodes[1].parameters[2].maximum = 1.0; }},
      {"integer flag", [](auto& d) { d.nodes[1].parameters[5].integer = true; }},
      {"parameter id", [](auto& d) { d.nodes[1].parameters[5].id = 40; }},
      {"one parameter fewer", [](auto& d) { d.nodes[1].parameters.pop_back(); }},
  };
  for (const Case& c : cases) {
    // The old graph is built and excited anew for each case, because the tail check below runs it
    // past its echo.
    auto old = build(echo_graph(0.3));
    run(old.graph, impulse(1000));
    auto d = echo_graph(0.3);
    c.edit(d);
    auto next = build(d);
    // Both calls must refuse: the first only asks, the second would change the graphs if it did
    // not make the same check itself.
    EXPECT_FALSE(EffectGraph::is_compatible(next.graph, old.graph)) << c.change;
    EXPECT_FALSE(EffectGraph::take_state_from(next.graph, old.graph)) << c.change;
    // Nothing moved: the old graph still rings.
    const StereoSignal tail = run(old.graph, {std::vector<float>(4000, 0.0f), std::vector<float>(4000, 0.0f)});
    EXPECT_GT(tail.left[3800], 0.1f) << c.change;
  }
  // State built for another rate is not interchangeable either.
  auto old = build(echo_graph(0.3));
  // A delay line counts in frames: 100 ms are 4800 frames at 48 kHz but 4410 at 44.1 kHz, so the
  // stored echoes would return at the wrong time.
  auto other_rate = build(echo_graph(0.3), 44100.0);
  EXPECT_FALSE(EffectGraph::is_compatible(other_rate.graph, old.graph));
  // A node of another kind under the same id is no counterpart.
  auto d = echo_graph(0.3);
  d.nodes[1] = node(EffectKind::Gain, 7, slots({1.0}));
  auto gain = build(d);
  // Compatible here means that nothing conflicts. The gain under id 7 has no counterpart in the
  // old graph, so there is no pair whose declarations could differ.
  EXPECT_TRUE(EffectGraph::is_compatible(gain.graph, old.graph));
}

TEST(EffectGraphBuilder, RefusesEachBrokenInvariant) {
  // For an invalid graph the second field of the error carries the number of the broken check, so
  // the comparison below also proves which rule refused it.
  auto check = [](GraphCheck c) { return EffectError{EffectErrorKind::Invalid, static_cast<std::uint32_t>(c)}; };
  const EffectError too_large{EffectErrorKind::TooLarge, 0};
  // The edits start from a valid graph with the input at index 0 and a gain at index 1, so index 2
  // is the first one out of range. A malformed size gives SizeValue, while a well-formed but
  // excessive one gives TooLarge.
  struct Case {
    const char* broken;
    std::function<void(EffectGraphDescription&)> edit;
    EffectError error;
  } cases[] = {
      {"no nodes",
       [](auto& d) {
         d.nodes.clear();
         d.order.clear();
       },
       check(GraphCheck::NoNodes)},
      {"output index", [](auto& d) { d.output = 2; }, check(GraphCheck::OutputIndex)},
      {"order index", [](auto& d) { d.order.push_back(5); }, check(GraphCheck::OrderIndex)},
      {"order repeated",
       [](auto& d) {
         d.order = {0, 1, 0};
       },
       check(GraphCheck::OrderRepeated)},
      {"input source",
       [](auto& d) {
         d.nodes[1].inputs = {{2, 1.0}};
       },
       check(GraphCheck::InputSource)},
      {"input later in the order",
       [](auto& d) {
         d.order = {1, 0};
       },
       check(GraphCheck::InputOrder)},
      {"input from itself",
       [](auto& d) {
         d.nodes[1].inputs = {{1, 1.0}};
       },
       check(GraphCheck::InputOrder)},
      {"input never evaluated", [](auto& d) { d.order = {1}; }, check(GraphCheck::InputOrder)},
      {"node id repeated", [](auto& d) { d.nodes[1].node_id = d.nodes[0].node_id; }, check(GraphCheck::NodeIdRepeated)},
      {"unknown kind", [](auto& d) { d.nodes[1].kind = 12; }, check(GraphCheck::UnknownKind)},
      {"EQ shape 5",
       [](auto& d) {
         d.nodes[1] = node(EffectKind::EqBand, 2, slots({1, 2, 3}), 5);
       },
       check(GraphCheck::ShapeByte)},
      {"drive curve 4",
       [](auto& d) {
         d.nodes[1] = node(EffectKind::Drive, 2, slots({0, 1}), 4);
       },
       check(GraphCheck::ShapeByte)},
      {"shape on a gain", [](auto& d) { d.nodes[1] = node(EffectKind::Gain, 2, slots({1}), 1); },
       check(GraphCheck::ShapeByte)},
      {"size on a chorus", [](auto& d) { d.nodes[1] = node(EffectKind::Chorus, 2, {}, 0, 3); },
       check(GraphCheck::SizeValue)},
      {"delay size NaN", [](auto& d) { d.nodes[1] = node(EffectKind::Delay, 2, {}, 0, delay_size_value(NAN)); },
       check(GraphCheck::SizeValue)},
      {"delay size negative", [](auto& d) { d.nodes[1] = node(EffectKind::Delay, 2, {}, 0, delay_size_value(-1.0f)); },
       check(GraphCheck::SizeValue)},
      {"delay too long", [](auto& d) { d.nodes[1] = node(EffectKind::Delay, 2, {}, 0, delay_size_value(1e6f)); },
       too_large},
      {"phaser stages", [](auto& d) { d.nodes[1] = node(EffectKind::Phaser, 2, {}, 0, 65); }, too_large},
      {"ten parameters",
       [](auto& d) {
         d.nodes[1] = node(EffectKind::Chorus, 2, slots({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
       },
       check(GraphCheck::TooManyParameters)},
      {"gain without slots", [](auto& d) { d.nodes[1] = node(EffectKind::Gain, 2, {}); },
       check(GraphCheck::TooFewParameters)},
      {"balance with one slot", [](auto& d) { d.nodes[1] = node(EffectKind::GainBalance, 2, slots({1})); },
       check(GraphCheck::TooFewParameters)},
      {"peaking with two slots",
       [](auto& d) {
         // How many slots an EQ band needs depends on its shape: two are too few for the peaking
         // shape 0, and one is too few for the low-pass shape 3.
         d.nodes[1] = node(EffectKind::EqBand, 2, slots({1, 2}), 0);
       },
       check(GraphCheck::TooFewParameters)},
      {"low-pass with one slot", [](auto& d) { d.nodes[1] = node(EffectKind::EqBand, 2, slots({1}), 3); },
       check(GraphCheck::TooFewParameters)},
      {"minimum above maximum", [](auto& d) { d.nodes[1].parameters[0].minimum = 2e9; },
       check(GraphCheck::ParameterRange)},
      {"NaN maximum", [](auto& d) { d.nodes[1].parameters[0].maximum = NAN; }, check(GraphCheck::ParameterRange)},
      {"parameter id repeated", [](auto& d) { d.nodes[1].parameters.push_back(slot(0, 1.0)); },
       check(GraphCheck::ParameterIdRepeated)},
  };
  for (const Case& c : cases) {
    // Each case edits a fresh graph that is valid by itself, so the refusal can be put down to
    // that edit.
    auto d = one_node(node(EffectKind::Gain, 2, slots({1.0})));
    c.edit(d);
    const auto built = build_effect_graph(d, kRate);
    ASSERT_FALSE(built.has_value()) << c.broken;
    EXPECT_EQ(built.error(), c.error) << c.broken << ": " << debug(built.error());
  }
  // Rates outside 8 .. 384 kHz.
  for (const double rate : {0.0, 7999.0, 384001.0, kNaN, kInf}) {
    // 7999 and 384001 lie just outside the limits. NaN is in the list because it compares false
    // with both bounds, so a plain test for too low or too high would let it through.
    const auto built = build_effect_graph(one_node(node(EffectKind::Gain, 2, slots({1.0}))), rate);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().kind, EffectErrorKind::InvalidSampleRate) << rate;
  }
  // The smallest lines still build: a delay of 0 ms holds 3 frames.
  auto zero = build(one_node(node(EffectKind::Delay, 2, {}, 0, delay_size_value(0.0f))));
  // Even a length of zero needs a few frames in the line. The node also builds without parameters,
  // which a gain does not.
  EXPECT_EQ(kernel_of<DelayKernel>(zero.graph).left.size(), 3u);
}

TEST(EffectGraphBuilder, ReservesTheKernelStatesFromAPoolAndGivesThemBack) {
  const EffectGraphDescription d = every_kind();
  // The pool offers 64 MiB and 64 blocks, enough for the whole chain. It is created outside the
  // inner scope because it must outlive the reservation taken from it.
  auto pool = ResourcePool::create({64u << 20, 64});
  {
    auto built = build_effect_graph(d, kRate, pool.get());
    ASSERT_TRUE(built.has_value());
    ASSERT_TRUE(built->reservation.has_value());
    std::uint64_t bytes = 0, blocks = 0;
    // The expected size is summed from the blocks the kernels really hold, so the reservation is
    // compared with actual use and not with a second estimate.
    for (const EffectNode& n : built->graph.nodes()) {
      if (n.kernel.block) {
        bytes += n.kernel.block.bytes();
        blocks += 1;
      }
    }
    // Nine of the twelve nodes own a block; the others need no storage and must not be counted.
    EXPECT_EQ(blocks, 9u);
    EXPECT_EQ(built->reservation->size(), (StorageSize{bytes, blocks}));
    EXPECT_EQ(pool->used(), (StorageSize{bytes, blocks}));
  }
  // The built graph has gone out of scope together with its reservation, so the pool must be back
  // at zero.
  EXPECT_EQ(pool->used(), StorageSize{});
  // The block count would suffice here, but 4096 bytes cannot hold even the 500 ms delay line.
  auto small = ResourcePool::create({4096, 64});
  const auto refused = build_effect_graph(d, kRate, small.get());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (EffectError{EffectErrorKind::Resource, 1}));
  // A refused build must not keep a part of its reservation.
  EXPECT_EQ(small->used(), StorageSize{});
}

TEST(EffectGraph, TheAudioSideNeitherAllocatesNorFrees) {
  // Graphs, layout and signals are prepared before the guard exists, because building them
  // allocates.
  auto a = build(every_kind());
  auto b = build(every_kind());
  const EffectGraphLayout layout = effect_graph_layout(every_kind());
  std::vector<float> left = noise(256, 0.9f, 5), right = noise(256, 0.9f, 6);
  RealtimeGuard guard;
  for (int block = 0; block < 40; ++block) {
    (void)a.graph.process_block(left, right);
    // The delay time changes with each block, from 80 to 119 ms, so that the smoothed change of a
    // running line is covered too.
    a.graph.set_parameter(7, 0, 80.0 + block);
    a.graph.set_parameter(9, 0, 3.0);
    (void)a.graph.check_parameter(3, 0, 0.5);
    (void)a.graph.matches_layout(layout);
    if (block == 20) a.graph.reset();
  }
  (void)EffectGraph::is_compatible(b.graph, a.graph);
  // The result is stored and checked later, so that no test macro runs while the guard is
  // counting.
  const bool moved = EffectGraph::take_state_from(b.graph, a.graph);
  (void)b.graph.process_block(left, right);
  // The guard is disarmed before the expectations, since the test framework may allocate on its
  // own account.
  guard.disarm();
  EXPECT_TRUE(moved);
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
}

}  // namespace
}  // namespace tambrelo::test
