/*
 * Checks how modulation is laid over a node's controls and taken off again. A plan names scattered
 * targets and runs of neighbouring ones, each tied to an expression over the signals, and the
 * overlay built from it holds a bound and a saved base per target. Applying it saves each control
 * as its base and writes the base plus the offset, held within the bound. The base write then puts
 * the saved values back, and must come before the controls are used as bases again. The later
 * tests cover copies between overlays, the checks that stop the program, and the agreement of the
 * vector kernels with the scalar one.
 */
#include "tambrelo/synth/modular/nodes/effective_overlay.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "tambrelo/synth/modular/input_gathering.hpp"
#include "tambrelo/synth/modular/storage/node_storage_plan.hpp"

namespace tambrelo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Both coefficients are made from binary32 values. The test that needs binary64 coefficients
// builds its term by hand.
ModulationTerm term(float scale, float offset, std::uint64_t signal) {
  return {MappingValue::binary32(scale), MappingValue::binary32(offset), signal};
}
ModulationExpression single(ModulationTerm t) { return {t}; }
ModulationExpression sum(std::vector<ModulationTerm> terms) { return {std::move(terms)}; }
// The signal's value, offset 0.
ModulationExpression signal(std::uint64_t index) { return single(term(1.0f, 0.0f, index)); }

// Parameter 0 is a frequency of 20..20000 Hz and 8 one without a maximum; the
// others are plain -10..10, except 7, which is 0..1.
std::vector<ParameterDescriptor> descriptors() {
  // Sixteen rows, one for each of the sixteen controls that Node holds.
  std::vector<ParameterDescriptor> d(16);
  const auto row = [](float minimum, float maximum, ParameterUnit unit) {
    ParameterDescriptor p;
    p.minimum = minimum;
    p.maximum = maximum;
    p.unit = unit;
    return p;
  };
  for (ParameterDescriptor& p : d) p = row(-10.0f, 10.0f, ParameterUnit::Plain);
  d[0] = row(20.0f, 20000.0f, ParameterUnit::Hertz);
  d[7] = row(0.0f, 1.0f, ParameterUnit::Plain);
  // A NaN maximum marks a parameter with no upper limit of its own, which leaves the one that
  // follows from the sample rate.
  d[8] = row(20.0f, NAN, ParameterUnit::Hertz);
  return d;
}

// Takes the topology from the same plan, so the two agree. Tests of a mismatch call
// EffectiveOverlay::build themselves.
std::unique_ptr<EffectiveOverlay> built(const ModulationPlan& plan, bool wide = false, float rate = 48000.0f,
                                        const CpuFeatures& features = capped_cpu_features()) {
  const std::vector<ParameterDescriptor> d = descriptors();
  return EffectiveOverlay::build(plan, d, rate, modulation_topology(plan, wide), features);
}

ModulationPlan make_plan(std::vector<ModulationTarget> targets, std::vector<DenseTargetRun> runs,
                         std::vector<ModulationExpression> sources) {
  ModulationPlan plan;
  plan.targets = std::move(targets);
  plan.dense_runs = std::move(runs);
  plan.sources = std::move(sources);
  return plan;
}

// Tells +0 from -0 and lets a NaN equal itself when the bits match, which == does not do.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

