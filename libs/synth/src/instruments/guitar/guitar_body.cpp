/*
 * Models a guitar body as three parallel resonances mixed with the direct signal, followed by a
 * highpass and a lowpass. design_block() turns the five filters into tables of responses, from
 * which a whole block can be computed as weighted sums of its inputs and starting states. The
 * filter states can be saved and restored as a flat array, and the resonances can also be handed
 * out as lanes and their states taken back.
 */
#include "tambrelo/synth/instruments/guitar/guitar_body.hpp"

#include <algorithm>
#include <array>

namespace tambrelo {

GuitarBody::GuitarBody(float sample_rate, float body_scale) noexcept
    : resonance1_(sample_rate),
      resonance2_(sample_rate),
      resonance3_(sample_rate),
      highpass_(sample_rate),
      lowpass_(sample_rate) {
  retune(body_scale);
  highpass_.set_cutoff_q(48.0f, 0.7f);
  // The cutoff stays below half the sample rate: at 22050 Hz it is 7056 Hz, and from about 26.6
  // kHz upwards the 8500 Hz bound applies.
  lowpass_.set_cutoff_q(std::min(0.32f * lowpass_.sample_rate, 8500.0f), 0.7f);
}

// A larger body rings lower: a scale of 1.25 moves the first resonance from 110 to 88 Hz. The
// scale must not be zero.
void GuitarBody::retune(float body_scale) noexcept {
  resonance1_.set_cutoff_q(110.0f / body_scale, 6.5f);
  resonance2_.set_cutoff_q(205.0f / body_scale, 8.5f);
  resonance3_.set_cutoff_q(435.0f / body_scale, 7.0f);
}

void GuitarBody::clear() noexcept {
  for (Svf* filter : {&resonance1_, &resonance2_, &resonance3_, &highpass_, &lowpass_}) {
    filter->ic1eq = 0.0f;
    filter->ic2eq = 0.0f;
  }
}

// Filter n goes to slots 2n and 2n + 1, ten floats in all. restore_states() and the tables of
// design_block() use the same order, so the three must change together.
void GuitarBody::save_states(float* states) const noexcept {
  const Svf* filters[] = {&resonance1_, &resonance2_, &resonance3_, &highpass_, &lowpass_};
  for (std::size_t n = 0; n < 5; ++n) {
    states[2 * n] = filters[n]->ic1eq;
    states[2 * n + 1] = filters[n]->ic2eq;
  }
}

void GuitarBody::restore_states(const float* states) noexcept {
  Svf* filters[] = {&resonance1_, &resonance2_, &resonance3_, &highpass_, &lowpass_};
  for (std::size_t n = 0; n < 5; ++n) {
    filters[n]->ic1eq = states[2 * n];
    filters[n]->ic2eq = states[2 * n + 1];
  }
}

// Works because the filters are linear while their coefficients stand still: the response to a
// block is the sum of the responses to each state and each input alone. The tables hold the
// current coefficients and mix, so they must be designed again after retune() or for another mix.
void GuitarBody::design_block(GuitarBodyBlock& block, float mix) const noexcept {
  constexpr std::size_t kFrames = GuitarBodyBlock::kFrames;
  // The responses are computed in double and rounded to float only when stored, so rounding errors
  // do not build up over the frames.
  struct Filter {
    double a1, a2, a3, k;
  };
  const Svf* filters[] = {&resonance1_, &resonance2_, &resonance3_, &highpass_, &lowpass_};
  std::array<Filter, 5> f{};
  for (std::size_t n = 0; n < 5; ++n) f[n] = {filters[n]->a1, filters[n]->a2, filters[n]->a3, filters[n]->k};
  using States = std::array<double, kGuitarBodyStates>;
  // process() on binary64 states: svf_step's outputs of filter n on input x.
  const auto filter = [&f](States& s, std::size_t n, double x) noexcept {
    double& s1 = s[2 * n];
    double& s2 = s[2 * n + 1];
    const double w3 = x - s2;
    const double w1 = f[n].a1 * s1 + f[n].a2 * w3;
    const double w2 = s2 + f[n].a2 * s1 + f[n].a3 * w3;
    s1 = 2.0 * w1 - s1;
    s2 = 2.0 * w2 - s2;
    return SvfOutputsOf<double>{w2, w1, x - f[n].k * w1 - w2};
  };
  const auto frame = [&](States& s, double x) noexcept {
    const double body = double{kWeight1} * filter(s, 0, x).band + double{kWeight2} * filter(s, 1, x).band +
                        double{kWeight3} * filter(s, 2, x).band;
    const double y = double{0.72f} * x + double{mix} * body;
    return filter(s, 4, filter(s, 3, y).high).low;
  };
  // Clears the entries of output_from_input with j < i, which the loops below skip: an input
  // cannot reach an earlier frame.
  block = GuitarBodyBlock{};
  // What each state alone gives, with no input.
  for (std::size_t c = 0; c < kGuitarBodyStates; ++c) {
    States s{};
    // One state at 1 and the rest at 0 yields that state's row of both tables; s then holds the
    // states left at the end of the block.
    s[c] = 1.0;
    for (std::size_t j = 0; j < kFrames; ++j) block.output_from_state[c][j] = static_cast<float>(frame(s, 0.0));
    for (std::size_t d = 0; d < kGuitarBodyStates; ++d) block.state_from_state[c][d] = static_cast<float>(s[d]);
  }
  // The impulse response and the states after each of its frames: input
  // frame i reaches output j after j - i frames, and the states after the
  // block after kFrames - 1 - i more.
  States s{};
  std::array<double, kFrames> impulse{};
  std::array<States, kFrames> after{};
  for (std::size_t j = 0; j < kFrames; ++j) {
    impulse[j] = frame(s, j == 0 ? 1.0 : 0.0);
    after[j] = s;
  }
  for (std::size_t i = 0; i < kFrames; ++i) {
    // One impulse response serves every input, shifted: input 2 reaches output 5 through
    // impulse[3].
    for (std::size_t j = i; j < kFrames; ++j) block.output_from_input[i][j] = static_cast<float>(impulse[j - i]);
    for (std::size_t d = 0; d < kGuitarBodyStates; ++d) {
      // The last input has had a single frame to act, so it takes after[0]; input 0 takes
      // after[kFrames - 1].
      block.state_from_input[i][d] = static_cast<float>(after[kFrames - 1 - i][d]);
    }
  }
  block.mix = mix;
}

}  // namespace tambrelo

namespace tambrelo {

// Only the resonances fit side by side, as they share one input; the highpass and lowpass each
// need the result of the stage before.
SvfLanes GuitarBody::resonance_lanes() const noexcept {
  SvfLanes lanes{};
  const Svf* filters[] = {&resonance1_, &resonance2_, &resonance3_};
  for (int n = 0; n < 3; ++n) {
    lanes.a1[n] = filters[n]->a1;
    lanes.a2[n] = filters[n]->a2;
    lanes.a3[n] = filters[n]->a3;
    lanes.k[n] = filters[n]->k;
    lanes.ic1eq[n] = filters[n]->ic1eq;
    lanes.ic2eq[n] = filters[n]->ic2eq;
  }
  return lanes;
}

// Takes back the states alone, since stepping a filter leaves its coefficients as they were.
void GuitarBody::store_resonance_lanes(const SvfLanes& lanes) noexcept {
  Svf* filters[] = {&resonance1_, &resonance2_, &resonance3_};
  for (int n = 0; n < 3; ++n) {
    filters[n]->ic1eq = lanes.ic1eq[n];
    filters[n]->ic2eq = lanes.ic2eq[n];
  }
}

}  // namespace tambrelo
