#pragma once
// FmVoice::render across lanes, one voice per float lane; included only by
// the per-tier kernel files, each of which builds some of the algorithms.
// Phases and their steps stay in doubles, as the scalar voice keeps them, and
// so does the sine: its argument m + 2 pi x phase is formed in doubles as the
// voice forms it, and its sine (fm_sine) is taken in doubles as accurately as
// the C library's, then rounded to float, where the voice rounds the C
// library's double sine. Every lane runs the same steps on the same values
// whatever the grouping, so it gets the same bits as the plain form
// (fm_plain_lane_kernel). A lane whose voice becomes idle is frozen where it
// stopped (no phase step, no envelope step, history kept) and adds -0 from
// then on, which leaves every sum unchanged.
// An operator silent in every lane of a group for a whole call (no
// amplitude, or an envelope resting at or falling below 0, as a held note of
// a patch with sustain 0 comes to) takes no sine: its output is a zero
// either way.

#include <array>
#include <cstddef>
#include <limits>
#include <utility>

#include "instruments/fm/fm_tier_kernels.hpp"
#include "simd/adsr_kernel.hpp"
#include "simd/fade_kernel.hpp"
#include "simd/lane_group.hpp"
#include "simd/lanes.hpp"
#include "tambrelo/synth/instruments/fm/fm_lanes.hpp"

namespace tambrelo::simd {
namespace {

inline constexpr double kFmTwoPi = 6.283185307179586;

// ---- the sine ---------------------------------------------------------------

// q's parity as the sign bit, for `shifted` = x / pi + 1.5 x 2^52, which
// holds the integer q in its low mantissa bits.
TAMBRELO_LANE D2 parity_as_sign(D2 shifted) {
  return {_mm_castsi128_pd(_mm_slli_epi64(_mm_castpd_si128(shifted.v), 63))};
}
#if defined(__AVX2__)
TAMBRELO_LANE D4 parity_as_sign(D4 shifted) {
  return {_mm256_castsi256_pd(_mm256_slli_epi64(_mm256_castpd_si256(shifted.v), 63))};
}
#endif
#if defined(__AVX512F__)
TAMBRELO_LANE D8 parity_as_sign(D8 shifted) {
  return {_mm512_castsi512_pd(_mm512_maskz_slli_epi64(0xFF, _mm512_castpd_si512(shifted.v), 63))};
}
#endif
template <class V, std::size_t N>
TAMBRELO_LANE Group<V, N> parity_as_sign(Group<V, N> a) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) TAMBRELO_INLINED {
    return Group<V, N>{{parity_as_sign(a.v[I])...}};
  }
  (std::make_index_sequence<N>{});
}

inline constexpr double kFmInvPi = 0.3183098861837907;
inline constexpr double kFmRoundShift = 6755399441055744.0;  // 1.5 x 2^52: adding it rounds to an integer
// (-1)^k / (2k + 1)! for k = 10 down to 1, each correctly rounded: P's
// coefficients, highest first for Horner's rule.
inline constexpr std::array<double, 10> kFmSineSeries = {
    1.9572941063391263e-20, -8.22063524662433e-18,  2.8114572543455206e-15, -7.647163731819816e-13,
    1.6059043836821613e-10, -2.505210838544172e-08, 2.7557319223985893e-06, -0.0001984126984126984,
    0.008333333333333333,   -0.16666666666666666,
};

