#pragma once
// The guitar's body: three band-pass resonances mixed beside the dry string,
// then a high-pass and a low-pass. Shared by the guitar voices and the single
// string. Audio thread after construction; nothing allocates.

#include <cstddef>
#include <cstdint>
#include <limits>

#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/filters/svf.hpp"

namespace tambrelo {

// Four floats in one SSE2 register (every x86-64 has SSE2).
using FloatLanes4 = float __attribute__((vector_size(16)));
using IntLanes4 = std::int32_t __attribute__((vector_size(16)));

// Four Svf filters side by side: the same steps in the same order as svf_step.
struct SvfLanes {
  FloatLanes4 a1, a2, a3, k, ic1eq, ic2eq;
};

struct SvfLaneOutputs {
  FloatLanes4 low, band, high;
};

[[gnu::always_inline]] inline SvfLaneOutputs svf_lanes_step(SvfLanes& f, FloatLanes4 x) noexcept {
  const FloatLanes4 w3 = x - f.ic2eq;
  const FloatLanes4 w1 = f.a1 * f.ic1eq + f.a2 * w3;
  const FloatLanes4 w2 = f.ic2eq + f.a2 * f.ic1eq + f.a3 * w3;
  f.ic1eq = 2.0f * w1 - f.ic1eq;
  f.ic2eq = 2.0f * w2 - f.ic2eq;
  return {w2, w1, x - f.k * w1 - w2};
}

// The body's ten filter states: each filter's two (ic1eq, ic2eq) in signal order.
inline constexpr std::size_t kGuitarBodyStates = 10;

// The body at one mix as a linear system, kFrames frames at a time: each
// frame's output, and each state after the block, is a sum of products of the
// block's inputs and the states before it with the system's responses. Row i
// holds in lane j what input frame i (or state i) adds to output frame j (or
// to state j after the block); the lanes past the last state hold 0. The
// responses are worked out in binary64 from the filters' coefficients and
// rounded once.
struct alignas(64) GuitarBodyBlock {
  static constexpr std::size_t kFrames = 16;
  float output_from_input[kFrames][kFrames] = {};
  float output_from_state[kGuitarBodyStates][kFrames] = {};
  float state_from_input[kFrames][kFrames] = {};
  float state_from_state[kGuitarBodyStates][kFrames] = {};
  float mix = std::numeric_limits<float>::quiet_NaN();  // the mix it holds; NaN before its first design
};

// One block: x holds kFrames inputs, states kFrames floats (the ten states,
// then room) that the block moves on, y takes kFrames outputs. Each output
// (from the frames up to its own; the later ones add 0) and state adds its
// input products in frame order, its state products in
// pairs, pairs of pairs and so on, then the two sums; every tier's form adds
// the same products in the same order (no fused multiply-add), so all give
// the same bits.
using GuitarBodyBlockStep = void (*)(const GuitarBodyBlock& block, const float* x, float* states, float* y) noexcept;

// The sum of terms[First..Last) in that fixed order: the halves' sums (the
// first half the smaller) added.
template <std::size_t First, std::size_t Last, class T>
[[gnu::always_inline]] inline T body_pairwise_sum(const T* terms) noexcept {
  if constexpr (Last - First == 1) {
    return terms[First];
  } else {
    constexpr std::size_t kMiddle = First + (Last - First) / 2;
    return body_pairwise_sum<First, kMiddle>(terms) + body_pairwise_sum<kMiddle, Last>(terms);
  }
}

// A block's sums in plain floats, an input frame at a time (so that a caller
// can feed them beside other work), then finished with the states.
struct GuitarBodyBlockSums {
  float out[GuitarBodyBlock::kFrames];
  float next[GuitarBodyBlock::kFrames];

