/*
 * Brings an FM patch into range before voices use it, and finds the operator wiring that belongs
 * to an algorithm.
 */
#include "tambrelo/synth/instruments/fm/fm_patch.hpp"

#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/synth/voice/adsr.hpp"

namespace tambrelo {

namespace {

// The four envelope fields are limited together by AdsrSettings, the others one by one. A ratio of
// at least 0.25 keeps the operator's frequency above zero.
FmOperator sanitized_operator(const FmOperator& op) noexcept {
  const AdsrSettings adsr = AdsrSettings{op.attack_ms, op.decay_ms, op.sustain, op.release_ms}.sanitized();
  FmOperator out;
  out.attack_ms = adsr.attack_ms;
  out.decay_ms = adsr.decay_ms;
  out.sustain = adsr.sustain;
  out.release_ms = adsr.release_ms;
  out.ratio = sanitize(op.ratio, 1.0f, 0.25f, 16.0f);
  out.detune_cents = sanitize(op.detune_cents, 0.0f, -100.0f, 100.0f);
  out.level = sanitize(op.level, 1.0f, 0.0f, 1.0f);
  out.velocity_sensitivity = sanitize(op.velocity_sensitivity, 0.0f, 0.0f, 1.0f);
  return out;
}

}  // namespace

FmPatch FmPatch::sanitized(const FmPatch& patch) noexcept {
  FmPatch out;
  for (std::size_t k = 0; k < out.operators.size(); ++k) out.operators[k] = sanitized_operator(patch.operators[k]);
  out.feedback = sanitize(patch.feedback, 0.0f, 0.0f, 1.0f);
  out.gain = sanitize(patch.gain, 1.0f, 0.0f, 4.0f);
  // The record arrives by memcpy, so its byte can name no wiring at all.
  out.algorithm = static_cast<std::size_t>(patch.algorithm) < kFmAlgorithmCount ? patch.algorithm : FmAlgorithm::Chain;
  return out;
}

// Indexes the table without a bounds check, so the algorithm must have gone through sanitized()
// first, which replaces values of kFmAlgorithmCount or more with Chain.
const FmWiring& fm_wiring(FmAlgorithm algorithm) noexcept { return kFmWirings[static_cast<std::size_t>(algorithm)]; }

}  // namespace tambrelo