// sin x in doubles, for the FM argument, whose magnitude stays below 31
// (2 pi, three modulators' 8 each and the feedback's pi). x = q pi + r with
// |r| <= pi/2: with fused multiply-add pi in two parts, the first product
// taken exactly; without it in three, the first two of 45 bits, whose
// products by q are exact (|q| < 256). The reduced r is then within a few
// 2^-53 of its own size: no double lies closer than 1.2e-16 to a multiple of
// pi below 60. sin r = r + r^3 P(r^2), P the Taylor series through r^21,
// whose first omitted term stays below 1.3e-18 on |r| <= pi/2: the sum is as
// accurate as the C library's double sine, as the voice's sine must be, and
// the float it is rounded to is the voice's. Then the sign of (-1)^q.
// Reduced exactly up to |x| < 800; beyond that the answer degrades but stays
// a sine's size.
template <class D>
TAMBRELO_LANE D fm_sine(D x) {
#if defined(__FMA__)
  const D shifted = fma(x, D::splat(kFmInvPi), D::splat(kFmRoundShift));
  const D q = shifted - D::splat(kFmRoundShift);
  const D r = fnma(q, D::splat(1.2246467991473532e-16), fnma(q, D::splat(3.141592653589793), x));
  const D z = r * r;
  D p = D::splat(kFmSineSeries[0]);
  for (std::size_t k = 1; k < kFmSineSeries.size(); ++k) p = fma(z, p, D::splat(kFmSineSeries[k]));
  const D sine = fma(z * r, p, r);
#else
  const D shifted = x * D::splat(kFmInvPi) + D::splat(kFmRoundShift);
  const D q = shifted - D::splat(kFmRoundShift);
  const D r = ((x - q * D::splat(3.1415926535897825)) - q * D::splat(1.0780605716316061e-14)) -
              q * D::splat(1.7687441132271401e-28);
  const D z = r * r;
  D p = D::splat(kFmSineSeries[0]);
  for (std::size_t k = 1; k < kFmSineSeries.size(); ++k) p = p * z + D::splat(kFmSineSeries[k]);
  const D sine = r + (z * r) * p;
#endif
  return flip_sign(sine, parity_as_sign(shifted));
}

// f(k) for the operators k = 0, 1, 2, 3 in that order, k a constant, so that
// the wiring's tests are settled when the kernel is built.
template <class Fn>
TAMBRELO_LANE void for_operators(Fn&& f) {
  [&]<int... K>(std::integer_sequence<int, K...>) TAMBRELO_INLINED { (f(std::integral_constant<int, K>{}), ...); }
  (std::make_integer_sequence<int, 4>{});
}

// Doubles with the lanes of a float vector, low lanes first.
template <class D, class F>
TAMBRELO_LANE D widen_lanes(F f) {
  const auto halves = split(f);
  return D{{halves.low, halves.high}};
}

// One block's lanes while it renders. F: the tier's floats, one lane per
// voice; D: doubles with as many lanes (a group of vectors), for the phases
// and the sines. A frame is the operator steps 3 down to 0, then finish():
// each step split around its sine, so that the sines of several blocks, and
// of operators that do not modulate each other, are taken side by side and
// their dependency chains (each modulator's sine feeds the next operator's)
// overlap, while every lane runs its own steps on the same values as the
// scalar voice.
template <class D, class F, int Algorithm>
struct FmBlockLanes {
  using M = typename F::Mask;
  using Doubles = D;
  static constexpr FmWiring wiring = kFmWirings[Algorithm];

  FmLaneBlock* b;
  D phase[4], increment[4];
  AdsrKernel<F> envelope[4];
  F amplitude[4];
  F latest, previous, gain, feedback;
  FadeKernel<F> fader;
  M alive;
  F kept_latest, kept_previous;  // the history of lanes that went idle
  F o[4];
  F level[4];  // this frame's clamped envelope levels
  bool ended;
  bool feeds_back;  // some lane's feedback amount is not 0

  TAMBRELO_LANE void load(FmLaneBlock& block) {
    b = &block;
    for (int k = 0; k < 4; ++k) {
      phase[k] = D::load(b->phase[k]);
      increment[k] = D::load(b->increment[k]);
      envelope[k].load(b->envelope[k], 0);
      amplitude[k] = F::load(b->amplitude[k]);
    }
    latest = F::load(b->history[0]);
    previous = F::load(b->history[1]);
    gain = F::load(b->gain);
    feedback = F::load(b->feedback);
    feeds_back = any(feedback != F::splat(0.0f));
    fader.load(b->fade, b->fade_step, b->fading);
    alive = mask_from_bits(F{}, static_cast<int>((1u << b->voices) - 1u));
    kept_latest = latest;
    kept_previous = previous;
  }