TEST(ModulationExpression, SumsAndTheirZeros) {
  const std::vector<float> signals{2.0f, 1e16f, 1.0f};
  const std::vector<double> wide{2.0, 1e16, 1.0};
  // An empty sum: -0 plainly, +0 compensated.
  const ModulationExpression empty = sum({});
  // -0 is the value that changes nothing when added, even a -0, so a plain sum starts from it and
  // an empty one returns it.
  EXPECT_TRUE(same_bits(empty.evaluate(std::span<const float>(signals)), -0.0));
  EXPECT_TRUE(same_bits(empty.evaluate(std::span<const double>(wide)), -0.0));
  EXPECT_TRUE(same_bits(empty.evaluate_compensated(wide), 0.0));
  const DoubleDouble none = compensated_input_sum(empty.term_list(), [](const ModulationTerm&) { return 1.0; });
  EXPECT_TRUE(same_bits(none.hi, 0.0) && same_bits(none.lo, 0.0));
  // offset + scale x signal; coefficients rounded to binary32 on these paths.
  ModulationTerm tenth{MappingValue::binary64(0.1), MappingValue::binary64(0.3), 0};
  EXPECT_EQ(single(tenth).evaluate(std::span<const float>(signals)),
            static_cast<double>(0.3f) + static_cast<double>(0.1f) * 2.0);
  EXPECT_EQ(single(tenth).evaluate_compensated(wide), static_cast<double>(0.3f) + static_cast<double>(0.1f) * 2.0);
  const DoubleDouble full =
      compensated_input_sum(single(tenth).term_list(), [&](const ModulationTerm& t) { return wide[t.signal]; });
  // This path keeps the binary64 coefficients, so 0.3 and 0.1 arrive unrounded, unlike the two
  // checks above.
  EXPECT_EQ(full.hi + full.lo, 0.3 + 0.1 * 2.0);
  // 1e16 + 1 - 1e16: the plain sum loses the 1, the compensated one keeps it.
  const ModulationExpression cancelling = sum({term(1.0f, 0.0f, 1), term(1.0f, 0.0f, 2), term(-1.0f, 0.0f, 1)});
  // Doubles near 1e16 lie 2 apart, so 1e16 + 1 rounds back to 1e16 and the subtraction leaves 0.
  // The wide signals are needed here because 1e16f is not exactly 1e16.
  EXPECT_EQ(cancelling.evaluate(std::span<const double>(wide)), 0.0);
  EXPECT_EQ(cancelling.evaluate_compensated(wide), 1.0);
  // A sum of zeros keeps the plain sign rule.
  const ModulationExpression zeros = sum({term(0.0f, -0.0f, 0), term(0.0f, -0.0f, 0)});
  // Each term is -0 + 0 * 2, which is +0, so the sum is +0 even though both offsets are -0.
  EXPECT_TRUE(same_bits(zeros.evaluate_compensated(wide), 0.0));
  // There are three signals, so index 3 is the first one past the end.
  EXPECT_DEATH((void)single(term(1.0f, 0.0f, 3)).evaluate(std::span<const float>(signals)), "index out of bounds");
}

TEST(EffectiveOverlay, BuildFollowsThePlan) {
  // A plan without targets gets no overlay at all, so callers must expect null.
  EXPECT_EQ(built(ModulationPlan{}), nullptr);

  // Two scattered targets sharing one expression, then a run of three.
  ModulationPlan mixed = make_plan({{0, 0}, {7, 0}}, {{{0, 0, 0}, 2}}, {signal(0)});
  const auto narrow = built(mixed);
  ASSERT_NE(narrow, nullptr);
  EXPECT_EQ(narrow->bases.size(), 5u);
  EXPECT_FALSE(narrow->wide_bases.has_value());
  ASSERT_TRUE(narrow->offsets.has_value());
  // One expression serves five targets, so it is evaluated once into a table of one entry.
  EXPECT_EQ(narrow->offsets->size(), 1u);
  // Bounds follow the plan's order, scattered targets first and then the runs: parameters 0 and 7,
  // then 2, 3 and 4 from the run that starts at 2.
  const std::vector<ModulationBound> order{
      {20.0f, 20000.0f}, {0.0f, 1.0f}, {-10.0f, 10.0f}, {-10.0f, 10.0f}, {-10.0f, 10.0f}};
  EXPECT_EQ(narrow->bounds, order);
  EXPECT_FALSE(narrow->pending_bases);

  // Binary64 targets keep their bases wide; the native law keeps pairs.
  mixed.native_mapping = true;
  const auto wide = built(mixed, true);
  EXPECT_TRUE(wide->bases.empty());
  ASSERT_TRUE(wide->wide_bases.has_value());
  EXPECT_EQ(wide->wide_bases->size(), 5u);
  EXPECT_EQ(wide->offset_law, OffsetLaw::Native);
  EXPECT_EQ(wide->offsets->size(), 2u);

  // As many expressions as targets: no table.
  const ModulationPlan own = make_plan({{1, 0}, {2, 1}}, {}, {signal(0), signal(1)});
  EXPECT_FALSE(built(own)->offsets.has_value());

  // The tier: from the longest run and the processor.
  const CpuFeatures all{true, true, true, true, true};
  const CpuFeatures avx2{true, true, true, true, false};
  // A single run of n targets starting at parameter 1, all fed by the one expression.
  const auto run = [](std::size_t n) { return make_plan({}, {{std::vector<std::uint64_t>(n, 0), 1}}, {signal(0)}); };
  struct Case {
    ModulationPlan plan;
    const CpuFeatures* features;
    ModulationKernelTier want;
  };
  // A run must reach four targets for AVX2 and eight for AVX-512, and the processor must support
  // the tier. A plan with scattered targets only stays scalar on any processor, and thirteen
  // targets without AVX-512 get AVX2.
  const std::vector<Case> cases{
      {own, &all, ModulationKernelTier::Scalar},   {run(3), &all, ModulationKernelTier::Scalar},
      {run(4), &all, ModulationKernelTier::Avx2},  {run(8), &all, ModulationKernelTier::Avx512},
      {run(8), &avx2, ModulationKernelTier::Avx2}, {run(13), &avx2, ModulationKernelTier::Avx2}};
  for (const Case& c : cases) EXPECT_EQ(built(c.plan, false, 48000.0f, *c.features)->kernel, c.want);
}

