/*
 * Renders a sum of sine partials, each with its own phase and contour envelope, as one float per
 * tick. AdditiveNode::tick reads the shared inputs into a context once, then has step advance each
 * partial and return a sine argument and a weight. The sounding partials are packed into lanes,
 * their sines are taken as a batch, and the products are summed. Controls hold the node's shared
 * columns first and then one block per partial, a layout that construction, restarts and ticks all
 * rely on.
 */
#include "tambrelo/synth/modular/nodes/additive_node.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/voice/lane_sine.hpp"

namespace tambrelo {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Columns among the shared controls, ahead of the partial blocks.
constexpr std::size_t kLevel = 3;
constexpr std::size_t kPhaseModulation = 4;
constexpr std::size_t kStartPhase = 5;
// Columns within a partial's 14.
constexpr std::size_t kRatio = 0;
constexpr std::size_t kSignedLevel = 1;
constexpr std::size_t kPhaseOffset = 2;
constexpr std::size_t kEnvelopeAmount = 3;
constexpr std::size_t kEnvelopeSettings = 4;
constexpr std::size_t kResetLevelOnGate = 13;

std::span<const float> partial_controls_of(std::span<const float> partial_controls, std::size_t k) noexcept {
  // Block k ends at k + 1 blocks, so k = 2 needs room for three.
  TAMBRELO_INVARIANT(partial_controls.size() >= kPartialControls * (k + 1), "index out of bounds");
  return partial_controls.subspan(kPartialControls * k, kPartialControls);
}

// t^2 (3 - 2t) from 1 at 0.40 cycles per sample to 0 at 0.45.
double nyquist_fade(double increment) noexcept {
  const double a = std::abs(increment);
  if (a <= 0.4) return 1.0;
  if (a >= 0.45) return 0.0;
  // Halfway through the band, at 0.425, t is 0.5 and the fade is 0.5.
  const double t = (0.45 - a) / 0.05;
  return t * t * (3.0 - 2.0 * t);
}

// fract(ratio x start phase); a non-finite product starts at 0.
double start_phase_of(float ratio, float start_phase) noexcept {
  const double p = wrap_partial_phase(static_cast<double>(ratio) * static_cast<double>(start_phase));
  return std::isfinite(p) ? p : 0.0;
}

}  // namespace

std::vector<PartialState> build_partial_states(std::size_t count, std::span<const float> partial_controls,
                                               float internal_rate) {
  std::vector<PartialState> states;
  states.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    TAMBRELO_INVARIANT(partial_controls.size() >= kPartialControls * (i + 1),
                       "compiled partial controls match storage layout");
    const std::span<const float> pc = partial_controls.subspan(kPartialControls * i, kPartialControls);
    // Phases are 0 at this point; the AdditiveNode constructor then sets them through
    // restart_phases.
    states.push_back({0.0, ContourEnvelopeState(internal_rate, ContourSettings::from_values(pc.subspan(4)))});
  }
  return states;
}

// Finiteness is tested before the clamp, which would let a NaN through. The stored rate is thus at
// least 8000 and step can divide by it.
PartialSet::PartialSet(std::size_t count, std::span<const float> partial_controls, float rate, bool shared_cache)
    : sample_rate(std::isfinite(rate) ? static_cast<double>(std::clamp(rate, 8000.0f, 1536000.0f)) : 48000.0) {
  TAMBRELO_INVARIANT(partial_controls.size() >= kPartialControls * count,
                     "compiled partial controls match storage layout");
  // tick keeps its gains and weights in arrays of kMaxPartials, so a larger count would overrun
  // them.
  TAMBRELO_INVARIANT(count <= kMaxPartials, "compiled partial controls match storage layout");
  states = build_partial_states(count, partial_controls, rate);
  // Without a shared cache the pointer stays null, and the envelopes are handed that null.
  if (shared_cache) cache = std::make_unique<ContourCurveCache>();
  sine_tier = simd_tier();
}

