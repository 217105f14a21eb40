/*
 * Computes one sample of the state-variable, ladder and band filters, the first two in binary32
 * and binary64 forms. A tick checks its spans, derives cutoff or tuning from the pitch, updates
 * the core's settings, runs the core and scales the resulting taps by the output gain. The
 * settings must be updated before the core runs, because the core keeps them along with its memory
 * between samples.
 */
#include "tambrelo/synth/modular/nodes/filter_nodes.hpp"

#include <algorithm>
#include <array>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/modular/nodes/ladder_filter_nodes.hpp"

namespace tambrelo {

namespace {

constexpr const char* kCatalogControls = "compiled node control storage matches its catalog";

// The seven state-variable responses; the binary32 node rounds each to f32
// before the gains.
template <class T>
std::array<T, 6> svf_responses(const SvfOutputsOf<double>& out, double k) noexcept {
  // Entry 3 is the notch, entry 4 the all-pass and entry 5 the band-pass scaled by the damping k.
  // The sums are formed in binary64 and narrowed once, so the binary32 node does not add already
  // rounded terms.
  return {static_cast<T>(out.low),
          static_cast<T>(out.band),
          static_cast<T>(out.high),
          static_cast<T>(out.low + out.high),
          static_cast<T>(out.low + out.high - k * out.band),
          static_cast<T>(k * out.band)};
}

// Tap 0 the mix (low and band terms first), taps 1 to 6 the responses, each
// times the output gain; as many as the node has.
template <class T>
std::size_t write_svf_taps(const std::array<T, 6>& r, std::span<const T> mix, T gain, std::span<T> taps) noexcept {
  // A shorter tap span gets a prefix: three taps receive the mix, the low and the band response,
  // and 3 is returned.
  const std::size_t n = std::min(taps.size(), kStateVariableFilterTaps);
  if (n == 0) return 0;
  taps[0] = (mix[0] * r[0] + mix[1] * r[1] + mix[2] * r[2]) * gain;
  for (std::size_t i = 1; i < n; ++i) taps[i] = r[i - 1] * gain;
  return n;
}

// The ticks index their controls and inputs 0 to 3 directly, so this check has to run before them.
template <class T>
void require_svf(std::span<const T> controls, std::size_t inputs) noexcept {
  TAMBRELO_INVARIANT(controls.size() == kStateVariableFilterControls, kCatalogControls);
  TAMBRELO_INVARIANT(inputs >= 4, "index out of bounds");
}

// Rows 0 (low-pass) and 1 (high-pass) of the core's taps give the slope
// response of the mode.
template <class T, class Rows>
void write_ladder_taps(const Rows& rows, T slope_response, T gain, std::span<T> taps, std::size_t n) noexcept {
  // Tap 0 follows the mode, while the others are fixed picks from rows 0, 1 and 2. n must not
  // exceed kLadderNodeTaps, the size of this array.
  const std::array<T, kLadderNodeTaps> values = {slope_response, rows[0][0], rows[0][1], rows[0][2],
                                                 rows[0][3],     rows[1][3], rows[2][0], rows[2][1]};
  for (std::size_t i = 0; i < n; ++i) taps[i] = values[i] * gain;
}

}  // namespace

// Inputs 1, 2 and 3 modulate the tracking factor, the Q and the input gain in decibels; the output
// gain comes from c[7] alone.
std::size_t StateVariableFilterNode::tick(std::span<const float> c, std::span<const float> inputs, float pitch,
                                          std::span<float> taps) noexcept {
  require_svf(c, inputs.size());
  // 1. Key-tracked cutoff and Q.
  svf.set_cutoff_q_f32(c[0] * tracking.factor_for(pitch, c[2], inputs[1]), c[1] + inputs[2]);
  // 2. Gains.
  const float in_gain = input_gain.gain_for(sanitized_db(c[6] + inputs[3], -96.0f, 24.0f));
  const float out_gain = output_gain.gain_for(sanitized_db(c[7], -96.0f, 24.0f));
  // 3. The step in binary64 on the binary32 product.
  const SvfOutputsOf<double> out = svf_step(svf, static_cast<double>(in_gain * inputs[0]));
  // 4.
  return write_svf_taps(svf_responses<float>(out, svf.k), c.subspan(3, 3), out_gain, taps);
}

// Takes the same steps as the binary32 tick without narrowing. svf.k is read after set_cutoff_q,
// so the responses use the same damping as the step.
std::size_t PreciseStateVariableFilterNode::tick(std::span<const double> c, std::span<const double> inputs,
                                                 double pitch, std::span<double> taps) noexcept {
  require_svf(c, inputs.size());
  svf.set_cutoff_q(c[0] * tracking.factor_for(pitch, c[2], inputs[1]), c[1] + inputs[2]);
  const double in_gain = input_gain.gain_for(sanitized_db(c[6] + inputs[3], -96.0, 24.0));
  const double out_gain = output_gain.gain_for(sanitized_db(c[7], -96.0, 24.0));
  const SvfOutputsOf<double> out = svf_step(svf, in_gain * inputs[0]);
  return write_svf_taps(svf_responses<double>(out, svf.k), c.subspan(3, 3), out_gain, taps);
}

// Unlike the state-variable ticks, this one needs room for the full set of taps and returns no
// count.
void LadderFilterNode::tick(std::span<const float> c, std::span<const float> inputs, float pitch,
                            std::span<float> taps) noexcept {
  TAMBRELO_INVARIANT(c.size() >= 8 && inputs.size() >= 4 && taps.size() >= kLadderNodeTaps, "index out of bounds");
  // 1. and 2.
  const float cutoff = c[0] * tracking.factor_for(pitch, c[2], inputs[1]);
  ladder.update(LadderSettings{cutoff, c[1] + inputs[2], c[3] + inputs[3], c[4], c[5]});
  // 3. to 6.
  const LadderTaps rows = ladder.process(inputs[0]);
  const float gain = output_gain.gain_for(c[7]);
  const float slope = ladder_response(rows, static_cast<std::uint8_t>(mode), c[6]);
  write_ladder_taps(rows, slope, gain, taps, kLadderNodeTaps);
}

std::size_t PreciseLadderFilterNode::tick(std::span<const double> c, std::span<const double> inputs, double pitch,
                                          std::span<double> taps) noexcept {
  TAMBRELO_INVARIANT(c.size() >= 8 && inputs.size() >= 4, "index out of bounds");
  const double cutoff = c[0] * tracking.factor_for(pitch, c[2], inputs[1]);
  PreciseLadder::update(ladder, PreciseLadderSettings{cutoff, c[1] + inputs[2], c[3] + inputs[3], c[4], c[5]});
  const PreciseLadderTaps rows = PreciseLadder::process(ladder, inputs[0]);
  const double gain = output_gain.gain_for(sanitized_db(c[7], -36.0, 12.0));
  const double slope = ladder_response_f64(rows, static_cast<std::uint8_t>(mode), c[6]);
  // This form accepts a short tap span and reports how many taps it wrote.
  const std::size_t n = std::min(taps.size(), kLadderNodeTaps);
  write_ladder_taps(rows, slope, gain, taps, n);
  return n;
}

// Zeroes the s and y arrays and the record of the last solve. The remaining members stay, so the
// cached settings still hold after a reset.
void clear_ladder_stages(Ladder& ladder) noexcept {
  ladder.s = {};
  ladder.y = {};
  ladder.last_residual = 0.0;
  ladder.last_iterations = 0;
}

void FilterBankNode::tick(std::span<const float> c, std::span<const float> inputs, float pitch,
                          std::span<float> taps) noexcept {
  TAMBRELO_INVARIANT(c.size() == kFilterBankControls, kCatalogControls);
  TAMBRELO_INVARIANT(inputs.size() >= 18 && taps.size() >= kFilterBankNodeTaps, "index out of bounds");
  // 1. and 2.
  FilterBankSettings settings;
  std::copy_n(c.begin() + 22, kFilterBankBands, settings.band_hz.begin());
  // Tuning is counted in semitones from pitch 60: pitch 72 with c[7] at 0.5, c[0] at 1 and no
  // modulation gives 12 * 0.5 + 1 = 7.
  settings.tuning = (pitch - 60.0f) * c[7] + c[0] + inputs[1];
  settings.q = c[1] + inputs[2];
  settings.spread = c[2];
  settings.low_hz = c[3];
  settings.high_hz = c[4];
  bank.update(settings);
  // 3. and 4.
  const float gain = output_gain.gain_for(c[5]);
  FilterBankFrame levels;
  for (std::size_t i = 0; i < kFilterBankSections; ++i) levels[i] = c[8 + i] + inputs[4 + i];
  // 5.
  const FilterBankFrame weighted = FilterBank::apply_gains(bank.process(inputs[0]), levels);
  const float sum = FilterBank::sum(weighted);
  // 6.
  const float x = inputs[0];
  // Mix 0 passes the input and mix 1 the sum of the sections; with x = 1, sum = 0.2 and mix = 0.5,
  // tap 0 is 0.6 before the gain. The section taps ignore the mix.
  const float mix = std::clamp(c[6] + inputs[3], 0.0f, 1.0f);
  taps[0] = (x + (sum - x) * mix) * gain;
  for (std::size_t i = 0; i < kFilterBankSections; ++i) taps[1 + i] = weighted[i] * gain;
}

}  // namespace tambrelo
