// The multi-segment engines, both widths on one table of behaviours, then
// the exactness of each width's ramp and their agreement on a long script.

#include "tambrelo/synth/envelope/mseg_engine.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "../modular/runtime/mpfr_value.hpp"
#include "tambrelo/synth/envelope/wide_mseg_engine.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"

namespace tambrelo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint32_t kGate = MsegGate::kGate;
constexpr std::uint32_t kSecond = MsegGate::kSecondGate;
constexpr std::uint32_t kReset = MsegGate::kReset;
constexpr std::uint32_t kFreeze = MsegGate::kFreeze;

struct Shape {
  double duration_ms;
  double target;
  double curvature;
};

// Controls 0..7 (initial, multiplier, loop mode, first and last loop
// segment, hold, release, restart level) with the defaults of a node of
// these segments, then gain and offset, then the segments.
struct Patch {
  std::vector<Shape> segments;
  double initial = 0.0;
  double multiplier = 1.0;
  double loop_mode = 0.0;
  double first_loop = 0.0;
  double last_loop = -1.0;  // the last segment
  double hold = 0.0;
  double release = -1.0;  // the last segment
  double restart_at_initial = 1.0;
  std::uint8_t mode = 0;

  std::vector<double> controls() const {
    const auto n = static_cast<double>(segments.size());
    std::vector<double> c = {initial,
                             multiplier,
                             loop_mode,
                             first_loop,
                             last_loop < 0.0 ? n - 1.0 : last_loop,
                             hold,
                             release < 0.0 ? n - 1.0 : release,
                             restart_at_initial,
                             1.0,
                             0.0};
    for (const Shape& s : segments) c.insert(c.end(), {s.duration_ms, s.target, s.curvature});
    return c;
  }
};

template <class Engine>
Engine make(const Patch& p) {
  const std::vector<double> c = p.controls();
  if constexpr (std::is_same_v<Engine, MsegEngine>) {
    const std::vector<float> narrow(c.begin(), c.end());
    return MsegEngine(48000.0f, p.mode, p.segments.size(), narrow, MsegSettings::from_controls(narrow, 0.0f));
  } else {
    const ParameterValues values{c};
    return WideMsegEngine(48000.0f, p.mode, p.segments.size(), values, FunctionGeneratorSettings::from_values(values));
  }
}

template <class Engine>
typename Engine::Settings settings_of(const Patch& p) {
  using T = typename Engine::T;
  const std::vector<double> c = p.controls();
  const std::vector<T> list(c.begin(), c.end());
  return Engine::Settings::from_controls(list, T(0));
}

template <class Engine>
class MsegEngines : public ::testing::Test {};
using Widths = ::testing::Types<MsegEngine, WideMsegEngine>;
TYPED_TEST_SUITE(MsegEngines, Widths);

MsegOutput run(auto& engine, std::uint32_t flags, std::size_t ticks) {
  MsegOutput out;
  for (std::size_t i = 0; i < ticks; ++i) out = engine.tick({flags});
  return out;
}

TYPED_TEST(MsegEngines, OneSegmentOf100MsLasts4800SamplesAndEndsOnTarget) {
  auto e = make<TypeParam>({.segments = {{100, 0.75, 0}}});
  const MsegOutput first = e.tick({kGate});  // the trigger tick is the first
  EXPECT_EQ(first.segment, 0);
  EXPECT_EQ(first.phase, 1.0 / 4800.0);
  const MsegOutput before = run(e, kGate, 4798);
  EXPECT_EQ(e.state(), MsegState::Running);
  EXPECT_LT(before.value, 0.75);
  EXPECT_FALSE(before.segment_end);
  const MsegOutput last = e.tick({kGate});
  EXPECT_EQ(last.value, 0.75);
  EXPECT_TRUE(last.segment_end);
  EXPECT_TRUE(last.finished);
  EXPECT_FALSE(last.active);
  EXPECT_EQ(last.phase, 1.0);
  EXPECT_FALSE(last.segment.has_value());
  EXPECT_EQ(e.state(), MsegState::Finished);
}