PartialContext PartialSet::context(std::span<const float> inputs, std::span<const float> c,
                                   bool controls_changed) noexcept {
  TAMBRELO_INVARIANT(inputs.size() >= kAdditiveInputs && c.size() > kPhaseModulation, "index out of bounds");
  PartialContext context;
  context.f0 = static_cast<double>(Tuning::frequency_hz(tuning, inputs, c));
  context.sample_rate = sample_rate;
  context.pm = static_cast<double>(c[kPhaseModulation]) * static_cast<double>(inputs[3]);
  context.gate = inputs[4] >= 0.5f;
  context.controls_changed = controls_changed;
  return context;
}

// Moves partial k on by one sample and returns the argument for the phase before the move. The
// weight covers the envelope and the fade near Nyquist but not the partial's level, which the
// caller applies.
PartialTurn PartialSet::step(std::size_t k, std::span<const float> pc, double ratio, bool silent, double extra,
                             const PartialContext& context) noexcept {
  PartialState& partial = states[k];
  ContourEnvelopeState& e = partial.envelope;
  ContourCurveCache* shared = cache.get();
  // 1. A non-finite advance keeps the stored phase, so one bad sample does
  // not silence the partial for good.
  const double increment = context.f0 * ratio / context.sample_rate;
  const double p = partial.phase;
  const double advanced = wrap_partial_phase(p + increment);
  if (std::isfinite(advanced)) partial.phase = advanced;
  // 2. A NaN setting always differs.
  if (context.controls_changed) {
    const ContourSettings raw = ContourSettings::from_values(pc.subspan(kEnvelopeSettings));
    if (!(raw == e.settings)) e.set_settings_cached(raw, shared);
  }
  // 3.
  if (context.gate && !e.gate) {
    e.start(pc[kResetLevelOnGate] >= 0.5f, shared);
  } else if (!context.gate && e.gate) {
    e.release(shared);
  }
  // Stored after both edge tests, which compare the new gate with the previous one. Set any
  // earlier, it would hide the edge, and start or release would not run.
  e.gate = context.gate;
  e.advance(shared);
  // 4.
  const auto amount = static_cast<double>(pc[kEnvelopeAmount]);
  // Blends between a constant 1 and the envelope: amount 0.25 at level 0.5 gives 0.75 + 0.125 =
  // 0.875. Amount 0 skips the product, so even a non-finite level has no effect.
  const double factor =
      amount == 0.0 ? 1.0 : (1.0 - amount) + amount * static_cast<double>(static_cast<float>(e.level));
  // 5. and 6.
  const double fade = nyquist_fade(increment);
  // Leaves only after phase and envelope have moved, so a muted partial stays in step and resumes
  // in the right place.
  if (silent || fade == 0.0) return {};
  // Phases are in cycles and scaled to radians, while the modulation is added in radians and grows
  // with the ratio. With p and the offset both 0.25 and nothing else, the argument is pi.
  const double theta = kTwoPi * (p + static_cast<double>(pc[kPhaseOffset]) + extra) + ratio * context.pm;
  return {fade * factor, theta};
}

void PartialSet::restart_phases(std::span<const float> partial_controls, float start_phase) noexcept {
  for (std::size_t k = 0; k < states.size(); ++k) {
    // A ratio of 3 with a start phase of 0.5 gives 1.5, which wraps to 0.5.
    states[k].phase = start_phase_of(partial_controls_of(partial_controls, k)[kRatio], start_phase);
  }
}

void PartialSet::update_partial_envelopes(std::span<const float> partial_controls) noexcept {
  for (std::size_t k = 0; k < states.size(); ++k) {
    const std::span<const float> pc = partial_controls_of(partial_controls, k);
    ContourEnvelopeState& e = states[k].envelope;
    const ContourSettings raw = ContourSettings::from_values(pc.subspan(kEnvelopeSettings));
    if (!(raw == e.settings)) e.set_settings_cached(raw, cache.get());
    e.start(pc[kResetLevelOnGate] >= 0.5f, cache.get());
    // Marks the gate as already high, so the next step with a high gate sees no rising edge and
    // does not start the envelope twice.
    e.gate = true;
  }
}

