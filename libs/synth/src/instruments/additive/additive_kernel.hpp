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
#include "simd/lane_group.hpp"
#include "simd/sine_float.hpp"
#include "tambrelo/synth/instruments/additive/additive_lanes.hpp"

namespace tambrelo::simd {
namespace {

// One block's lanes while it renders: the envelope, gain and fade; the
// partials stay in the block.
template <class F>
struct AdditiveBlockLanes {
  using M = typename F::Mask;
  AdditiveLaneBlock* b;
  AdsrKernel<F> envelope;
  F gain;
  FadeKernel<F> fader;
  M alive;
  F sum;

  TAMBRELO_LANE void load(AdditiveLaneBlock& block) {
    b = &block;
    envelope.load(b->envelope, 0);
    gain = F::load(b->gain);
    fader.load(b->fade, b->fade_step, b->fading);
    alive = mask_from_bits(F{}, static_cast<int>((1u << b->voices) - 1u));
  }

  // Partial p's sine argument this frame.
  TAMBRELO_LANE F argument(std::size_t p) const { return F::splat(6.2831855f) * F::load(b->phase[p]); }

  // Partial p's term into the sum, its phase and level stepped.
  TAMBRELO_LANE void take(std::size_t p, F sine) {
    const F zero = F::splat(0.0f);
    const F one = F::splat(1.0f);
    F level = F::load(b->level[p]);
    sum = sum + sine * F::load(b->amplitude[p]) * level;
    F phase = F::load(b->phase[p]) + F::load(b->increment[p]);
    phase = select(phase >= one, phase - one, phase);
    phase.store(b->phase[p]);
    level = level * F::load(b->decay[p]);
    level = select(level < F::splat(1e-9f), zero, level);
    level.store(b->level[p]);
  }

  // 2.-4. Envelope, velocity, fade of frame i; the faded sample still counts.
  TAMBRELO_LANE void finish(std::size_t i, std::size_t partials) {
    const F zero = F::splat(0.0f);
    const F one = F::splat(1.0f);
    bool ended = false;
    const F value = sum * envelope.tick(ended) * gain * fader.fade;
    const M faded = fader.advance();
    if (__builtin_expect(any(faded), 0)) {
      envelope.silence(faded);
      fader.end(faded);
      ended = true;
    }
    select(alive, value, F::splat(-0.0f)).store(b->out + i * kLaneRow);

    // A voice is done once its envelope is idle.
    if (__builtin_expect(ended, 0)) {
      const M done = alive & envelope.idle();
      if (any(done)) {
        for (std::size_t p = 0; p < partials; ++p) {
          select(done, zero, F::load(b->increment[p])).store(b->increment[p]);
          select(done, one, F::load(b->decay[p])).store(b->decay[p]);
        }
        fader.freeze(done);
        alive = and_not(alive, done);
      }
    }
  }

  TAMBRELO_LANE void store() {
    envelope.store(b->envelope, 0);
    fader.store(b->fade, b->fading);
  }
};

// Partials p..p+P-1 of every block of a group: the N x P sines side by side,
// then each block's terms added in partial order.
template <std::size_t P, class F, std::size_t N>
TAMBRELO_LANE void add_partials(AdditiveBlockLanes<F> (&lanes)[N], std::size_t p) {
  Group<F, N * P> g;
#pragma GCC unroll 8
  for (std::size_t j = 0; j < P; ++j) {
#pragma GCC unroll 4
    for (std::size_t n = 0; n < N; ++n) g.v[j * N + n] = lanes[n].argument(p + j);
  }
  g = sin_in_floats(g);
#pragma GCC unroll 8
  for (std::size_t j = 0; j < P; ++j) {
#pragma GCC unroll 4
    for (std::size_t n = 0; n < N; ++n) lanes[n].take(p + j, g.v[j * N + n]);
  }
}

// N blocks side by side, frame by frame: the partials in order, Width of them
// at a time, then every block's envelope and fade. All blocks have the same
// partial count. Skipped partials add 0 to a sum that is never -0.
template <class F, std::size_t N, std::size_t Width>
void render_additive_group(AdditiveLaneBlock* blocks, std::size_t frames) {
  const std::size_t partials = blocks[0].partials;
  AdditiveBlockLanes<F> lanes[N];
  for (std::size_t n = 0; n < N; ++n) lanes[n].load(blocks[n]);
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t n = 0; n < N; ++n) lanes[n].sum = F::splat(0.0f);
    std::size_t p = 0;
    for (; p + Width <= partials; p += Width) add_partials<Width>(lanes, p);
    for (; p < partials; ++p) add_partials<1>(lanes, p);
#pragma GCC unroll 4
    for (std::size_t n = 0; n < N; ++n) lanes[n].finish(i, partials);
  }
  for (std::size_t n = 0; n < N; ++n) lanes[n].store();
}

// Blocks in pairs on the widest lanes, so that their sines overlap (a partly
// filled block rides along: its parked lanes add -0); a lone block on the
// narrowest of the lane types (widest first) that holds its voices. Width:
// how many partials' sines the tier's registers hold side by side.
template <std::size_t Width, class Widest, class... Narrower>
void render_additive_blocks(AdditiveLaneBlock* blocks, std::size_t count, std::size_t frames) {
  std::size_t g = 0;
  for (; count - g >= 2; g += 2) render_additive_group<Widest, 2, Width>(blocks + g, frames);
  if (count - g == 1) {
    with_lanes_for<Widest, Narrower...>(blocks[g].voices,
                                        [&]<class F>() { render_additive_group<F, 1, Width>(blocks + g, frames); });
  }
}

}  // namespace
}  // namespace tambrelo::simd