// Each case spoils one thing in a plan or topology that otherwise fits, and the expected message
// shows which check stopped it. EXPECT_DEATH runs its statement in a child process, so the objects
// here can be used again afterwards.
TEST(EffectiveOverlay, BuildStops) {
  const ModulationPlan plan = make_plan({{1, 0}, {2, 0}}, {}, {signal(0)});
  const std::vector<ParameterDescriptor> d = descriptors();
  const ModulationTopology good = modulation_topology(plan, false);
  const auto stops = [&](const ModulationPlan& p, ModulationTopology t) {
    (void)EffectiveOverlay::build(p, d, 48000.0f, t);
  };
  EXPECT_DEATH(stops(plan, ModulationTopology{}), "modulation storage topology");
  EXPECT_DEATH(stops(ModulationPlan{}, good), "modulation storage topology");
  ModulationTopology t = good;
  t.base_count = 3;
  EXPECT_DEATH(stops(plan, t), "modulation target count");
  t = good;
  // Two targets share one expression, which calls for a table of one entry, so a count of 0
  // contradicts the plan.
  t.offset_count = 0;
  EXPECT_DEATH(stops(plan, t), "modulation expression count");
  ModulationPlan bad_index = plan;
  // The plan has one source, so 0 is the only valid expression index.
  bad_index.targets[1].expression = 1;
  EXPECT_DEATH(stops(bad_index, good), "every modulation target's expression is below the number of sources");
  t = good;
  t.bound_count = 3;
  EXPECT_DEATH(stops(plan, t), "planned modulation target");
  ModulationPlan outside = plan;
  outside.targets[1].parameter = d.size();
  // The topology is taken from the altered plan so that the counts agree and the build gets as far
  // as parameter 16, one past the last descriptor.
  EXPECT_DEATH(stops(outside, modulation_topology(outside, false)), "index out of bounds");
}

// The paths a binary32 or binary64 node takes to modulate its controls.
enum class Path { Binary32, Binary32FromWide, WideLegacy, WideNative };

// A stand-alone set of controls with its plan and overlay. It keeps a narrow and a wide copy of
// the controls, and the path decides which copy is modulated and read back, so one test body can
// serve all four paths.
struct Node {
  ModulationPlan plan;
  std::unique_ptr<EffectiveOverlay> overlay;
  std::vector<float> controls = std::vector<float>(16, 0.0f);
  std::vector<double> wide_controls = std::vector<double>(16, 0.0);
  Path path;