  // Operator K of this frame, in two halves around its sine (so that the
  // sines of several blocks can be taken together): the argument, from the
  // modulators above it, which have run; then the output and the phase step.
  // An operator with no modulator and no feedback has m = +0 (8 x +0, plus
  // 0 x the history when operator 3's amount is 0), and +0 + 2 pi x phase is
  // 2 pi x phase: its argument skips m.
  template <int K>
  TAMBRELO_LANE D argument() {
    if constexpr (K == 3) ended = false;
    level[K] = envelope[K].tick(ended);
    const D turn = D::splat(kFmTwoPi) * phase[K];
    if constexpr (wiring.modulators[K] == 0) {
      if (K != 3 || !feeds_back) return turn;
    }
    F sum = F::splat(0.0f);
    for_operators([&](auto j) TAMBRELO_INLINED {
      if constexpr (((wiring.modulators[K] >> j) & 1u) != 0) sum = sum + o[j];
    });
    F m = F::splat(8.0f) * sum;
    if constexpr (K == 3) m = m + feedback * F::splat(0.5f) * (latest + previous);
    return widen_lanes<D>(m) + turn;
  }

  // Operator K when it is silent for the whole call: its envelope and phase
  // step, its output is 0 (its true output is a zero too, and a zero of
  // either sign leaves every sum it goes into unchanged).
  template <int K>
  TAMBRELO_LANE void step_silent() {
    if constexpr (K == 3) ended = false;
    level[K] = envelope[K].tick(ended);
    output<K>(F::splat(0.0f));
  }

  // The lanes where operator k's output stays 0 for every frame of the call:
  // it has no amplitude, or its envelope is at or below 0 and its step only
  // keeps it there: a target at or below 0, and no end of stage that could
  // set a higher one (the end of a decay sets the sustain level, which must
  // be at or below 0 too; a release ends at 0; a stage without a falling end
  // never ends, since a level at or below 0 never reaches a rising one). A
  // fade or a frozen voice only holds it or sets it to 0.
  TAMBRELO_LANE M silent(int k) const {
    const F zero = F::splat(0.0f);
    const AdsrKernel<F>& e = envelope[k];
    const M no_higher_end = (e.sustain <= zero) | (e.stage == F::splat(4.0f)) |
                            (e.fall == F::splat(-std::numeric_limits<float>::infinity()));
    return (amplitude[k] == zero) | ((e.level <= zero) & (e.target <= zero) & no_higher_end);
  }

  template <int K>
  TAMBRELO_LANE void take(D sine) {
    output<K>(narrow(sine, F{}) * level[K] * amplitude[K]);
  }

  // Operator K's output this frame, and its phase step.
  template <int K>
  TAMBRELO_LANE void output(F value) {
    o[K] = value;
    if constexpr (K == 3) {
      previous = latest;
      latest = o[3];
    }
    phase[K] = phase[K] + increment[K];
    phase[K] = select(phase[K] >= D::splat(1.0), phase[K] - D::splat(1.0), phase[K]);
  }

  // The carriers' sum of frame i into the block's output row.
  TAMBRELO_LANE void finish(std::size_t i) {
    const F zero = F::splat(0.0f);
    F s = zero;
    for_operators([&](auto k) TAMBRELO_INLINED {
      if constexpr (wiring.carriers[k] != 0) s = s + o[k];
    });
    const F out = gain * s * fader.fade;
    const M faded = fader.advance();
    if (__builtin_expect(any(faded), 0)) {
      for (AdsrKernel<F>& e : envelope) e.silence(faded);
      latest = select(faded, zero, latest);
      previous = select(faded, zero, previous);
      fader.end(faded);
      ended = true;
    }
    select(alive, out, F::splat(-0.0f)).store(b->out + i * kLaneRow);

    // A voice is done once no carrier envelope runs.
    if (__builtin_expect(ended, 0)) {
      M running = zero != zero;
      for (int k = 0; k < 4; ++k) {
        if (wiring.carriers[k] != 0) running = running | (envelope[k].stage != zero);
      }
      const M done = and_not(alive, running);
      if (any(done)) {
        const auto done_d = mask_from_bits(D{}, bits(done));
        for (int k = 0; k < 4; ++k) {
          envelope[k].freeze(done);
          increment[k] = select(done_d, D::splat(0.0), increment[k]);
        }
        fader.freeze(done);
        kept_latest = select(done, latest, kept_latest);
        kept_previous = select(done, previous, kept_previous);
        alive = and_not(alive, done);
      }
    }
  }

