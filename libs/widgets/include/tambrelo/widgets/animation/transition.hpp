#pragma once
// Per-id transitions of the kit: each frame a control asks for the value to
// draw now toward a target; the state lives in the context's temporary memory
// and advances only when asked for. While a transition runs the next frame is
// asked for; an idle interface asks for none. Interface thread only.

#include <cstdint>

#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/id.hpp"
#include "tambrelo/toolkit/region.hpp"

namespace tambrelo::widgets {

// The curve of a segment's progress; any other byte behaves as Smoothstep.
enum class Easing : std::uint8_t { Linear = 0, EaseOutCubic = 1, Smoothstep = 2 };

float ease(Easing easing, float p);

// One transition's current segment.
struct TransitionState {
  double start = 0.0;  // input time in seconds at which the segment began
  float from = 0.0f;
  float to = 0.0f;
  float duration = 0.0f;  // seconds, before distance scaling
  Easing easing = Easing::Smoothstep;
  bool scale_by_distance = false;
  bool operator==(const TransitionState&) const = default;
};

struct Animated {
  bool animating = false;
  float value = 0.0f;
  bool operator==(const Animated&) const = default;
};

// The general form: sanitises its inputs, advances the state under the id and
// asks for the next frame while it runs.
Animated animate_value(float duration, Easing easing, toolkit::Context& ctx, toolkit::Id id, float target,
                       bool reduced_motion, bool scale_by_distance);
// Without distance scaling.
Animated animate_float(float duration, Easing easing, toolkit::Context& ctx, toolkit::Id id, float target,
                       bool reduced_motion);
// Toward 1 when on and 0 when off, with distance scaling.
Animated animate_bool(float duration, Easing easing, toolkit::Context& ctx, toolkit::Id id, bool on,
                      bool reduced_motion);
Animated animate_bool_linear(const toolkit::Region& region, toolkit::Id id, bool on, float duration,
                             bool reduced_motion);

// The state update alone, on sanitised inputs; key is the memory key itself.
Animated advance_transition(toolkit::Context& ctx, toolkit::Id key, float target, double now, float duration,
                            Easing easing, bool scale_by_distance, bool reduced_motion);

// The memory key of a transition id.
toolkit::Id transition_key(toolkit::Id id);

}  // namespace tambrelo::widgets