  Node(ModulationPlan p, Path how, float rate = 48000.0f) : plan(std::move(p)), path(how) {
    // Must come before the build, which reads the law from the plan.
    plan.native_mapping = how == Path::WideNative;
    overlay = built(plan, how == Path::WideLegacy || how == Path::WideNative, rate);
  }
  // Writes both copies, so a test need not know its path. The narrow copy is rounded to float, and
  // at returns it widened without further change.
  void set(std::size_t i, double v) {
    controls[i] = static_cast<float>(v);
    wide_controls[i] = v;
  }
  double at(std::size_t i) const { return wide() ? wide_controls[i] : controls[i]; }
  bool wide() const { return path == Path::WideLegacy || path == Path::WideNative; }
  void apply(const std::vector<double>& signals) {
    const std::vector<float> narrow(signals.begin(), signals.end());
    switch (path) {
      case Path::Binary32: overlay->apply(controls, plan, std::span<const float>(narrow)); break;
      // The controls are binary32 here but the signals stay binary64, so this path differs from
      // the one above only in the signals' precision.
      case Path::Binary32FromWide: overlay->apply(controls, plan, std::span<const double>(signals)); break;
      case Path::WideLegacy:
      case Path::WideNative: overlay->apply_wide(wide_controls, plan, signals); break;
    }
  }
  void write_bases() {
    if (wide()) {
      overlay->write_wide_bases(wide_controls, plan);
    } else {
      overlay->write_bases(controls, plan);
    }
  }
};

constexpr std::array kPaths{Path::Binary32, Path::Binary32FromWide, Path::WideLegacy, Path::WideNative};

// An offset of exactly zero, of either sign, leaves its target alone, so a base of 50 stays
// outside the bound of 10. Any other offset brings the bound into force: 50 + 1e-30 rounds to 50,
// and is still brought down to 10.
TEST(EffectiveOverlay, ExactZerosLeaveEvenOutOfBoundBases) {
  // +0 (0 x signal + 0), -0 (an empty sum) and a tiny nonzero value.
  const ModulationPlan plan =
      make_plan({{1, 0}, {2, 1}, {3, 2}}, {}, {single(term(0.0f, 0.0f, 0)), sum({}), single(term(0.0f, 1e-30f, 0))});
  for (Path p : kPaths) {
    Node n(plan, p);
    for (std::size_t i = 1; i <= 3; ++i) n.set(i, 50.0);
    n.apply({3.0});
    EXPECT_EQ(n.at(1), 50.0) << static_cast<int>(p);
    EXPECT_EQ(n.at(2), 50.0) << static_cast<int>(p);
    EXPECT_EQ(n.at(3), 10.0) << static_cast<int>(p);
  }
}

// The base of 1000 plus 30000 asks for 31000 Hz. At 22050 Hz the limit is 0.45 of the rate,
// 9922.5, and at 48000 Hz the parameter's own 20000 is lower than 21600. A rate of 4000 gives
// 3600, the limit for 8000, and a NaN rate gives that for 48000. At 96000 Hz the limit of 43200 is
// not reached, so 31000 stands.
TEST(EffectiveOverlay, FrequencyBoundFollowsTheRate) {
  struct Case {
    float rate;
    std::size_t parameter;
    double want;
  };
  const std::vector<Case> cases{
      {48000.0f, 0, 20000.0}, {22050.0f, 0, 9922.5}, {4000.0f, 0, 3600.0}, {NAN, 8, 21600.0}, {96000.0f, 8, 31000.0}};
  for (Path p : kPaths) {
    for (const Case& c : cases) {
      Node n(make_plan({{c.parameter, 0}}, {}, {single(term(0.0f, 30000.0f, 0))}), p, c.rate);
      n.set(c.parameter, 1000.0);
      n.apply({0.0});
      EXPECT_EQ(n.at(c.parameter), c.want) << c.rate << " " << static_cast<int>(p);
    }
  }
}