  TAMBRELO_LANE void store() {
    for (int k = 0; k < 4; ++k) {
      phase[k].store(b->phase[k]);
      envelope[k].store(b->envelope[k], 0);
    }
    select(alive, latest, kept_latest).store(b->history[0]);
    select(alive, previous, kept_previous).store(b->history[1]);
    fader.store(b->fade, b->fading);
  }
};

// How deep operator k sits in the algorithm: 0 when nothing modulates it,
// else one more than its deepest modulator. Operators of one depth do not
// wait for each other within a frame.
constexpr int fm_depth(const FmWiring& wiring, int k) {
  int depth = 0;
  for (int j = k + 1; j < 4; ++j) {
    const int below = fm_depth(wiring, j) + 1;
    if (((wiring.modulators[k] >> j) & 1u) && below > depth) depth = below;
  }
  return depth;
}

// The operators of one depth, from 3 down (operator 3, when there, first:
// its step starts the frame).
struct FmLevel {
  int ops[4] = {};
  int count = 0;
};
constexpr FmLevel fm_level(const FmWiring& wiring, int depth) {
  FmLevel level;
  for (int k = 3; k >= 0; --k) {
    if (fm_depth(wiring, k) == depth) level.ops[level.count++] = k;
  }
  return level;
}

// fm_sine of each of T arguments, side by side in as few runs of at most Width
// as there can be, the runs as even as they can be (6 as 3 and 3, not 4 and 2).
template <std::size_t Width, std::size_t First, class D, std::size_t T>
TAMBRELO_LANE void sines_in_groups(D (&x)[T]) {
  if constexpr (First < T) {
    constexpr std::size_t runs = (T + Width - 1) / Width;
    constexpr std::size_t even = (T + runs - 1) / runs;
    constexpr std::size_t n = T - First < even ? T - First : even;
    Group<D, n> group;
    [&]<std::size_t... I>(std::index_sequence<I...>) TAMBRELO_INLINED { ((group.v[I] = x[First + I]), ...); }
    (std::make_index_sequence<n>{});
    group = fm_sine(group);
    [&]<std::size_t... I>(std::index_sequence<I...>) TAMBRELO_INLINED { ((x[First + I] = group.v[I]), ...); }
    (std::make_index_sequence<n>{});
    sines_in_groups<Width, First + n>(x);
  }
}

// Operator K of blocks G...: its arguments into x, its outputs from x, or its
// silent step.
template <int K, class D, class Lanes, std::size_t N, std::size_t... G>
TAMBRELO_LANE void arguments_of(Lanes (&lanes)[N], D* x, std::index_sequence<G...>) {
  ((x[G] = lanes[G].template argument<K>()), ...);
}
template <int K, class Lanes, std::size_t N, std::size_t... G>
TAMBRELO_LANE void silent_of(Lanes (&lanes)[N], std::index_sequence<G...>) {
  (lanes[G].template step_silent<K>(), ...);
}
template <int K, class D, class Lanes, std::size_t N, std::size_t... G>
TAMBRELO_LANE void outputs_of(Lanes (&lanes)[N], const D* x, std::index_sequence<G...>) {
  (lanes[G].template take<K>(x[G]), ...);
}

