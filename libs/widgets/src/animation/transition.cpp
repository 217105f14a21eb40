#include "tambrelo/widgets/animation/transition.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/sanitize.hpp"

namespace tambrelo::widgets {
namespace {

// 0.99999997 as a 32-bit float, widened: a segment this far along is done.
constexpr double kFinished = 0.9999999701976776;

float effective_duration(const TransitionState& s) {
  return s.scale_by_distance ? s.duration * std::min(std::fabs(s.to - s.from), 1.0f) : s.duration;
}

// The segment's value at now; finished segments give their target exactly.
Animated evaluate(const TransitionState& s, double now) {
  float d = effective_duration(s);
  if (s.from == s.to || d == 0.0f) {
    return {false, s.to};
  }
  double t = std::clamp((now - s.start) / static_cast<double>(d), 0.0, 1.0);
  if (t >= kFinished) {
    return {false, s.to};
  }
  float p = ease(s.easing, static_cast<float>(std::min(t, 1.0)));
  if (!std::isfinite(p)) {
    p = 0.0f;
  }
  return {true, s.from * (1.0f - p) + s.to * p};
}

}  // namespace

float ease(Easing easing, float p) {
  switch (easing) {
    case Easing::Linear: return p;
    case Easing::EaseOutCubic: {
      float q = 1.0f - p;
      return 1.0f - q * q * q;
    }
    default: return p * p * (3.0f - 2.0f * p);
  }
}

toolkit::Id transition_key(toolkit::Id id) { return id.with("kitra-transition"); }

Animated advance_transition(toolkit::Context& ctx, toolkit::Id key, float target, double now, float duration,
                            Easing easing, bool scale_by_distance, bool reduced_motion) {
  toolkit::Memory& memory = ctx.memory();
  TransitionState* stored = memory.temp_ptr<TransitionState>(key);
  const TransitionState at_rest{now, target, target, duration, easing, scale_by_distance};
  if (stored == nullptr) {
    // Seen for the first time: it starts at its target.
    memory.insert_temp(key, at_rest);
    return {false, target};
  }
  TransitionState& s = *stored;

  // Snap: no duration, no motion wanted, or a clock that went back.
  if (duration == 0.0f || reduced_motion || s.start > now) {
    s = at_rest;
    return {false, target};
  }

  // Continue the same segment.
  if (s.to == target && s.duration == duration && s.easing == easing && s.scale_by_distance == scale_by_distance) {
    return evaluate(s, now);
  }

  // Restart from the value shown, with the new parameters.
  float shown = evaluate(s, now).value;
  s = TransitionState{now, shown, target, duration, easing, scale_by_distance};
  if (shown == target || effective_duration(s) == 0.0f) {
    return {false, target};
  }
  return {true, shown};
}

Animated animate_value(float duration, Easing easing, toolkit::Context& ctx, toolkit::Id id, float target,
                       bool reduced_motion, bool scale_by_distance) {
  target = finite_or(target, 0.0f);
  duration = std::max(finite_or(duration, 0.0f), 0.0f);
  double now = finite_or(ctx.input_time(), 0.0);
  Animated out =
      advance_transition(ctx, transition_key(id), target, now, duration, easing, scale_by_distance, reduced_motion);
  // Asked for only after the state is stored, and only while it runs.
  if (out.animating) {
    ctx.request_repaint();
  }
  return out;
}

Animated animate_float(float duration, Easing easing, toolkit::Context& ctx, toolkit::Id id, float target,
                       bool reduced_motion) {
  return animate_value(duration, easing, ctx, id, target, reduced_motion, false);
}

Animated animate_bool(float duration, Easing easing, toolkit::Context& ctx, toolkit::Id id, bool on,
                      bool reduced_motion) {
  return animate_value(duration, easing, ctx, id, on ? 1.0f : 0.0f, reduced_motion, true);
}

Animated animate_bool_linear(const toolkit::Region& region, toolkit::Id id, bool on, float duration,
                             bool reduced_motion) {
  return animate_bool(duration, Easing::Linear, region.ctx(), id, on, reduced_motion);
}

}  // namespace tambrelo::widgets