TEST(EffectiveOverlay, NanSignalLastsOneEvaluation) {
  const ModulationPlan plan = make_plan({{1, 0}, {2, 0}}, {{{0, 0, 0, 0}, 3}}, {signal(0)});
  for (Path p : kPaths) {
    Node n(plan, p);
    for (std::size_t i = 1; i <= 6; ++i) n.set(i, 0.25 * static_cast<double>(i));
    // The NaN goes into the controls but not into the saved bases, which is why the base write can
    // bring the old values back. Targets 1 and 2 are scattered and 3 to 6 form the run, so both
    // kinds are covered.
    n.apply({kNaN});
    EXPECT_TRUE(n.overlay->pending_bases);
    for (std::size_t i = 1; i <= 6; ++i) EXPECT_TRUE(std::isnan(n.at(i))) << i;
    n.write_bases();
    EXPECT_FALSE(n.overlay->pending_bases);
    for (std::size_t i = 1; i <= 6; ++i) EXPECT_EQ(n.at(i), 0.25 * static_cast<double>(i)) << i;
    // Nothing pending: the base write leaves the controls alone.
    n.set(1, 7.0);
    n.write_bases();
    EXPECT_EQ(n.at(1), 7.0);
  }
}

TEST(EffectiveOverlay, MixedPlansKeepEachTargetsOwnBounds) {
  // A scattered frequency and unit target, then a run over plain parameters
  // 2..5: each value overshoots, and each target stops at its own bound.
  const ModulationPlan plan =
      make_plan({{0, 0}, {7, 1}}, {{{2, 2, 1, 0}, 2}},
                {single(term(0.0f, 50000.0f, 0)), single(term(0.0f, -3.0f, 0)), single(term(1.0f, 0.0f, 0))});
  for (Path p : kPaths) {
    Node n(plan, p);
    n.set(0, 440.0);
    n.set(7, 0.5);
    for (std::size_t i = 2; i <= 5; ++i) n.set(i, 1.0);
    n.apply({20.0});
    // With a signal of 20 the offsets are 50000, -3 and 20. The run takes them in the order 20,
    // 20, -3, 50000 from bases of 1, so only parameter 4 stays inside its bounds, at -2.
    const std::vector<double> want{20000.0, 0.0, 10.0, 10.0, -2.0, 10.0};
    const std::vector<std::size_t> at{0, 7, 2, 3, 4, 5};
    for (std::size_t k = 0; k < at.size(); ++k) EXPECT_EQ(n.at(at[k]), want[k]) << k << " " << static_cast<int>(p);
    n.write_bases();
    EXPECT_EQ(n.at(0), 440.0);
    EXPECT_EQ(n.at(7), 0.5);
    for (std::size_t i = 2; i <= 5; ++i) EXPECT_EQ(n.at(i), 1.0);
  }
}

TEST(EffectiveOverlay, SharedTableAndInlineExpressionsAgree) {
  // One expression feeding eight targets (through the table) against one
  // copy of it per target (inline).
  const ModulationExpression e = sum({term(0.5f, 0.25f, 0), term(-2.0f, 0.0f, 1)});
  const ModulationPlan shared = make_plan({}, {{std::vector<std::uint64_t>(8, 0), 8}}, {e});
  // Eight expressions for eight targets leave nothing to share, so this plan gets no table.
  ModulationPlan own = make_plan({}, {{{0, 1, 2, 3, 4, 5, 6, 7}, 8}}, std::vector(8, e));
  for (Path p : kPaths) {
    Node a(shared, p);
    Node b(own, p);
    ASSERT_TRUE(a.overlay->offsets.has_value());
    ASSERT_FALSE(b.overlay->offsets.has_value());
    for (std::size_t i = 8; i < 16; ++i) {
      // The expression comes to about -3. Parameter 15 goes from 2.5 to about -0.5 inside its
      // bounds, while parameter 8 starts at -2.4 and is raised to its minimum of 20, so clamped
      // and unclamped results are both compared.
      a.set(i, 0.7 * static_cast<double>(i) - 8.0);
      b.set(i, 0.7 * static_cast<double>(i) - 8.0);
    }
    a.apply({0.3, 1.7});
    b.apply({0.3, 1.7});
    for (std::size_t i = 8; i < 16; ++i) EXPECT_TRUE(same_bits(a.at(i), b.at(i))) << i << " " << static_cast<int>(p);
  }
}