// The operators of one depth in every block of a group: their arguments,
// then all their sines, Width side by side, then their outputs.
template <int Depth, std::size_t Width, class Lanes, std::size_t N>
TAMBRELO_LANE void step_depth(Lanes (&lanes)[N]) {
  constexpr FmLevel level = fm_level(Lanes::wiring, Depth);
  if constexpr (level.count > 0) {
    constexpr auto blocks = std::make_index_sequence<N>{};
    typename Lanes::Doubles x[level.count * N];
    [&]<std::size_t... J>(std::index_sequence<J...>) TAMBRELO_INLINED {
      (arguments_of<level.ops[J]>(lanes, x + J * N, blocks), ...);
    }
    (std::make_index_sequence<level.count>{});
    sines_in_groups<Width, 0>(x);
    [&]<std::size_t... J>(std::index_sequence<J...>) TAMBRELO_INLINED {
      (outputs_of<level.ops[J]>(lanes, x + J * N, blocks), ...);
    }
    (std::make_index_sequence<level.count>{});
  }
}

// The same with some operators silent for the call: operator by operator,
// the sines of a live one's N blocks side by side; a silent one only steps.
// Live: bit k for operator k.
template <int Depth, class Lanes, std::size_t N>
TAMBRELO_LANE void step_depth(Lanes (&lanes)[N], unsigned live) {
  constexpr FmLevel level = fm_level(Lanes::wiring, Depth);
  constexpr auto blocks = std::make_index_sequence<N>{};
  [&]<std::size_t... J>(std::index_sequence<J...>) TAMBRELO_INLINED {
    (
        [&]() TAMBRELO_INLINED {
          constexpr int k = level.ops[J];
          if ((live >> k) & 1u) {
            typename Lanes::Doubles x[N];
            arguments_of<k>(lanes, x, blocks);
            sines_in_groups<N, 0>(x);
            outputs_of<k>(lanes, x, blocks);
          } else {
            silent_of<k>(lanes, blocks);
          }
        }(),
        ...);
  }
  (std::make_index_sequence<level.count>{});
}

// The plain form of a frame's operators: 3 down to 0, each sine by itself.
template <int K, class Lanes>
TAMBRELO_LANE void step_alone(Lanes& lanes) {
  lanes.template take<K>(fm_sine(lanes.template argument<K>()));
}

// N blocks side by side: each frame, the operators depth by depth, each
// taken by every block, so that the sines of one depth overlap. Width 0:
// the plain form, one block, its operators one after another.
template <class D, class F, int Algorithm, std::size_t N, std::size_t Width>
void render_fm_group(FmLaneBlock* blocks, std::size_t frames) {
  FmBlockLanes<D, F, Algorithm> lanes[N];
  for (std::size_t g = 0; g < N; ++g) lanes[g].load(blocks[g]);
  if constexpr (Width == 0) {
    static_assert(N == 1);
    for (std::size_t i = 0; i < frames; ++i) {
      step_alone<3>(lanes[0]);
      step_alone<2>(lanes[0]);
      step_alone<1>(lanes[0]);
      step_alone<0>(lanes[0]);
      lanes[0].finish(i);
    }
  } else {
    // Operators silent in every lane of the group take no sine. Operator 3's
    // last two outputs are the history the voices keep, so those two frames
    // take its sine (for the sign of its zeros).
    constexpr int voice_lanes = (1 << F::kLanes) - 1;
    unsigned live = 0;
    for (int k = 0; k < 4; ++k) {
      int silent = voice_lanes;
      for (std::size_t g = 0; g < N; ++g) silent &= bits(lanes[g].silent(k));
      if (silent != voice_lanes) live |= 1u << k;
    }
    const std::size_t last = frames < 2 ? 0 : frames - 2;
    const std::size_t ends[2] = {last, frames};
    const unsigned ops[2] = {live, live | 8u};
    std::size_t i = 0;
    for (int run = 0; run < 2; ++run) {
      if (ops[run] == 15u) {
        for (; i < ends[run]; ++i) {
          step_depth<0, Width>(lanes);
          step_depth<1, Width>(lanes);
          step_depth<2, Width>(lanes);
          step_depth<3, Width>(lanes);
#pragma GCC unroll 4
          for (std::size_t g = 0; g < N; ++g) lanes[g].finish(i);
        }
      } else {
        for (; i < ends[run]; ++i) {
          step_depth<0>(lanes, ops[run]);
          step_depth<1>(lanes, ops[run]);
          step_depth<2>(lanes, ops[run]);
          step_depth<3>(lanes, ops[run]);
#pragma GCC unroll 4
          for (std::size_t g = 0; g < N; ++g) lanes[g].finish(i);
        }
      }
    }
  }
  for (std::size_t g = 0; g < N; ++g) lanes[g].store();
}

