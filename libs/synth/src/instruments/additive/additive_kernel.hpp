#pragma once
// AdditiveVoice::render across lanes, one voice per lane; included only by the
// per-tier kernel files. Every lane runs the scalar voice's steps in the
// scalar voice's order, partial after partial. A lane whose voice becomes idle
// is frozen where it stopped (its partials step by 0 and decay by 1) and adds
// -0 from then on, which leaves every sum unchanged. Partials silent in every
// lane for the whole call (level 0, or amplitude 0) take no sine. Phases stay
// in [0, 1), so the sines' arguments lie in [0, 2 pi), where the unchecked
// sine gives sin_in_floats' bits.

#include <algorithm>
#include <cstddef>
#include <tuple>

#include "simd/adsr_kernel.hpp"
#include "simd/fade_kernel.hpp"
#include "simd/lane_group.hpp"
#include "simd/lanes.hpp"
#include "simd/sine_float.hpp"
#include "tambrelo/synth/instruments/additive/additive_lanes.hpp"

namespace tambrelo::simd {
namespace {

// One frame's step of a partial's phase and level, on lanes of any width.
template <class V>
TAMBRELO_LANE void step_partial(V& phase, V increment, V& level, V decay) {
  const V one = V::splat(1.0f);
  phase = phase + increment;
  phase = select(phase >= one, phase - one, phase);
  level = level * decay;
  level = select(level < V::splat(1e-9f), V::splat(0.0f), level);
}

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
    sum = sum + sine * F::load(b->amplitude[p]) * F::load(b->level[p]);
    step(p);
  }

  // Partial p's phase and level stepped, no term: for a partial silent in
  // every lane, whose term is a zero, which leaves the sum as it is.
  TAMBRELO_LANE void step(std::size_t p) {
    F phase = F::load(b->phase[p]);
    F level = F::load(b->level[p]);
    step_partial(phase, F::load(b->increment[p]), level, F::load(b->decay[p]));
    phase.store(b->phase[p]);
    level.store(b->level[p]);
  }

  // Row p of `rows` beside row p + 1, on lanes W twice as wide.
  template <class W>
  TAMBRELO_LANE W pair(const float (*rows)[AdditiveLaneBlock::kLanes], std::size_t p) const {
    return side_by_side(F::load(rows[p]), F::load(rows[p + 1]));
  }