// An overlay may serve another plan only if the law, the number of targets and the size of the
// table, or its absence, are the same. Each altered plan breaks one of these.
TEST(EffectiveOverlay, ShapeMatch) {
  const ModulationPlan plan = make_plan({{1, 0}, {2, 0}, {3, 0}}, {}, {signal(0)});
  const auto overlay = built(plan);
  ModulationPlan native = plan;
  native.native_mapping = true;
  ModulationPlan own = plan;
  own.sources = {signal(0), signal(1), signal(2)};
  own.targets = {{1, 0}, {2, 1}, {3, 2}};
  ModulationPlan fewer = plan;
  fewer.targets.pop_back();
  ModulationPlan two_expressions = plan;
  two_expressions.sources.push_back(signal(1));
  struct Case {
    const char* name;
    // Refers to the plans declared above, which must outlive the list of cases.
    const ModulationPlan& plan;
    bool want;
  };
  const std::vector<Case> cases{{"same", plan, true},
                                {"only the law differs", native, false},
                                {"no table wanted", own, false},
                                {"fewer targets", fewer, false},
                                {"another table size", two_expressions, false}};
  for (const Case& c : cases) EXPECT_EQ(overlay->matches_node(c.plan), c.want) << c.name;
  // And the other way round: no table here, one wanted there.
  EXPECT_FALSE(built(own)->matches_node(plan));
  // The law is part of the match in this direction too: an overlay built for the native plan
  // accepts it.
  EXPECT_TRUE(built(native, true)->matches_node(native));
}

TEST(EffectiveOverlay, CheckpointCopyAndItsStops) {
  const ModulationPlan plan = make_plan({{1, 0}, {2, 0}}, {{{0, 0, 0, 0}, 3}}, {signal(0)});
  Node live(plan, Path::Binary32);
  Node twin(plan, Path::Binary32);
  for (std::size_t i = 1; i <= 6; ++i) live.set(i, 0.5 * static_cast<double>(i));
  live.apply({0.125});
  // Copied while live still has its modulation applied, so the pending flag has to travel with the
  // bases. Without it the twin's base write would leave the modulated controls in place.
  twin.overlay->copy_checkpoint(*live.overlay);
  EXPECT_EQ(twin.overlay->bases, live.overlay->bases);
  EXPECT_EQ(twin.overlay->offsets, live.overlay->offsets);
  EXPECT_TRUE(twin.overlay->pending_bases);
  // The twin restores the live voice's bases.
  twin.controls = live.controls;
  twin.write_bases();
  for (std::size_t i = 1; i <= 6; ++i) EXPECT_EQ(twin.at(i), 0.5 * static_cast<double>(i));

  Node wide(plan, Path::WideLegacy);
  Node native(plan, Path::WideNative);
  Node no_table(
      make_plan({{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}}, {}, {signal(0), signal(0), signal(0), signal(0), signal(0)}),
      Path::Binary32);
  // The first two copies fail on the width of the bases and on the offset law. The third has the
  // same width and law as live, but five targets without a table against six with one.
  EXPECT_DEATH(wide.overlay->copy_checkpoint(*live.overlay), "checkpoint modulation parameter domain");
  EXPECT_DEATH(native.overlay->copy_checkpoint(*wide.overlay), "checkpoint offset law");
  EXPECT_DEATH(no_table.overlay->copy_checkpoint(*live.overlay), "checkpoint construction shape");
}

