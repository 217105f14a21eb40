#pragma once
// ModalVoice::render with its PianoVoice fade across lanes, one voice per
// lane; included only by the per-tier kernel files. Every lane runs the scalar
// voice's steps in the scalar voice's order. A lane whose voice stops has its
// rotors kept where they were, its amplitudes and noise cleared as the voice's
// reset clears them, and its fade held; it adds -0 from then on.

#include <cstddef>

#include "simd/fade_kernel.hpp"
#include "simd/lanes.hpp"
#include "tambrelo/synth/instruments/piano/modal_lanes.hpp"

namespace tambrelo::simd {
namespace {

// The peak only decides when a voice has died away (below 0.00001). A lane
// with a partial that stays at least twice that loud over the whole call
// cannot stop by it: an amplitude falls by its decay each frame, rounded, so
// after j frames it is at least a x decay^j x (1 - 2^-24)^j, and decay^64
// taken by squaring errs by far less than the factor of two. When every
// sounding lane has such a partial, the call leaves the peak out.
template <class F>
bool peak_decides_nothing(const ModalLaneBlock& b, typename F::Mask alive) {
  using M = typename F::Mask;
  M loud = mask_from_bits(F{}, 0);
  for (const ModalLaneBlock::Partial& p : b.partial) {
    F fall = min_of(abs_of(F::load(p.decay)), F::splat(1.0f));
    for (std::size_t f = 1; f < ModalLaneBlock::kFrames; f *= 2) fall = fall * fall;
    loud = loud | (abs_of(F::load(p.amplitude)) * fall >= F::splat(0.00002f));
  }
  return !any(and_not(alive, loud));
}

// The hammer's noise burst of every lane.
template <class F>
struct HammerNoise {
  using M = typename F::Mask;
  F level, velocity_power, length, counter, previous, filtered;

