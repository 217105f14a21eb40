/*
 * Checks timed transitions against a clock that the tests set by hand. A table of cases lists
 * successive calls for one id, each with its time, its inputs and the result it must return; one
 * test replays every case on a fresh harness. Two further tests cover repaint requests and the
 * convenience forms for bool and float targets. Transition state lives between frames under the
 * id, so the order of the steps and the choice of id matter throughout.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/toolkit/harness.hpp"
#include "tambrelo/widgets/animation/transition.hpp"

namespace tambrelo::widgets {
namespace {

using toolkit::Context;
using toolkit::Harness;
using toolkit::Id;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr Easing kLinear = Easing::Linear;
constexpr Easing kSmooth = Easing::Smoothstep;
constexpr Easing kCubic = Easing::EaseOutCubic;
// Lies outside the named easings, to test the fallback.
constexpr Easing kByte9 = static_cast<Easing>(9);

// One call of animate_value in a frame at time t, and what it must return.
struct Step {
  double t;
  float target;
  float duration;
  Easing easing;
  // When set, the duration is multiplied by the distance to travel, so a move of 0.25 at 1 s takes
  // 0.25 s.
  bool scale;
  bool reduced;
  bool animating;
  float value;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

// Builds a step with normal motion; the helper below builds one with reduced motion, linear easing
// and no scaling.
Step at(double t, float target, float duration, Easing easing, bool scale, bool animating, float value) {
  return {t, target, duration, easing, scale, false, animating, value};
}
Step reduced(double t, float target, float duration, bool animating, float value) {
  return {t, target, duration, kLinear, false, true, animating, value};
}

// Two steps at the same time start or redirect a move with no time elapsed. In the scaled
// reversal, the value is 0.5 at 0.1 s, so the way back takes 0.5 * 0.2 = 0.1 s and 0.15 s shows
// 0.25; unscaled, it takes 0.2 s and shows 0.25 at 0.2 s. The near-end case uses 1 - 2^-25, which
// lies half way between the floats 0.99999994 and 1 and rounds to 1. A quarter of the way,
// ease-out cubic gives 1 - 0.75^3 = 0.578125 and smoothstep gives 0.0625 * 2.5 = 0.15625.
const Case kCases[] = {
    {"a first call rests on its target whatever the duration", {at(0, 0.7f, 5.0f, kLinear, false, false, 0.7f)}},
    {"a first call with no duration", {at(0, 0.3f, 0.0f, kLinear, true, false, 0.3f)}},
    {"no duration snaps and rests on the target",
     {at(0, 0, 0.2f, kLinear, false, false, 0), at(0.1, 1, 0, kLinear, false, false, 1),
      at(0.2, 1, 0.2f, kLinear, false, false, 1), at(0.3, 1, 0.2f, kLinear, false, false, 1)}},
    {"reduced motion snaps and rests on the target",
     {at(0, 0, 0.2f, kLinear, false, false, 0), reduced(0.1, 1, 0.2f, false, 1),
      at(0.15, 1, 0.2f, kLinear, false, false, 1)}},
    {"a bool reversed half way with distance scaling takes half the time",
     {at(0, 0, 0.2f, kLinear, true, false, 0), at(0, 1, 0.2f, kLinear, true, true, 0),
      at(0.1, 1, 0.2f, kLinear, true, true, 0.5f), at(0.1, 0, 0.2f, kLinear, true, true, 0.5f),
      at(0.15, 0, 0.2f, kLinear, true, true, 0.25f), at(0.2, 0, 0.2f, kLinear, true, false, 0)}},
    {"the same reversal without distance scaling takes the whole duration",
     {at(0, 0, 0.2f, kLinear, false, false, 0), at(0, 1, 0.2f, kLinear, false, true, 0),
      at(0.1, 1, 0.2f, kLinear, false, true, 0.5f), at(0.1, 0, 0.2f, kLinear, false, true, 0.5f),
      at(0.2, 0, 0.2f, kLinear, false, true, 0.25f), at(0.3, 0, 0.2f, kLinear, false, false, 0)}},
    {"distance scaling shortens a short move",
     {at(0, 0, 1.0f, kLinear, true, false, 0), at(0, 0.25f, 1.0f, kLinear, true, true, 0),
      at(0.125, 0.25f, 1.0f, kLinear, true, true, 0.125f), at(0.25, 0.25f, 1.0f, kLinear, true, false, 0.25f)}},
    {"at 0.99999997 of the way the exact target comes back, finished",
     {at(0, 0, 1.0f, kLinear, false, false, 0), at(0, 1, 1.0f, kLinear, false, true, 0),
      at(0.99999996, 1, 1.0f, kLinear, false, true, 0.99999994f),
      at(0.9999999701976776, 1, 1.0f, kLinear, false, false, 1)}},
    {"a NaN target counts as 0",
     {at(0, kNaN, 0.2f, kLinear, false, false, 0), at(0.1, 1, 0.2f, kLinear, false, true, 0),
      at(0.2, kNaN, 0.2f, kLinear, false, true, 0.5f), at(0.4, kNaN, 0.2f, kLinear, false, false, 0)}},
    {"a negative duration counts as 0",
     {at(0, 0, 0.2f, kLinear, false, false, 0), at(0.1, 1, -1.0f, kLinear, false, false, 1)}},
    {"an infinite or NaN duration counts as 0",
     {at(0, 0, 0.2f, kLinear, false, false, 0), at(0.1, 1, kInf, kLinear, false, false, 1),
      at(0.2, 0, kNaN, kLinear, false, false, 0)}},
    {"changing only the easing restarts from the value shown",
     {at(0, 0, 0.2f, kLinear, false, false, 0), at(0, 1, 0.2f, kLinear, false, true, 0),
      at(0.1, 1, 0.2f, kLinear, false, true, 0.5f), at(0.1, 1, 0.2f, kSmooth, false, true, 0.5f),
      at(0.2, 1, 0.2f, kSmooth, false, true, 0.75f)}},
    {"changing only the duration restarts from the value shown",
     {at(0, 0, 0.2f, kLinear, false, false, 0), at(0, 1, 0.2f, kLinear, false, true, 0),
      at(0.1, 1, 0.2f, kLinear, false, true, 0.5f), at(0.1, 1, 0.4f, kLinear, false, true, 0.5f),
      at(0.2, 1, 0.4f, kLinear, false, true, 0.625f)}},
    {"changing only the scaling restarts from the value shown",
     {at(0, 0, 0.2f, kLinear, false, false, 0), at(0, 0.5f, 0.2f, kLinear, false, true, 0),
      at(0.1, 0.5f, 0.2f, kLinear, false, true, 0.25f), at(0.1, 0.5f, 0.2f, kLinear, true, true, 0.25f),
      at(0.125, 0.5f, 0.2f, kLinear, true, true, 0.375f)}},
    {"a clock that goes back snaps to the target",
     {at(1, 0, 0.2f, kLinear, false, false, 0), at(1, 1, 0.2f, kLinear, false, true, 0),
      at(0.5, 1, 0.2f, kLinear, false, false, 1), at(0.6, 1, 0.2f, kLinear, false, false, 1)}},
    {"ease-out cubic",
     {at(0, 0, 0.2f, kCubic, false, false, 0), at(0, 1, 0.2f, kCubic, false, true, 0),
      at(0.05, 1, 0.2f, kCubic, false, true, 0.578125f)}},
    {"smoothstep",
     {at(0, 0, 0.2f, kSmooth, false, false, 0), at(0, 1, 0.2f, kSmooth, false, true, 0),
      at(0.05, 1, 0.2f, kSmooth, false, true, 0.15625f)}},
    {"an unknown easing byte behaves as smoothstep",
     {at(0, 0, 0.2f, kByte9, false, false, 0), at(0, 1, 0.2f, kByte9, false, true, 0),
      at(0.05, 1, 0.2f, kByte9, false, true, 0.15625f)}},
};

TEST(Transitions, StepsOnTheHarnessClock) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case keeps state stored under the shared id from leaking into the
    // next case.
    Harness h;
    const Id id = Id::make("tambrelo-test-transition");
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      h.set_time(s.t);
      Animated got;
      h.run([&](Context& ctx) { got = animate_value(s.duration, s.easing, ctx, id, s.target, s.reduced, s.scale); });
      EXPECT_EQ(got.animating, s.animating);
      if (s.animating) {
        // Values in motion get a small tolerance; a finished one must equal its target exactly, so
        // callers can compare against it.
        EXPECT_NEAR(got.value, s.value, 1e-6f);
      } else {
        EXPECT_EQ(got.value, s.value);  // the exact target
      }
    }
  }
}

// Counts repaint requests through the context's callback: a running transition must ask for the
// next frame, and a settled one must not keep the application awake.
TEST(Transitions, RepaintsOnlyWhileRunning) {
  Harness h;
  int requests = 0;
  h.ctx().set_request_repaint_callback([&](const toolkit::RequestRepaintInfo&) { ++requests; });
  const Id id = Id::make("tambrelo-test-hover");
  auto frame = [&](double t, bool on) {
    h.set_time(t);
    int before = 0;
    Animated got;
    h.run([&](Context& ctx) {
      // Taken inside the frame, so that only requests made by the call below are counted.
      before = requests;
      got = animate_bool(0.1f, Easing::EaseOutCubic, ctx, id, on, false);
      EXPECT_EQ(requests - before, got.animating ? 1 : 0);
    });
    return got;
  };
  frame(0.0, false);
  frame(0.0, false);
  EXPECT_EQ(h.output().repaint_delay, toolkit::kNoRepaint) << "a settled transition asks for no frame";
  int running = 0;
  // The first frame starts the move and already counts as running. Frames at 0/60 to 5/60 s after
  // it are running, which makes 6; at 6/60 s the 0.1 s are over.
  for (double t = 0.5; t < 0.7; t += 1.0 / 60.0) {
    running += frame(t, true).animating;
  }
  EXPECT_EQ(running, 6) << "0.1 s at 60 frames a second";
  // The settled frames before and after the move must have added nothing to the total.
  EXPECT_EQ(requests, running);
  frame(1.0, true);
  EXPECT_EQ(h.output().repaint_delay, toolkit::kNoRepaint);
  EXPECT_EQ(requests, running);
}

TEST(Transitions, ForwardFormsAgree) {
  // The bool forms scale by distance and head for 0 or 1; the float form
  // does not scale; the linear bool form runs on the region's context.
  Harness h;
  const Id id = Id::make("tambrelo-test-forms");
  auto run = [&](double t, auto&& call) {
    h.set_time(t);
    Animated out;
    h.run_ui([&](toolkit::Region& r) { out = call(r); });
    return out;
  };
  auto bool_linear = [&](bool on) {
    // The flag is captured by value because the returned lambda outlives this call; a reference to
    // the parameter would dangle. The same holds for target below.
    return [&, on](toolkit::Region& r) { return animate_bool_linear(r, id, on, 0.2f, false); };
  };
  auto flt = [&](float target) {
    return [&, target](toolkit::Region& r) {
      // A derived id keeps the float's state apart from the bool's, as both use the same harness.
      return animate_float(0.2f, Easing::Linear, r.ctx(), id.with("f"), target, false);
    };
  };
  run(0, bool_linear(false));
  run(0, bool_linear(true));
  run(0.1, bool_linear(true));
  // Redirecting must return the value on show, 0.5, with no jump. Half the distance is left, so
  // the move back ends 0.1 s later, at 0.2.
  EXPECT_EQ(run(0.1, bool_linear(false)), (Animated{true, 0.5f}));
  EXPECT_NEAR(run(0.15, bool_linear(false)).value, 0.25f, 1e-6f);
  EXPECT_EQ(run(0.2, bool_linear(false)), (Animated{false, 0.0f}));

  // The clock returns to 0 here. The float form has not been called under its id before, so this
  // counts as a first call and rests on its target.
  run(0, flt(0));
  run(0, flt(1));
  run(0.1, flt(1));
  run(0.1, flt(0));
  // Without scaling, the way back from 0.5 takes the full 0.2 s: half way, at 0.2, the value is
  // 0.25, and it ends at 0.3.
  EXPECT_NEAR(run(0.2, flt(0)).value, 0.25f, 1e-6f);
  EXPECT_EQ(run(0.3, flt(0)), (Animated{false, 0.0f}));
}

}  // namespace
}  // namespace tambrelo::widgets