TEST(EffectiveOverlay, RuntimeStops) {
  const ModulationPlan plan = make_plan({{1, 0}, {2, 0}}, {{{0, 0, 0, 0}, 3}}, {signal(0)});
  const std::vector<float> signals{1.0f};
  const std::vector<double> wide_signals{1.0};
  {
    Node n(plan, Path::Binary32);
    // A minimum above its maximum leaves no range to hold a value in. The NaN case below must stop
    // as well, because no comparison with a NaN is true and so the bounds cannot count as ordered.
    n.overlay->bounds[0] = {5.0f, 4.0f};
    EXPECT_DEATH(n.apply({1.0}), "modulation bounds are ordered");
    n.overlay->bounds[0] = {std::numeric_limits<float>::quiet_NaN(), 4.0f};
    EXPECT_DEATH(n.apply({1.0}), "modulation bounds are ordered");
  }
  {
    Node n(plan, Path::Binary32);
    n.overlay->offset_law = OffsetLaw::Native;
    EXPECT_DEATH(n.apply({1.0}), "compiled legacy offset owner");
    // Puts the law back, so that the next deaths come from the table, which now has two entries
    // for one expression.
    n.overlay->offset_law = OffsetLaw::Legacy;
    n.overlay->offsets->push_back(0.0);
    EXPECT_DEATH(n.overlay->apply(n.controls, plan, std::span<const float>(signals)),
                 "voice expression table must match its plan");
    EXPECT_DEATH(n.overlay->apply(n.controls, plan, std::span<const double>(wide_signals)),
                 "compiled expression table");
    EXPECT_DEATH(n.overlay->apply_wide(n.wide_controls, plan, wide_signals), "compiled wide modulation bases");
    // A base write with nothing pending leaves the controls alone, so the flag is raised to make
    // this a write that needs the wide bases this overlay does not have.
    n.overlay->pending_bases = true;
    EXPECT_DEATH(n.overlay->write_wide_bases(n.wide_controls, plan), "compiled wide modulation bases");
  }
  {
    Node n(plan, Path::WideLegacy);
    ModulationPlan native = plan;
    native.native_mapping = true;
    // The overlay was built under the legacy law, so it lacks the paired offsets that the native
    // plan calls for.
    EXPECT_DEATH(n.overlay->apply_wide(n.wide_controls, native, wide_signals), "compiled native mapping scratch");
    // The run must fit the controls.
    Node b(plan, Path::Binary32);
    // The run covers parameters 3 to 6, but five controls end at index 4. The scattered targets 1
    // and 2 still fit, so it is the run that goes out of bounds.
    b.controls.resize(5);
    EXPECT_DEATH(b.apply({1.0}), "index out of bounds");
  }
  // The dense kernels require a plan with at least one run. The arrays below are large enough for
  // the one scattered target, so the absent run is the only fault left to report.
  const ModulationPlan scattered = make_plan({{1, 0}}, {}, {signal(0)});
  std::vector<float> bases(1), controls(4);
  const std::vector<ModulationBound> bounds{{0.0f, 1.0f}};
  const std::vector<double> offsets{1.0};
  EXPECT_DEATH(apply_dense_offsets_scalar(bases, bounds, scattered, controls, offsets), "cold-selected dense targets");
  // Without AVX2 the kernel could die on an unsupported instruction instead, and the expected
  // message would not appear.
  if (cpu_features().avx2) {
    EXPECT_DEATH(apply_dense_offsets_avx2(bases, bounds, scattered, controls, offsets), "cold-selected dense targets");
  }
  if (cpu_features().avx2 && cpu_features().avx512f) {
    EXPECT_DEATH(apply_dense_offsets_avx512(bases, bounds, scattered, controls, offsets),
                 "cold-selected dense targets");
  }
}

using DenseKernel = void (*)(std::span<float>, std::span<const ModulationBound>, const ModulationPlan&,
                             std::span<float>, std::span<const double>);

// One vector kernel to compare with the scalar one, and whether this processor can run it.
struct VectorTier {
  const char* name;
  DenseKernel kernel;
  bool present;
};

class DenseTiers : public ::testing::TestWithParam<VectorTier> {};

