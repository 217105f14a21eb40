#pragma once
// The models' 3 ms all-sound-off fade across lanes, for the tier kernels: a
// frame's output is scaled by the fade, then the fade takes its step; below
// 0.001 the fade has ended (1, step 1, not fading). A lane that is not fading
// holds fade 1 and step 1, which change nothing.

#include <cstddef>

#include "simd/lanes.hpp"

namespace tambrelo::simd {
namespace {

template <class F>
struct FadeKernel {
  using M = typename F::Mask;
  F fade, step, fading;

  TAMBRELO_LANE void load(const float* fades, const float* steps, const float* flags) {
    fade = F::load(fades);
    step = F::load(steps);
    fading = F::load(flags);
  }
  TAMBRELO_LANE void store(float* fades, float* flags) const {
    fade.store(fades);
    fading.store(flags);
  }
  // The fade moves on by a frame; the lanes where it has just ended.
  TAMBRELO_LANE M advance() {
    fade = fade * step;
    return fade < F::splat(0.001f);
  }
  // The same in the given lanes only.
  TAMBRELO_LANE M advance(M lanes) {
    fade = select(lanes, fade * step, fade);
    return lanes & (fade < F::splat(0.001f));
  }
  TAMBRELO_LANE void end(M lanes) {
    fade = select(lanes, F::splat(1.0f), fade);
    step = select(lanes, F::splat(1.0f), step);
    fading = select(lanes, F::splat(0.0f), fading);
  }
  // The lanes keep their fade from now on.
  TAMBRELO_LANE void freeze(M lanes) { step = select(lanes, F::splat(1.0f), step); }
};

}  // namespace
}  // namespace tambrelo::simd