void PartialSet::take_sines(std::size_t n) noexcept {
  const std::span<const double> x = std::span(lane_theta).first(n);
  // The leading :: is needed because the member array of the same name hides the function. When
  // the call returns false, std::sin fills the lanes one by one.
  if (::tambrelo::lane_sine(sine_tier, x, lane_sine)) return;
  for (std::size_t i = 0; i < n; ++i) lane_sine[i] = std::sin(x[i]);
}

void PartialSet::clear_envelopes() noexcept {
  for (PartialState& s : states) s.envelope.reset();
}

void PartialSet::copy_state_from(const PartialSet& twin) noexcept {
  // std::copy writes into the existing states without resizing, and the cache is copied by
  // dereferencing both pointers, so the counts and the presence of a cache must match.
  TAMBRELO_INVARIANT(states.size() == twin.states.size() && (cache == nullptr) == (twin.cache == nullptr),
                     "checkpoint construction shape");
  std::copy(twin.states.begin(), twin.states.end(), states.begin());
  tuning = twin.tuning;
  if (cache) *cache = *twin.cache;
}

// The min keeps subspan within bounds when controls are too short, leaving an empty span for the
// size checks to judge.
AdditiveNode::AdditiveNode(std::size_t count, std::span<const float> controls, float sample_rate, bool shared_cache)
    : partials(count, controls.subspan(std::min(controls.size(), kAdditiveControls)), sample_rate, shared_cache) {
  restart_phases(controls);
}

float AdditiveNode::tick(std::span<const float> inputs, std::span<const float> c, bool controls_changed) noexcept {
  TAMBRELO_INVARIANT(inputs.size() >= kAdditiveInputs && c.size() >= kAdditiveControls, "index out of bounds");
  const PartialContext context = partials.context(inputs, c, controls_changed);
  const std::span<const float> pcs = c.subspan(kAdditiveControls);
  // Limited by both the blocks supplied and the partials built.
  const std::size_t n = std::min(pcs.size() / kPartialControls, partials.states.size());
  // The sounding partials' arguments and gains, then their sines together,
  // summed in partial order.
  std::array<double, kMaxPartials> gain;
  // Left uninitialised, as is gain: only the first sounding entries are written and later read.
  std::array<double, kMaxPartials> weight;
  std::size_t sounding = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::span<const float> pc = pcs.subspan(kPartialControls * k, kPartialControls);
    const auto amp = static_cast<double>(pc[kSignedLevel]);
    const PartialTurn turn = partials.step(k, pc, static_cast<double>(pc[kRatio]), amp == 0.0, 0.0, context);
    // Skipped partials take no lane: if only partials 0 and 2 sound, they fill lanes 0 and 1.
    if (turn.weight == 0.0) continue;
    partials.lane_theta[sounding] = turn.theta;
    gain[sounding] = amp;
    weight[sounding] = turn.weight;
    ++sounding;
  }
  partials.take_sines(sounding);
  double sum = 0.0;
  for (std::size_t i = 0; i < sounding; ++i) sum += gain[i] * partials.lane_sine[i] * weight[i];
  return static_cast<float>(static_cast<double>(c[kLevel]) * sum);
}

void AdditiveNode::restart_phases(std::span<const float> controls) noexcept {
  TAMBRELO_INVARIANT(controls.size() >= kAdditiveControls, "index out of bounds");
  partials.restart_phases(controls.subspan(kAdditiveControls), controls[kStartPhase]);
}

void AdditiveNode::update_partial_envelopes(std::span<const float> controls) noexcept {
  partials.update_partial_envelopes(controls.subspan(std::min(controls.size(), kAdditiveControls)));
}

// Tuning state and the curve cache are left as they are.
void AdditiveNode::reset(std::span<const float> controls) noexcept {
  restart_phases(controls);
  partials.clear_envelopes();
}

}  // namespace tambrelo