// Curvature 0 is a line; +-8 are expm1 shapes; all end exactly, monotone.
TYPED_TEST(MsegEngines, CurvesFollowExpm1AndEndExactly) {
  for (const double c : {0.0, 1.0, -1.0, 8.0, -8.0}) {
    SCOPED_TRACE(c);
    auto e = make<TypeParam>({.segments = {{10, -0.5, c}}, .initial = 0.25});
    double last = 0.25;
    for (std::size_t k = 1; k <= 480; ++k) {
      const double v = e.tick({kGate}).value;
      const double p = c == 0.0 ? static_cast<double>(k) / 480.0 : std::expm1(c * k / 480.0) / std::expm1(c);
      ASSERT_NEAR(v, 0.25 - 0.75 * p, 1e-12) << k;
      ASSERT_LE(v, last) << k;
      last = v;
    }
    EXPECT_EQ(last, -0.5);
  }
}

TYPED_TEST(MsegEngines, AZeroDurationSegmentCompletesInItsEntryTick) {
  auto e = make<TypeParam>({.segments = {{0, 0.5, 0}, {100, 1, 0}}});
  const MsegOutput out = e.tick({kGate});
  EXPECT_TRUE(out.segment_end);
  EXPECT_EQ(out.segment, 1);
  EXPECT_NEAR(out.value, 0.5 + 0.5 / 4800.0, 1e-15);
}

TYPED_TEST(MsegEngines, ALoopOfZeroDurationSegmentsStalls) {
  Patch p{.segments = {{0, 1, 0}, {0, -1, 0}, {10, 0, 0}}, .loop_mode = 2, .last_loop = 1};
  auto e = make<TypeParam>(p);
  MsegOutput out = run(e, kGate, 3);
  EXPECT_TRUE(out.stalled);
  EXPECT_TRUE(out.active);
  EXPECT_EQ(out.phase, 0.0);
  EXPECT_EQ(out.segment, 0);
  EXPECT_EQ(e.state(), MsegState::Stalled);
  // A falling gate under loop mode 2 leaves it stalled.
  out = run(e, 0, 2);
  EXPECT_TRUE(out.stalled);
  // A segment change re-enters: the loop now runs through 10 ms.
  EXPECT_TRUE(e.set_segment(1, {10, -1, 0}));
  EXPECT_EQ(e.state(), MsegState::Running);
  out = e.tick({0});
  EXPECT_EQ(out.segment, 1);
  EXPECT_FALSE(e.set_segment(3, {1, 1, 1}));
  // A settings change re-enters a stalled engine too.
  auto f = make<TypeParam>(p);
  run(f, kGate, 2);
  ASSERT_EQ(f.state(), MsegState::Stalled);
  p.initial = 0.5;
  f.set_settings(settings_of<TypeParam>(p));
  EXPECT_EQ(f.state(), MsegState::Running);
  // Under loop mode 1 a falling gate leaves the loop and runs on.
  p.loop_mode = 1;
  auto g = make<TypeParam>(p);
  run(g, kGate, 2);
  ASSERT_EQ(g.state(), MsegState::Stalled);
  out = g.tick({0});
  EXPECT_EQ(out.segment, 2);
  EXPECT_EQ(g.state(), MsegState::Running);
}

