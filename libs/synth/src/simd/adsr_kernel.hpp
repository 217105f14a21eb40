#pragma once
// LegacyAdsr::tick across lanes, for the tier kernels. A tick is the stage's
// one-pole step, level += (target - level) x coefficient, exactly as the scalar
// envelope computes it; the stage changes (attack reaching 1, decay reaching
// the sustain level, release falling to 1e-4) are rare and taken on a side
// path with the scalar envelope's snaps. A lane with coefficient 0 and no end
// levels never changes: that is how lanes are frozen once their voice is done.

#include <limits>

#include "simd/lanes.hpp"
#include "tambrelo/synth/voice/adsr_lanes.hpp"

namespace tambrelo::simd {
namespace {

template <class F>
struct AdsrKernel {
  using M = typename F::Mask;
  F level, stage, target, coefficient, rise, fall, attack, decay, release, sustain;

  TAMBRELO_LANE void load(const AdsrLanes& s, std::size_t first) {
    level = F::load(s.level + first);
    stage = F::load(s.stage + first);
    target = F::load(s.target + first);
    coefficient = F::load(s.coefficient + first);
    rise = F::load(s.rise + first);
    fall = F::load(s.fall + first);
    attack = F::load(s.attack + first);
    decay = F::load(s.decay + first);
    release = F::load(s.release + first);
    sustain = F::load(s.sustain + first);
  }
  // Stage and level are all the envelope keeps; the rest follows from them.
  TAMBRELO_LANE void store(AdsrLanes& s, std::size_t first) const {
    level.store(s.level + first);
    stage.store(s.stage + first);
  }

  // One step of every lane; the clamped levels. Sets `ended` when some lane's
  // release has just ended (its voice may now be idle).
  TAMBRELO_LANE F tick(bool& ended) {
    level = level + (target - level) * coefficient;
    const M up = level >= rise;
    const M down = level <= fall;
    if (__builtin_expect(any(up | down), 0)) ended |= end_stages(up, down);
    return clamp_unit(level);
  }

  // Attack reached 1: decay from exactly 1. Decay reached the sustain level:
  // sustain, the level not snapped. Release fell to 1e-4: idle at 0.
  bool end_stages(M up, M down) {
    const F never = F::splat(std::numeric_limits<float>::infinity());
    const F zero = F::splat(0.0f);
    const M released = down & (stage == F::splat(4.0f));
    const M decayed = and_not(down, released);
    level = select(up, F::splat(1.0f), level);
    stage = select(up, F::splat(2.0f), stage);
    target = select(up, sustain - F::splat(0.001f), target);
    coefficient = select(up, decay, coefficient);
    rise = select(up, never, rise);
    fall = select(up, sustain, fall);

    stage = select(decayed, F::splat(3.0f), stage);
    target = select(decayed, sustain, target);
    fall = select(decayed, zero - never, fall);

    level = select(released, zero, level);
    stage = select(released, zero, stage);
    target = select(released, zero, target);
    coefficient = select(released, zero, coefficient);
    fall = select(released, zero - never, fall);
    return any(released);
  }

  // Idle at level 0 (the all-sound-off fade has ended).
  TAMBRELO_LANE void silence(M lanes) {
    const F zero = F::splat(0.0f);
    level = select(lanes, zero, level);
    stage = select(lanes, zero, stage);
    freeze(lanes);
  }
  // The lanes keep their stage and level from now on.
  TAMBRELO_LANE void freeze(M lanes) {
    const F never = F::splat(std::numeric_limits<float>::infinity());
    const F zero = F::splat(0.0f);
    target = select(lanes, zero, target);
    coefficient = select(lanes, zero, coefficient);
    rise = select(lanes, never, rise);
    fall = select(lanes, zero - never, fall);
  }

  TAMBRELO_LANE M idle() const { return stage == F::splat(0.0f); }
};

}  // namespace
}  // namespace tambrelo::simd