// A block's lane types: the tier's floats, one lane per voice, and doubles
// with as many lanes.
template <class Floats, class Doubles>
struct FmLanes {
  static_assert(Floats::kLanes == Doubles::kLanes);
  using D = Doubles;
  using F = Floats;
  static constexpr int kLanes = Floats::kLanes;
};

// Blocks in pairs on the widest lanes, so that their chains overlap (a
// partly filled block rides along: its parked lanes add -0); a lone block on
// the narrowest of the FmLanes (widest first) that holds its voices. Larger
// groups spill more of their state than their overlap gains. Width: how many
// sines the tier's registers hold side by side.
template <class... Lanes>
struct FmLaneList {};

template <int Algorithm, std::size_t Width, class Wide, class... Narrower>
void render_fm_blocks(FmLaneList<Narrower...>, FmLaneBlock* blocks, std::size_t count, std::size_t frames) {
  using D = typename Wide::D;
  using F = typename Wide::F;
  std::size_t g = 0;
  for (; count - g >= 2; g += 2) render_fm_group<D, F, Algorithm, 2, Width>(blocks + g, frames);
  if (count - g == 1) {
    with_lanes_for<Wide, Narrower...>(blocks[g].voices, [&]<class W>() {
      render_fm_group<typename W::D, typename W::F, Algorithm, 1, Width>(blocks + g, frames);
    });
  }
}

// The plain form: every block by itself on the widest lanes.
template <int Algorithm, class Wide>
void render_fm_blocks_plain(FmLaneBlock* blocks, std::size_t count, std::size_t frames) {
  for (std::size_t g = 0; g < count; ++g) {
    render_fm_group<typename Wide::D, typename Wide::F, Algorithm, 1, 0>(blocks + g, frames);
  }
}

// The lanes of the tier this file is compiled for: 16, 8 or 4 voices a
// block, narrower lanes for a lone block that is not full, and how many
// sines of a block's lanes (each two vectors of doubles) its registers hold
// side by side.
#if defined(__AVX512F__)
inline constexpr FmTierBuild kFmTier = FmTierBuild::Avx512;
inline constexpr std::size_t kFmSineWidth = 1;
using FmWide = FmLanes<F16, Group<D8, 2>>;
using FmNarrower = FmLaneList<FmLanes<F8, Group<D4, 2>>, FmLanes<F4, Group<D2, 2>>>;
#elif defined(__AVX2__)
inline constexpr FmTierBuild kFmTier = FmTierBuild::Avx2;
inline constexpr std::size_t kFmSineWidth = 2;
using FmWide = FmLanes<F8, Group<D4, 2>>;
using FmNarrower = FmLaneList<FmLanes<F4, Group<D2, 2>>>;
#else
inline constexpr FmTierBuild kFmTier = FmTierBuild::Sse41;
inline constexpr std::size_t kFmSineWidth = 2;
using FmWide = FmLanes<F4, Group<D2, 2>>;
using FmNarrower = FmLaneList<>;
#endif

}  // namespace
}  // namespace tambrelo::simd

// The grouped and the plain kernel of algorithm A for this file's tier.
#define TAMBRELO_FM_ALGORITHM(A)                                                                                     \
  template <>                                                                                                        \
  void render_fm_algorithm<simd::kFmTier, A>(FmLaneBlock * blocks, std::size_t count, std::size_t frames) noexcept { \
    simd::render_fm_blocks<A, simd::kFmSineWidth, simd::FmWide>(simd::FmNarrower{}, blocks, count, frames);          \
  }                                                                                                                  \
  template <>                                                                                                        \
  void render_fm_algorithm_plain<simd::kFmTier, A>(FmLaneBlock * blocks, std::size_t count,                          \
                                                   std::size_t frames) noexcept {                                    \
    simd::render_fm_blocks_plain<A, simd::FmWide>(blocks, count, frames);                                            \
  }