// Loop mode 1 loops while the gate is high; mode 2 also after it falls,
// unless a gated node's falling gate jumps to the release segment.
TYPED_TEST(MsegEngines, LoopModesAndTheReleaseJump) {
  struct Case {
    const char* what;
    double loop_mode;
    std::uint8_t mode;
    bool loops_after_release;
  } cases[] = {{"while gate", 1, 0, false}, {"always", 2, 0, true}, {"always, gated", 2, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = make<TypeParam>({.segments = {{10, 1, 0}, {10, 0, 0}, {10, 0.5, 0}},
                              .loop_mode = c.loop_mode,
                              .last_loop = 1,
                              .release = 2,
                              .mode = c.mode});
    std::size_t loops = 0;
    for (int i = 0; i < 3000; ++i) loops += e.tick({kGate}).looped ? 1 : 0;
    EXPECT_EQ(loops, 3u);  // every 960 samples
    loops = 0;
    bool reached_release = false;
    for (int i = 0; i < 3000; ++i) {
      const MsegOutput out = e.tick({0});
      loops += out.looped ? 1 : 0;
      reached_release = reached_release || out.segment == 2;
    }
    EXPECT_EQ(loops > 0, c.loops_after_release);
    EXPECT_EQ(reached_release, !c.loops_after_release);
    EXPECT_EQ(e.state() == MsegState::Finished, !c.loops_after_release);
  }
}

TYPED_TEST(MsegEngines, HoldAfterTheFirstSegmentAndANewTargetThere) {
  auto e = make<TypeParam>({.segments = {{10, 1, 0}, {10, 0, 0}}, .hold = 1});
  MsegOutput out = run(e, kGate, 480);
  EXPECT_EQ(e.state(), MsegState::Holding);
  EXPECT_EQ(out.value, 1.0);
  out = run(e, kGate, 1000);
  EXPECT_EQ(e.state(), MsegState::Holding);
  EXPECT_EQ(out.phase, 1.0);
  EXPECT_EQ(out.segment, 0);
  // A new target ramps there over the segment's duration and holds again.
  ASSERT_TRUE(e.set_segment(0, {10, 0.5, 0}));
  EXPECT_EQ(e.state(), MsegState::Running);
  out = run(e, kGate, 479);
  EXPECT_EQ(e.state(), MsegState::Running);
  out = e.tick({kGate});
  EXPECT_EQ(out.value, 0.5);
  EXPECT_EQ(e.state(), MsegState::Holding);
  // The falling gate lets it go on.
  out = e.tick({0});
  EXPECT_EQ(out.segment, 1);
}

TYPED_TEST(MsegEngines, ResetSecondGateAndFreeze) {
  auto e = make<TypeParam>({.segments = {{10, 1, 0}, {10, -1, 0}}, .initial = 0.125});
  run(e, kGate, 100);
  // A rising reset returns to Idle at the initial value and ignores the
  // trigger of its tick.
  run(e, 0, 1);
  MsegOutput out = e.tick({kGate | kReset});
  EXPECT_EQ(e.state(), MsegState::Idle);
  EXPECT_EQ(out.value, 0.125);
  EXPECT_FALSE(out.active);
  // A reset held high does not block a trigger: the second gate's edge.
  out = e.tick({kGate | kReset | kSecond});
  EXPECT_EQ(e.state(), MsegState::Running);
  EXPECT_EQ(out.segment, 0);
  run(e, kGate, 200);
  // The second gate's edge restarts with the gate held.
  out = e.tick({kGate | kSecond});
  EXPECT_EQ(e.elapsed(), 1u);
  EXPECT_NEAR(out.value, 0.125 + 0.875 / 480.0, 1e-15);
  // Freeze keeps the value and the elapsed count.
  run(e, kGate | kSecond, 50);
  const double frozen = e.value();
  out = run(e, kGate | kSecond | kFreeze, 300);
  EXPECT_EQ(out.value, frozen);
  EXPECT_EQ(e.elapsed(), 51u);
  // Triggers, falling gates and resets still act under freeze.
  e.tick({kFreeze});
  out = e.tick({kGate | kFreeze});
  EXPECT_EQ(out.value, 0.125);
  EXPECT_EQ(e.elapsed(), 0u);
  out = e.tick({kGate | kFreeze | kReset});
  EXPECT_EQ(e.state(), MsegState::Idle);
}

TYPED_TEST(MsegEngines, SettingsAndSegmentChangesRetimeTheRunningSegment) {
  Patch p{.segments = {{100, 1, 0}}};
  auto e = make<TypeParam>(p);
  run(e, kGate, 3000);
  // Half the multiplier: 2400 samples, fewer than elapsed, so the next tick completes.
  p.multiplier = 0.5;
  e.set_settings(settings_of<TypeParam>(p));
  EXPECT_EQ(e.segment_length(), 2400u);
  EXPECT_EQ(e.elapsed(), 3000u);
  const MsegOutput out = e.tick({kGate});
  EXPECT_EQ(out.value, 1.0);
  EXPECT_TRUE(out.segment_end);
  EXPECT_TRUE(out.finished);
  // A longer segment mid-way: the rest of the ramp over what is left.
  auto f = make<TypeParam>({.segments = {{100, 1, 0}}});
  run(f, kGate, 1200);
  const double v = f.value();
  ASSERT_TRUE(f.set_segment(0, {200, 1, 0}));
  EXPECT_EQ(f.segment_length(), 9600u);
  EXPECT_NEAR(run(f, kGate, 8399).value, 1.0 - (1.0 - v) / 8400.0, 1e-12);
  EXPECT_EQ(f.tick({kGate}).value, 1.0);
}

TYPED_TEST(MsegEngines, AReleaseSegmentOfTheCountFinishesAtOnce) {
  auto e = make<TypeParam>({.segments = {{10, 1, 0}, {10, 0, 0}}, .release = 2, .mode = 1});
  run(e, kGate, 100);
  const double v = e.value();
  const MsegOutput out = e.tick({0});
  EXPECT_TRUE(out.finished);
  EXPECT_EQ(out.value, v);
  // Idle and Finished ignore a falling gate; a gate falling again is no jump.
  EXPECT_TRUE(run(e, 0, 3).finished);
}

TYPED_TEST(MsegEngines, NonFiniteControlsTakeTheirDefaults) {
  Patch p{.segments = {{kNaN, kNaN, kNaN}}, .initial = kNaN, .multiplier = kNaN};
  auto e = make<TypeParam>(p);
  EXPECT_EQ(e.settings().initial_value, 0);
  EXPECT_EQ(e.settings().time_multiplier, 1);
  EXPECT_EQ(e.segments()[0].duration_ms, 100);
  EXPECT_EQ(e.segments()[0].target, 0);
  EXPECT_EQ(e.segments()[0].curvature, 0);
  EXPECT_EQ(e.settings().loop_mode, 0);
  e.tick({kGate});
  EXPECT_EQ(e.segment_length(), 4800u);
}

TYPED_TEST(MsegEngines, RestartFromTheLevelOrTheInitialValue) {
  for (const double restart_at_initial : {0.0, 1.0}) {
    auto e = make<TypeParam>({.segments = {{10, 1, 0}}, .initial = 0.25, .restart_at_initial = restart_at_initial});
    run(e, kGate, 240);
    const double v = e.value();
    e.set_gate_latch(true);
    e.restart();
    EXPECT_EQ(e.value(), restart_at_initial == 1.0 ? 0.25 : v);
    EXPECT_EQ(e.state(), MsegState::Running);
    EXPECT_EQ(e.elapsed(), 0u);
  }
}

TYPED_TEST(MsegEngines, ATwinCopyRunsAlike) {
  const Patch p{.segments = {{10, 1, 3}, {5, -1, -2}}, .loop_mode = 2};
  auto a = make<TypeParam>(p);
  auto b = make<TypeParam>(p);
  run(a, kGate, 700);
  run(b, 0, 3);
  b.copy_state_from(a);
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(a.tick({kGate}).value), std::bit_cast<std::uint64_t>(b.tick({kGate}).value));
  }
}

