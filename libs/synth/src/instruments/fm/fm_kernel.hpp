#pragma once
// FmVoice::render across lanes, one voice per lane; included only by the
// per-tier kernel files. Every lane runs the scalar voice's steps in the
// scalar voice's order. A lane whose voice becomes idle is frozen where it
// stopped (no phase step, no envelope step, history kept) and adds -0 from
// then on, which leaves every sum unchanged.

#include <cstddef>

#include "simd/adsr_kernel.hpp"
#include "simd/fade_kernel.hpp"
#include "simd/lanes.hpp"
#include "simd/sine.hpp"
#include "tambrelo/synth/instruments/fm/fm_lanes.hpp"

namespace tambrelo::simd {
namespace {

inline constexpr double kFmTwoPi = 6.283185307179586;

// D: the tier's doubles, one lane per voice; F: floats with at least as many lanes.
template <class D, class F, int Algorithm, bool Feedback>
void render_fm_block(FmLaneBlock& b, std::size_t frames) {
  using M = typename F::Mask;
  constexpr FmWiring wiring = kFmWirings[Algorithm];
  const F zero = F::splat(0.0f);

  D phase[4], increment[4];
  AdsrKernel<F> envelope[4];
  F amplitude[4];
  for (int k = 0; k < 4; ++k) {
    phase[k] = D::load(b.phase[k]);
    increment[k] = D::load(b.increment[k]);
    envelope[k].load(b.envelope[k], 0);
    amplitude[k] = F::load(b.amplitude[k]);
  }
  F latest = F::load(b.history[0]);
  F previous = F::load(b.history[1]);
  const F gain = F::load(b.gain);
  const F feedback = F::load(b.feedback);
  FadeKernel<F> fader;
  fader.load(b.fade, b.fade_step, b.fading);
  M alive = mask_from_bits(F{}, static_cast<int>((1u << b.voices) - 1u));
  F kept_latest = latest;  // the history of lanes that went idle
  F kept_previous = previous;

  for (std::size_t i = 0; i < frames; ++i) {
    bool ended = false;
    F o[4];
    // Operators 3 down to 0: each modulator's output of this frame is ready.
    auto step = [&]<int K>() {
      F sum = zero;
      for (int j = K + 1; j < 4; ++j) {
        if ((wiring.modulators[K] >> j) & 1u) sum = sum + o[j];
      }
      F m = F::splat(8.0f) * sum;
      const F e = envelope[K].tick(ended);
      if constexpr (K == 3 && Feedback) m = m + feedback * F::splat(0.5f) * (latest + previous);
      const D argument = widen(m, D{}) + D::splat(kFmTwoPi) * phase[K];
      o[K] = narrow(sin_f64(argument), F{}) * e * amplitude[K];
      if constexpr (K == 3) {
        previous = latest;
        latest = o[3];
      }
      phase[K] = phase[K] + increment[K];
      phase[K] = select(phase[K] >= D::splat(1.0), phase[K] - D::splat(1.0), phase[K]);
    };
    step.template operator()<3>();
    step.template operator()<2>();
    step.template operator()<1>();
    step.template operator()<0>();

    F s = zero;
    for (int k = 0; k < 4; ++k) {
      if (wiring.carriers[k] != 0) s = s + o[k];
    }
    const F out = gain * s * fader.fade;
    const M faded = fader.advance();
    if (__builtin_expect(any(faded), 0)) {
      for (AdsrKernel<F>& e : envelope) e.silence(faded);
      latest = select(faded, zero, latest);
      previous = select(faded, zero, previous);
      fader.end(faded);
      ended = true;
    }
    select(alive, out, F::splat(-0.0f)).store(b.out + i * kLaneRow);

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

  for (int k = 0; k < 4; ++k) {
    phase[k].store(b.phase[k]);
    envelope[k].store(b.envelope[k], 0);
  }
  select(alive, latest, kept_latest).store(b.history[0]);
  select(alive, previous, kept_previous).store(b.history[1]);
  fader.store(b.fade, b.fading);
}

// A block's lane types: the tier's doubles, one lane per voice, and floats
// with at least as many lanes.
template <class Doubles, class Floats>
struct FmLanes {
  using D = Doubles;
  using F = Floats;
  static constexpr int kLanes = Doubles::kLanes;
};

template <class D, class F>
void render_fm_block_with(FmLaneBlock& b, FmAlgorithm algorithm, bool feedback, std::size_t frames) {
  const auto run = [&]<int A>() {
    if (feedback) {
      render_fm_block<D, F, A, true>(b, frames);
    } else {
      render_fm_block<D, F, A, false>(b, frames);
    }
  };
  switch (algorithm) {
    case FmAlgorithm::Chain:
      return run.template operator()<0>();
    case FmAlgorithm::Branch:
      return run.template operator()<1>();
    case FmAlgorithm::TwoStacks:
      return run.template operator()<2>();
    case FmAlgorithm::ThreeIntoOne:
      return run.template operator()<3>();
    case FmAlgorithm::StackAndTwo:
      return run.template operator()<4>();
    case FmAlgorithm::FourCarriers:
      return run.template operator()<5>();
  }
}

// Each block on the narrowest of the FmLanes (widest first) that holds its voices.
template <class... Widths>
void render_fm_blocks(FmLaneBlock* blocks, std::size_t count, FmAlgorithm algorithm, bool feedback,
                      std::size_t frames) {
  for (std::size_t g = 0; g < count; ++g) {
    with_lanes_for<Widths...>(blocks[g].voices, [&]<class W>() {
      render_fm_block_with<typename W::D, typename W::F>(blocks[g], algorithm, feedback, frames);
    });
  }
}

}  // namespace
}  // namespace tambrelo::simd