  // Input frame i (in frame order, from 0) with its value x.
  [[gnu::always_inline]] void input(const GuitarBodyBlock& block, std::size_t i, float x) noexcept {
    constexpr std::size_t kFrames = GuitarBodyBlock::kFrames;
    if (i == 0) {
      for (std::size_t j = 0; j < kFrames; ++j) {
        out[j] = x * block.output_from_input[0][j];
        next[j] = x * block.state_from_input[0][j];
      }
      return;
    }
    // Input i reaches no output frame before it.
    for (std::size_t j = i; j < kFrames; ++j) out[j] = out[j] + x * block.output_from_input[i][j];
    for (std::size_t j = 0; j < kFrames; ++j) next[j] = next[j] + x * block.state_from_input[i][j];
  }
  // The outputs into y and the states after the block into states.
  void finish(const GuitarBodyBlock& block, float* states, float* y) noexcept;
};

// The form for a tier: plain floats at the scalar tier, else the tier's vectors.
GuitarBodyBlockStep guitar_body_block_step(SimdTier tier) noexcept;

void guitar_body_block_scalar(const GuitarBodyBlock& block, const float* x, float* states, float* y) noexcept;
void guitar_body_block_sse41(const GuitarBodyBlock& block, const float* x, float* states, float* y) noexcept;
void guitar_body_block_avx2(const GuitarBodyBlock& block, const float* x, float* states, float* y) noexcept;
void guitar_body_block_avx512(const GuitarBodyBlock& block, const float* x, float* states, float* y) noexcept;

class GuitarBody {
 public:
  // The resonances for the body scale (their frequencies are divided by it),
  // the high-pass at 48 Hz, the low-pass at min(0.32 x rate, 8500) Hz.
  GuitarBody(float sample_rate, float body_scale) noexcept;

  // Only changed cutoffs compute coefficients again.
  void retune(float body_scale) noexcept;
  // One frame; `mix` weighs the resonances against the dry string.
  float process(float x, float mix) noexcept {
    const float body =
        kWeight1 * resonance1_.tick(x).band + kWeight2 * resonance2_.tick(x).band + kWeight3 * resonance3_.tick(x).band;
    const float y = 0.72f * x + mix * body;
    return lowpass_.tick(highpass_.tick(y).high).low;
  }
  // Filter states zeroed; the tuning stays.
  void clear() noexcept;

  // The responses of this tuning at `mix` into `block`.
  void design_block(GuitarBodyBlock& block, float mix) const noexcept;
  // The ten filter states out of the filters and back.
  void save_states(float* states) const noexcept;
  void restore_states(const float* states) noexcept;

  // The three resonances as lanes 0..2 (lane 3 idle), to run one body's
  // resonances side by side; and back.
  SvfLanes resonance_lanes() const noexcept;
  void store_resonance_lanes(const SvfLanes& lanes) noexcept;
  // The body step from the resonances' lane outputs: the same as process.
  float finish(float x, float mix, const SvfLaneOutputs& resonances) noexcept {
    const float body = kWeight1 * resonances.band[0] + kWeight2 * resonances.band[1] + kWeight3 * resonances.band[2];
    const float y = 0.72f * x + mix * body;
    return lowpass_.tick(highpass_.tick(y).high).low;
  }

  const Svf& resonance(int n) const noexcept { return n == 0 ? resonance1_ : n == 1 ? resonance2_ : resonance3_; }
  // The five filters in signal order: the three resonances, the high-pass,
  // the low-pass.
  Svf& stage(int n) noexcept {
    Svf* stages[] = {&resonance1_, &resonance2_, &resonance3_, &highpass_, &lowpass_};
    return *stages[n];
  }
  const Svf& highpass() const noexcept { return highpass_; }
  const Svf& lowpass() const noexcept { return lowpass_; }

  // Each resonance's weight, normalised by its Q.
  static constexpr float kWeight1 = 0.54f / 6.5f;
  static constexpr float kWeight2 = 0.30f / 8.5f;
  static constexpr float kWeight3 = 0.18f / 7.0f;

 private:
  Svf resonance1_;
  Svf resonance2_;
  Svf resonance3_;
  Svf highpass_;
  Svf lowpass_;
};

}  // namespace tambrelo