// The binary64 engine's values are those of the curved segment built from
// the segment's start, target, count and curvature.
TEST(WideMsegEngine, ValuesAreThoseOfTheCurvedSegment) {
  auto e = make<WideMsegEngine>({.segments = {{7.3, 0.9, 3.5}, {2.1, -0.3, -0.002}}, .initial = 0.1});
  WideCurvedSegment first(0.1, 0.9, 351, 3.5);  // ceil(7.3 x 48)
  for (int k = 0; k < 351; ++k) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(e.tick({kGate}).value), std::bit_cast<std::uint64_t>(first.advance()));
  }
  WideCurvedSegment second(0.9, -0.3, 101, -0.002);  // ceil(2.1 x 48)
  for (int k = 0; k < 101; ++k) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(e.tick({kGate}).value), std::bit_cast<std::uint64_t>(second.advance()));
  }
  EXPECT_EQ(e.state(), MsegState::Finished);
}

// The binary32 engine within 1e-6 of the span of the exact curve.
TEST(MsegEngine, RampsStayWithinAMillionthOfTheSpan) {
  using test::Mpfr;
  for (const float c : {0.5f, 3.0f, -8.0f, 8.0f}) {
    const double target = static_cast<double>(-0.7f);
    auto e = make<MsegEngine>({.segments = {{100, -0.7, c}}, .initial = 0.2});
    ASSERT_EQ(e.value(), static_cast<double>(0.2f));
    const double from = static_cast<double>(0.2f);
    const Mpfr cc(static_cast<double>(c), 256);
    for (std::uint64_t k = 1; k <= 4800; ++k) {
      const double v = e.tick({kGate}).value;
      const Mpfr p = (cc * Mpfr(static_cast<double>(k), 256) / Mpfr(4800.0, 256)).expm1() / cc.expm1();
      const double exact = (Mpfr(from, 256) + (Mpfr(target, 256) - Mpfr(from, 256)) * p).to_double();
      ASSERT_LE(std::abs(v - exact), 1e-6 * std::abs(target - from)) << "curvature " << c << " step " << k;
    }
  }
}