  // take for partials p and p + 1 at once, their sines side by side: the
  // terms and steps on the wider lanes, the sum in partial order.
  template <class W>
  TAMBRELO_LANE void take_pair(std::size_t p, W sines) {
    W level = pair<W>(b->level, p);
    const auto terms = halves(sines * pair<W>(b->amplitude, p) * level);
    sum = (sum + terms.low) + terms.high;
    W phase = pair<W>(b->phase, p);
    step_partial(phase, pair<W>(b->increment, p), level, pair<W>(b->decay, p));
    store_halves(phase, b->phase[p], b->phase[p + 1]);
    store_halves(level, b->level[p], b->level[p + 1]);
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

  // One past the last partial that sounds in some lane: above it every
  // partial has level 0 or amplitude 0 in every lane, and stays so for the
  // call (a level of 0 decays to 0).
  TAMBRELO_LANE std::size_t sounding_partials(std::size_t partials) const {
    const F zero = F::splat(0.0f);
    for (std::size_t p = partials; p > 0; --p) {
      const M silent = (F::load(b->level[p - 1]) == zero) | (F::load(b->amplitude[p - 1]) == zero);
      if (bits(silent) != bits(zero == zero)) return p;
    }
    return 0;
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
  g = sin_in_floats_unchecked(g);
#pragma GCC unroll 8
  for (std::size_t j = 0; j < P; ++j) {
#pragma GCC unroll 4
    for (std::size_t n = 0; n < N; ++n) lanes[n].take(p + j, g.v[j * N + n]);
  }
}

// The same for a full block beside one on lanes half as wide, whose sines,
// terms and steps go two partials to a full-width vector: a narrow step
// costs about as much as a full one. The two blocks' sines are taken apart,
// which spills fewer registers than all of them together.
template <std::size_t P, class FA, class FB>
TAMBRELO_LANE void add_partials(AdditiveBlockLanes<FA>& a, AdditiveBlockLanes<FB>& b, std::size_t p) {
  static_assert(2 * FB::kLanes == FA::kLanes);
  if constexpr (P % 2 == 0) {
    Group<FA, P> g;
    Group<FA, P / 2> h;
#pragma GCC unroll 8
    for (std::size_t j = 0; j < P; ++j) g.v[j] = a.argument(p + j);
#pragma GCC unroll 4
    for (std::size_t j = 0; j < P / 2; ++j) h.v[j] = side_by_side(b.argument(p + 2 * j), b.argument(p + 2 * j + 1));
    g = sin_in_floats_unchecked(g);
#pragma GCC unroll 8
    for (std::size_t j = 0; j < P; ++j) a.take(p + j, g.v[j]);
    h = sin_in_floats_unchecked(h);
#pragma GCC unroll 4
    for (std::size_t j = 0; j < P / 2; ++j) b.take_pair(p + 2 * j, h.v[j]);
  } else {
    Group<FA, P> ga;
    Group<FB, P> gb;
#pragma GCC unroll 8
    for (std::size_t j = 0; j < P; ++j) {
      ga.v[j] = a.argument(p + j);
      gb.v[j] = b.argument(p + j);
    }
    ga = sin_in_floats_unchecked(ga);
    gb = sin_in_floats_unchecked(gb);
#pragma GCC unroll 8
    for (std::size_t j = 0; j < P; ++j) {
      a.take(p + j, ga.v[j]);
      b.take(p + j, gb.v[j]);
    }
  }
}

// Frame by frame: the partials that sound in some block, in order, Width of
// them at a time (add<P>(p): partials p..p+P-1 of every block), the silent
// ones above them stepped without a sine, then every block's envelope and
// fade. All blocks have the same partial count. Skipped partials and silent
// ones add 0 to a sum that is never -0. each(f): f on every block's lanes.
template <std::size_t Width, class Add, class Each>
TAMBRELO_LANE void render_additive_frames(std::size_t partials, std::size_t sounding, std::size_t frames, Add&& add,
                                          Each&& each) {
  for (std::size_t i = 0; i < frames; ++i) {
    each([](auto& l) TAMBRELO_INLINED { l.sum = decltype(l.sum)::splat(0.0f); });
    std::size_t p = 0;
    for (; p + Width <= sounding; p += Width) add.template operator()<Width>(p);
    for (; p < sounding; ++p) add.template operator()<1>(p);
    for (; p < partials; ++p) each([p](auto& l) TAMBRELO_INLINED { l.step(p); });
    each([i, partials](auto& l) TAMBRELO_INLINED { l.finish(i, partials); });
  }
}

// N blocks side by side on lanes of one width.
template <class F, std::size_t N, std::size_t Width>
void render_additive_group(AdditiveLaneBlock* blocks, std::size_t frames) {
  const std::size_t partials = blocks[0].partials;
  AdditiveBlockLanes<F> lanes[N];
  std::size_t sounding = 0;
  for (std::size_t n = 0; n < N; ++n) {
    lanes[n].load(blocks[n]);
    sounding = std::max(sounding, lanes[n].sounding_partials(partials));
  }
  render_additive_frames<Width>(
      partials, sounding, frames, [&]<std::size_t P>(std::size_t p) TAMBRELO_INLINED { add_partials<P>(lanes, p); },
      [&](auto&& f) TAMBRELO_INLINED {
#pragma GCC unroll 4
        for (std::size_t n = 0; n < N; ++n) f(lanes[n]);
      });
  for (std::size_t n = 0; n < N; ++n) lanes[n].store();
}

// A full block beside one that fits narrower lanes FB.
template <class FA, class FB, std::size_t Width>
void render_additive_pair(AdditiveLaneBlock* blocks, std::size_t frames) {
  const std::size_t partials = blocks[0].partials;
  AdditiveBlockLanes<FA> a;
  AdditiveBlockLanes<FB> b;
  a.load(blocks[0]);
  b.load(blocks[1]);
  const std::size_t sounding = std::max(a.sounding_partials(partials), b.sounding_partials(partials));
  render_additive_frames<Width>(
      partials, sounding, frames, [&]<std::size_t P>(std::size_t p) TAMBRELO_INLINED { add_partials<P>(a, b, p); },
      [&](auto&& f) TAMBRELO_INLINED {
        f(a);
        f(b);
      });
  a.store();
  b.store();
}

// Blocks in pairs on the widest lanes, so that their sines overlap (a partly
// filled block rides along: its parked lanes add -0), the last pair's second
// block on the next narrower lanes when it fits them; a lone block on the
// narrowest of the lane types (widest first) that holds its voices. Width:
// how many partials' sines the tier's registers hold side by side.
template <std::size_t Width, class Widest, class... Narrower>
void render_additive_blocks(AdditiveLaneBlock* blocks, std::size_t count, std::size_t frames) {
  std::size_t g = 0;
  for (; count - g >= 2; g += 2) {
    if constexpr (sizeof...(Narrower) > 0) {
      using Half = std::tuple_element_t<0, std::tuple<Narrower...>>;
      if (blocks[g + 1].voices <= static_cast<std::size_t>(Half::kLanes)) {
        render_additive_pair<Widest, Half, Width>(blocks + g, frames);
        continue;
      }
    }
    render_additive_group<Widest, 2, Width>(blocks + g, frames);
  }
  if (count - g == 1) {
    with_lanes_for<Widest, Narrower...>(blocks[g].voices,
                                        [&]<class F>() { render_additive_group<F, 1, Width>(blocks + g, frames); });
  }
}

}  // namespace
}  // namespace tambrelo::simd