  TAMBRELO_LANE void load(const ModalLaneBlock& b) {
    level = F::load(b.noise_level);
    velocity_power = F::load(b.velocity_power);
    length = F::load(b.noise_length);
    counter = F::load(b.noise_counter);
    previous = F::load(b.noise_previous);
    filtered = F::load(b.noise_filtered);
  }
  TAMBRELO_LANE void store(ModalLaneBlock& b) const {
    length.store(b.noise_length);
    counter.store(b.noise_counter);
    previous.store(b.noise_previous);
    filtered.store(b.noise_filtered);
  }
  // One frame's burst (0 where it is over).
  TAMBRELO_LANE F next(ModalLaneBlock& b) {
    const F zero = F::splat(0.0f);
    const F one = F::splat(1.0f);
    const M noisy = counter < length;
    if (!any(noisy)) return zero;
    lcg_step(noisy, b.noise_state, 1664525u, 1013904223u);
    const F white = top_24_bits(F{}, b.noise_state) / F::splat(8388607.5f) - one;
    filtered = select(noisy, filtered * F::splat(0.72f) + (white - previous), filtered);
    previous = select(noisy, white, previous);
    const F c = counter;
    const F t = max_of(one - c / length, zero);
    const F burst = level * t * t * t * min_of(c / F::splat(16.0f), one) * filtered * velocity_power;
    counter = select(noisy, counter + one, counter);
    return select(noisy, burst, zero);
  }
  TAMBRELO_LANE M over() const { return counter >= length; }
  TAMBRELO_LANE void clear(M lanes) {
    const F zero = F::splat(0.0f);
    counter = select(lanes, zero, counter);
    length = select(lanes, zero, length);
    previous = select(lanes, zero, previous);
    filtered = select(lanes, zero, filtered);
  }
};

// One partial of every lane: its amplitude, smoothing and two rotors.
template <class F>
struct ModalPartialLanes {
  F amplitude, smoothed, xa, ya, xb, yb, decay, sa, ca, sb, cb;
  TAMBRELO_LANE void load(const ModalLaneBlock::Partial& p) {
    amplitude = F::load(p.amplitude);
    smoothed = F::load(p.smoothed);
    xa = F::load(p.ax);
    ya = F::load(p.ay);
    xb = F::load(p.bx);
    yb = F::load(p.by);
    decay = F::load(p.decay);
    sa = F::load(p.a_sin);
    ca = F::load(p.a_cos);
    sb = F::load(p.b_sin);
    cb = F::load(p.b_cos);
  }
  TAMBRELO_LANE void store(ModalLaneBlock::Partial& p) const {
    xa.store(p.ax);
    ya.store(p.ay);
    xb.store(p.bx);
    yb.store(p.by);
    amplitude.store(p.amplitude);
    smoothed.store(p.smoothed);
  }
  // Partials `low` and `high`, on lanes N half as wide as F, side by side.
  template <class N>
  TAMBRELO_LANE void load_pair(const ModalLaneBlock::Partial& low, const ModalLaneBlock::Partial& high) {
    amplitude = side_by_side(N::load(low.amplitude), N::load(high.amplitude));
    smoothed = side_by_side(N::load(low.smoothed), N::load(high.smoothed));
    xa = side_by_side(N::load(low.ax), N::load(high.ax));
    ya = side_by_side(N::load(low.ay), N::load(high.ay));
    xb = side_by_side(N::load(low.bx), N::load(high.bx));
    yb = side_by_side(N::load(low.by), N::load(high.by));
    decay = side_by_side(N::load(low.decay), N::load(high.decay));
    sa = side_by_side(N::load(low.a_sin), N::load(high.a_sin));
    ca = side_by_side(N::load(low.a_cos), N::load(high.a_cos));
    sb = side_by_side(N::load(low.b_sin), N::load(high.b_sin));
    cb = side_by_side(N::load(low.b_cos), N::load(high.b_cos));
  }
  TAMBRELO_LANE void store_pair(ModalLaneBlock::Partial& low, ModalLaneBlock::Partial& high) const {
    store_halves(xa, low.ax, high.ax);
    store_halves(ya, low.ay, high.ay);
    store_halves(xb, low.bx, high.bx);
    store_halves(yb, low.by, high.by);
    store_halves(amplitude, low.amplitude, high.amplitude);
    store_halves(smoothed, low.smoothed, high.smoothed);
  }
  // One frame: the partial's left and right terms, its state stepped.
  TAMBRELO_LANE void step(const F& smoothing, F& left, F& right) {
    amplitude = amplitude * decay;
    smoothed = smoothed + (amplitude - smoothed) * smoothing;
    left = smoothed * (F::splat(0.62f) * xa + F::splat(0.38f) * xb);
    right = smoothed * (F::splat(0.38f) * xa + F::splat(0.62f) * xb);
    const F next_xa = ya * sa + xa * ca;
    const F next_ya = ya * ca - xa * sa;
    const F next_xb = yb * sb + xb * cb;
    const F next_yb = yb * cb - xb * sb;
    xa = next_xa;
    ya = next_ya;
    xb = next_xb;
    yb = next_yb;
  }
};

// The steady call's tail: each frame's partial sums with the noise, panned,
// faded and into the lanes' outputs.
template <class F>
void mix_modal_steady(ModalLaneBlock& b, std::size_t frames, const F* left_sum, const F* right_sum) {
  using M = typename F::Mask;
  const F pan_left = F::load(b.pan_left);
  const F pan_right = F::load(b.pan_right);
  HammerNoise<F> hammer;
  hammer.load(b);
  FadeKernel<F> fader;
  fader.load(b.fade, b.fade_step, b.fading);
  const M alive = mask_from_bits(F{}, static_cast<int>((1u << b.voices) - 1u) & ~static_cast<int>(b.ended));
  for (std::size_t i = 0; i < frames; ++i) {
    const F noise = hammer.next(b);
    const F l = pan_left * (noise + F::splat(0.52f) * left_sum[i]) * fader.fade;
    const F r = pan_right * (noise + F::splat(0.52f) * right_sum[i]) * fader.fade;
    select(alive, l, F::splat(-0.0f)).store(b.out_left + i * kLaneRow);
    select(alive, r, F::splat(-0.0f)).store(b.out_right + i * kLaneRow);
  }
  hammer.store(b);
}

// No lane fading and none able to die away in this call, so no lane stops:
// each partial runs through all the frames with its state in registers,
// adding into the frames' sums in the partials' order, which are the same
// sums, rounded alike, as frame after frame; then the noise, pan and mix.
template <class F>
void render_modal_steady(ModalLaneBlock& b, std::size_t frames) {
  const F zero = F::splat(0.0f);
  const F smoothing = F::load(b.smoothing);
  F left_sum[ModalLaneBlock::kFrames];
  F right_sum[ModalLaneBlock::kFrames];
  for (std::size_t i = 0; i < frames; ++i) left_sum[i] = right_sum[i] = zero;
  // Two partials at a time, so that two smoothing chains overlap; each
  // frame's sums still take them in partial order.
  static_assert(kModalLanePartials % 2 == 0);
  for (std::size_t k = 0; k < kModalLanePartials; k += 2) {
    ModalPartialLanes<F> first, second;
    first.load(b.partial[k]);
    second.load(b.partial[k + 1]);
    for (std::size_t i = 0; i < frames; ++i) {
      F l0, r0, l1, r1;
      first.step(smoothing, l0, r0);
      second.step(smoothing, l1, r1);
      left_sum[i] = (left_sum[i] + l0) + l1;
      right_sum[i] = (right_sum[i] + r0) + r1;
    }
    first.store(b.partial[k]);
    second.store(b.partial[k + 1]);
  }
  mix_modal_steady(b, frames, left_sum, right_sum);
}

// The same for a block on lanes N half as wide as W: two partials side by
// side in each W vector, so that the block's steps take half as many
// instructions. Four partials at a time; each frame's sums still take them
// in partial order.
template <class W, class N>
void render_modal_steady_paired(ModalLaneBlock& b, std::size_t frames) {
  const N zero = N::splat(0.0f);
  const N smoothing = N::load(b.smoothing);
  const W smoothing_pair = side_by_side(smoothing, smoothing);
  N left_sum[ModalLaneBlock::kFrames];
  N right_sum[ModalLaneBlock::kFrames];
  for (std::size_t i = 0; i < frames; ++i) left_sum[i] = right_sum[i] = zero;
  static_assert(kModalLanePartials % 4 == 0);
  for (std::size_t k = 0; k < kModalLanePartials; k += 4) {
    ModalPartialLanes<W> first, second;
    first.template load_pair<N>(b.partial[k], b.partial[k + 1]);
    second.template load_pair<N>(b.partial[k + 2], b.partial[k + 3]);
    for (std::size_t i = 0; i < frames; ++i) {
      W l0, r0, l1, r1;
      first.step(smoothing_pair, l0, r0);
      second.step(smoothing_pair, l1, r1);
      const auto left0 = halves(l0);
      const auto left1 = halves(l1);
      const auto right0 = halves(r0);
      const auto right1 = halves(r1);
      left_sum[i] = (((left_sum[i] + left0.low) + left0.high) + left1.low) + left1.high;
      right_sum[i] = (((right_sum[i] + right0.low) + right0.high) + right1.low) + right1.high;
    }
    first.store_pair(b.partial[k], b.partial[k + 1]);
    second.store_pair(b.partial[k + 2], b.partial[k + 3]);
  }
  mix_modal_steady(b, frames, left_sum, right_sum);
}

template <class F, bool Peak>
void render_modal_frames(ModalLaneBlock& b, std::size_t frames) {
  using M = typename F::Mask;
  const F zero = F::splat(0.0f);
  const F smoothing = F::load(b.smoothing);
  const F pan_left = F::load(b.pan_left);
  const F pan_right = F::load(b.pan_right);
  HammerNoise<F> hammer;
  hammer.load(b);
  FadeKernel<F> fader;
  fader.load(b.fade, b.fade_step, b.fading);
  // Lanes that stopped in an earlier call of this sub-block stay stopped.
  int ended = static_cast<int>(b.ended);
  M alive = mask_from_bits(F{}, static_cast<int>((1u << b.voices) - 1u) & ~ended);

  for (std::size_t i = 0; i < frames; ++i) {
    // 1. Partials: decay, smoothing, two rotations each
    F left_sum = zero;
    F right_sum = zero;
    F peak = zero;
    for (ModalLaneBlock::Partial& p : b.partial) {
      ModalPartialLanes<F> partial;
      partial.load(p);
      F l, r;
      partial.step(smoothing, l, r);
      partial.store(p);
      left_sum = left_sum + l;
      right_sum = right_sum + r;
      const F amplitude = partial.amplitude;
      const F smoothed = partial.smoothed;
      if constexpr (Peak) peak = max_of(peak, max_of(abs_of(amplitude), abs_of(smoothed)));
    }
    // 2. Hammer noise
    const F noise = hammer.next(b);
    // 3. Done once the burst is over and every partial has died away
    const M done = Peak ? alive & hammer.over() & (peak < F::splat(0.00001f)) : and_not(alive, alive);
    // 4., 5. Pan, fade, mix
    const F l = pan_left * (noise + F::splat(0.52f) * left_sum) * fader.fade;
    const F r = pan_right * (noise + F::splat(0.52f) * right_sum) * fader.fade;
    const M sounding = and_not(alive, done);
    select(sounding, l, F::splat(-0.0f)).store(b.out_left + i * kLaneRow);
    select(sounding, r, F::splat(-0.0f)).store(b.out_right + i * kLaneRow);
    const M faded = fader.advance(sounding);
    if (__builtin_expect(any(faded), 0)) fader.end(faded);

    // The voice resets: rotors kept, amplitudes and noise cleared.
    const M stopped = done | faded;
    if (__builtin_expect(any(stopped), 0)) {
      for (std::size_t k = 0; k < kModalLanePartials; ++k) {
        ModalLaneBlock::Partial& p = b.partial[k];
        select(stopped, F::load(p.ax), F::load(b.kept_ax[k])).store(b.kept_ax[k]);
        select(stopped, F::load(p.ay), F::load(b.kept_ay[k])).store(b.kept_ay[k]);
        select(stopped, F::load(p.bx), F::load(b.kept_bx[k])).store(b.kept_bx[k]);
        select(stopped, F::load(p.by), F::load(b.kept_by[k])).store(b.kept_by[k]);
        select(stopped, zero, F::load(p.amplitude)).store(p.amplitude);
        select(stopped, zero, F::load(p.smoothed)).store(p.smoothed);
      }
      hammer.clear(stopped);
      fader.freeze(stopped);
      ended |= bits(stopped);
      alive = and_not(alive, stopped);
    }
  }

  hammer.store(b);
  fader.store(b.fade, b.fading);
  b.ended = static_cast<std::uint32_t>(ended);
}

// Widest: the tier's widest lanes, on which a block of half as many voices
// runs its steady calls two partials to a vector.
template <class F, class Widest>
void render_modal_block(ModalLaneBlock& b, std::size_t frames) {
  const auto alive = mask_from_bits(F{}, static_cast<int>((1u << b.voices) - 1u) & ~static_cast<int>(b.ended));
  if (peak_decides_nothing<F>(b, alive)) {
    if (!any(F::load(b.fading) != F::splat(0.0f))) {
      if constexpr (2 * F::kLanes == Widest::kLanes) {
        render_modal_steady_paired<Widest, F>(b, frames);
      } else {
        render_modal_steady<F>(b, frames);
      }
    } else {
      render_modal_frames<F, false>(b, frames);
    }
  } else {
    render_modal_frames<F, true>(b, frames);
  }
}

// Each block on the narrowest of the lane types (widest first) that holds its voices.
template <class Widest, class... Narrower>
void render_modal_blocks(ModalLaneBlock* blocks, std::size_t count, std::size_t frames) {
  for (std::size_t g = 0; g < count; ++g) {
    with_lanes_for<Widest, Narrower...>(blocks[g].voices,
                                        [&]<class F>() { render_modal_block<F, Widest>(blocks[g], frames); });
  }
}

}  // namespace
}  // namespace tambrelo::simd