// Both widths pass the same states, events and segment indices on one
// random script whose values binary32 holds exactly.
TEST(MsegEngines, BothWidthsAgreeOnARandomScript) {
  std::mt19937 random(5);
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  const auto segment = [&]() -> Shape {
    return {pick(4) == 0 ? 0.0 : pick(200) * 0.25, (pick(64) - 32) / 16.0, (pick(32) - 16) * 0.5};
  };
  Patch p{.segments = {segment(), segment(), segment(), segment(), segment()},
          .loop_mode = 2,
          .first_loop = 1,
          .last_loop = 3,
          .hold = 2,
          .release = 4,
          .mode = 1};
  auto narrow = make<MsegEngine>(p);
  auto wide = make<WideMsegEngine>(p);
  std::uint32_t flags = 0;
  for (int i = 0; i < 100'000; ++i) {
    if (pick(400) == 0) flags ^= kGate;
    if (pick(1500) == 0) flags ^= kSecond;
    if (pick(3000) == 0) flags ^= kReset;
    if (pick(2000) == 0) flags ^= kFreeze;
    if (pick(5000) == 0) {
      const std::size_t k = static_cast<std::size_t>(pick(5));
      p.segments[k] = segment();
      const Shape& s = p.segments[k];
      narrow.set_segment(
          k, {static_cast<float>(s.duration_ms), static_cast<float>(s.target), static_cast<float>(s.curvature)});
      wide.set_segment(k, {s.duration_ms, s.target, s.curvature});
    }
    if (pick(7000) == 0) {
      p.multiplier = 0.25 * (1 + pick(8));
      p.loop_mode = pick(3);
      narrow.set_settings(settings_of<MsegEngine>(p));
      wide.set_settings(settings_of<WideMsegEngine>(p));
    }
    const MsegOutput a = narrow.tick({flags});
    const MsegOutput b = wide.tick({flags});
    ASSERT_EQ(narrow.state(), wide.state()) << i;
    ASSERT_EQ(a.segment, b.segment) << i;
    ASSERT_EQ(a.segment_end, b.segment_end) << i;
    ASSERT_EQ(a.looped, b.looped) << i;
    ASSERT_EQ(a.phase, b.phase) << i;
    ASSERT_NEAR(a.value, b.value, 1e-6) << i;
  }
}

}  // namespace
}  // namespace tambrelo
