#pragma once
// AdditiveVoice::render across lanes, one voice per lane; included only by the
// per-tier kernel files. Every lane runs the scalar voice's steps in the
// scalar voice's order, partial after partial. A lane whose voice becomes idle
// is frozen where it stopped (its partials step by 0 and decay by 1) and adds
// -0 from then on, which leaves every sum unchanged.

#include <cstddef>

#include "simd/adsr_kernel.hpp"
#include "simd/fade_kernel.hpp"
#include "simd/lanes.hpp"
#include "simd/sine_group.hpp"
#include "tambrelo/synth/instruments/additive/additive_lanes.hpp"

namespace tambrelo::simd {
namespace {

// Partials p..p+P-1 of one frame: their terms added to `sum` in order, their
// phases and levels stepped.
template <std::size_t P, class F>
TAMBRELO_LANE F add_partials(AdditiveLaneBlock& b, std::size_t p, F sum) {
  const F zero = F::splat(0.0f);
  const F one = F::splat(1.0f);
  F phase[P];
  F x[P];
#pragma GCC unroll 8
  for (std::size_t j = 0; j < P; ++j) {
    phase[j] = F::load(b.phase[p + j]);
    x[j] = F::splat(6.2831855f) * phase[j];
  }
  sin_f32_side_by_side(x);
#pragma GCC unroll 8
  for (std::size_t j = 0; j < P; ++j) {
    F level = F::load(b.level[p + j]);
    sum = sum + x[j] * F::load(b.amplitude[p + j]) * level;
    phase[j] = phase[j] + F::load(b.increment[p + j]);
    phase[j] = select(phase[j] >= one, phase[j] - one, phase[j]);
    phase[j].store(b.phase[p + j]);
    level = level * F::load(b.decay[p + j]);
    level = select(level < F::splat(1e-9f), zero, level);
    level.store(b.level[p + j]);
  }
  return sum;
}

template <class F, std::size_t Width>
void render_additive_block(AdditiveLaneBlock& b, std::size_t frames) {
  using M = typename F::Mask;
  const F zero = F::splat(0.0f);
  const F one = F::splat(1.0f);
  const std::size_t partials = b.partials;

  AdsrKernel<F> envelope;
  envelope.load(b.envelope, 0);
  const F gain = F::load(b.gain);
  FadeKernel<F> fader;
  fader.load(b.fade, b.fade_step, b.fading);
  M alive = mask_from_bits(F{}, static_cast<int>((1u << b.voices) - 1u));

  for (std::size_t i = 0; i < frames; ++i) {
    // 1. Partials, in order; skipped ones add 0 to a sum that is never -0.
    // The sines of Width partials are taken side by side, their terms then
    // added one by one.
    F sum = zero;
    std::size_t p = 0;
    for (; p + Width <= partials; p += Width) sum = add_partials<Width>(b, p, sum);
    for (; p < partials; ++p) sum = add_partials<1>(b, p, sum);
    // 2.-4. Envelope, velocity, fade; the faded sample still counts.
    bool ended = false;
    const F value = sum * envelope.tick(ended) * gain * fader.fade;
    const M faded = fader.advance();
    if (__builtin_expect(any(faded), 0)) {
      envelope.silence(faded);
      fader.end(faded);
      ended = true;
    }
    select(alive, value, F::splat(-0.0f)).store(b.out + i * kLaneRow);

    // A voice is done once its envelope is idle.
    if (__builtin_expect(ended, 0)) {
      const M done = alive & envelope.idle();
      if (any(done)) {
        for (std::size_t p = 0; p < partials; ++p) {
          select(done, zero, F::load(b.increment[p])).store(b.increment[p]);
          select(done, one, F::load(b.decay[p])).store(b.decay[p]);
        }
        fader.freeze(done);
        alive = and_not(alive, done);
      }
    }
  }

  envelope.store(b.envelope, 0);
  fader.store(b.fade, b.fading);
}

// Each block on the narrowest of the lane types (widest first) that holds its voices.
// Width: how many partials' sines the tier's registers hold side by side.
template <std::size_t Width, class... Widths>
void render_additive_blocks(AdditiveLaneBlock* blocks, std::size_t count, std::size_t frames) {
  for (std::size_t g = 0; g < count; ++g) {
    with_lanes_for<Widths...>(blocks[g].voices,
                              [&]<class F>() { render_additive_block<F, Width>(blocks[g], frames); });
  }
}

}  // namespace
}  // namespace tambrelo::simd