// Runs of each length after one scattered target and before a run of three,
// over bases, bounds and offsets that include +-0, NaN, infinities and values
// far outside the bounds: the vector tier gives the scalar one's bits.
TEST_P(DenseTiers, AgreeWithTheScalarTierBitForBit) {
  // Must come before any call to the kernel, which may use instructions the processor does not
  // have.
  if (!GetParam().present) GTEST_SKIP() << "the processor lacks " << GetParam().name;
  // The fixed seed repeats the same cases from run to run, so a failure can be reproduced from its
  // printed length and trial.
  std::mt19937 random(77);
  std::uniform_real_distribution<double> uniform(-20.0, 20.0);
  // Each special value gets one share and the uniform range gets three. With the seven specials
  // used for offsets, three picks in ten are uniform on average.
  const auto pick = [&](std::initializer_list<double> specials) {
    const std::size_t k = random() % (specials.size() + 3);
    return k < specials.size() ? *(specials.begin() + k) : uniform(random);
  };
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr std::size_t kExpressions = 6;
  // The lengths fall below, on and between multiples of four and eight, so full vectors and
  // remainders are both met: 13 is 8 + 5, or three fours and one over.
  for (std::size_t length : {3, 4, 7, 8, 9, 13}) {
    for (int trial = 0; trial < 200; ++trial) {
      // The plan has no sources, because the kernels take the finished offsets and use the
      // expression numbers only as indexes into them.
      ModulationPlan plan = make_plan({{0, random() % kExpressions}}, {}, {});
      plan.dense_runs.push_back({{}, 1});
      for (std::size_t k = 0; k < length; ++k) plan.dense_runs[0].expressions.push_back(random() % kExpressions);
      plan.dense_runs.push_back({{0, 1, 2}, 1 + length});
      const std::size_t targets = plan.target_count();
      std::vector<double> offsets(kExpressions);
      // 1e-300 is not zero as a double but becomes zero as a float. A kernel that narrowed it
      // before testing for zero would leave an out-of-bound base alone where the scalar tier
      // clamps it.
      for (double& o : offsets) o = pick({0.0, -0.0, kNaN, 1e30, -1e30, 1e-300, inf});
      std::vector<ModulationBound> bounds(targets);
      for (ModulationBound& b : bounds) {
        const float x = static_cast<float>(pick({0.0, -0.0, 1e30}));
        // A quarter of the bounds have an equal minimum and maximum, a range of one value.
        const float y = random() % 4 == 0 ? x : static_cast<float>(uniform(random));
        // Sorted because the kernels require ordered bounds. Neither x nor y can be NaN here,
        // which would also break that rule.
        b = {std::min(x, y), std::max(x, y)};
      }
      // Two controls more than the targets need, so a kernel that writes past its last target
      // shows up in the comparison.
      std::vector<float> controls(targets + 2);
      for (float& c : controls) c = static_cast<float>(pick({0.0, -0.0, kNaN, 1e38, -inf}));
      std::vector<float> scalar_controls = controls;
      // Both arrays start from the same mark, so a base that one kernel writes and the other skips
      // shows up as a difference from 99.
      std::vector<float> scalar_bases(targets, 99.0f);
      std::vector<float> vector_bases(targets, 99.0f);
      // Works on a copy of the controls, since both kernels write in place and must start from the
      // same values.
      apply_dense_offsets_scalar(scalar_bases, bounds, plan, scalar_controls, offsets);
      GetParam().kernel(vector_bases, bounds, plan, controls, offsets);
      for (std::size_t i = 0; i < controls.size(); ++i) {
        ASSERT_TRUE(same_bits(controls[i], scalar_controls[i]))
            << "length " << length << " trial " << trial << " control " << i << ": " << controls[i] << " against "
            << scalar_controls[i];
      }
      for (std::size_t i = 0; i < targets; ++i) ASSERT_TRUE(same_bits(vector_bases[i], scalar_bases[i])) << i;
    }
  }
}

// Both tiers are registered on every processor, and one that is absent is reported as skipped. The
// test names are chosen by index because GoogleTest allows only letters, digits and underscores in
// them, which rules out the hyphen in AVX-512F.
INSTANTIATE_TEST_SUITE_P(
    Tiers, DenseTiers,
    ::testing::Values(VectorTier{"AVX2", apply_dense_offsets_avx2, cpu_features().avx2},
                      VectorTier{"AVX-512F", apply_dense_offsets_avx512, cpu_features().avx2&& cpu_features().avx512f}),
    [](const ::testing::TestParamInfo<VectorTier>& info) { return info.index == 0 ? "Avx2" : "Avx512"; });

}  // namespace
}  // namespace tambrelo
