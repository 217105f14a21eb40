/*
 * Copies LegacyAdsr envelopes into and out of per-lane arrays of floats. The current stage becomes
 * a target, a coefficient and two end thresholds, so different stages share one form of step.
 * Loading fills a lane, parking makes it inert, and storing returns the stage and level to an
 * envelope.
 */
#include "tambrelo/synth/voice/adsr_lanes.hpp"

#include <limits>

namespace tambrelo {
namespace {

// A threshold that no finite level reaches, for the side on which a stage does not end.
constexpr float kNever = std::numeric_limits<float>::infinity();

struct StageStep {
  float target;
  float coefficient;
  float rise;
  float fall;
};

// The step LegacyAdsr::tick takes in each stage, and where the stage ends.
StageStep stage_step(const LegacyAdsr& e) noexcept {
  const float sustain = e.settings().sustain;
  switch (e.stage()) {
    case AdsrStage::Attack: return {1.3f, e.attack_coefficient(), 1.0f, -kNever};
    case AdsrStage::Decay: return {sustain - 0.001f, e.decay_coefficient(), kNever, sustain};
    case AdsrStage::Sustain: return {sustain, e.decay_coefficient(), kNever, -kNever};
    case AdsrStage::Release: return {-0.0001f, e.release_coefficient(), kNever, 0.0001f};
    case AdsrStage::Idle: break;
  }
  // A coefficient of 0 leaves the level where it is.
  return {0.0f, 0.0f, kNever, -kNever};
}

}  // namespace

void load_adsr_lane(AdsrLanes& lanes, std::size_t lane, const LegacyAdsr& envelope) noexcept {
  const StageStep step = stage_step(envelope);
  lanes.level[lane] = envelope.level();
  lanes.stage[lane] = static_cast<float>(envelope.stage());
  lanes.target[lane] = step.target;
  lanes.coefficient[lane] = step.coefficient;
  lanes.rise[lane] = step.rise;
  lanes.fall[lane] = step.fall;
  // Copied whatever the current stage is. These are snapshots, so new settings on the envelope
  // reach the lane only with another load.
  lanes.attack[lane] = envelope.attack_coefficient();
  lanes.decay[lane] = envelope.decay_coefficient();
  lanes.release[lane] = envelope.release_coefficient();
  lanes.sustain[lane] = envelope.settings().sustain;
}

void park_adsr_lane(AdsrLanes& lanes, std::size_t lane) noexcept {
  lanes.level[lane] = 0.0f;
  lanes.stage[lane] = 0.0f;
  lanes.target[lane] = 0.0f;
  lanes.coefficient[lane] = 0.0f;
  lanes.rise[lane] = kNever;
  lanes.fall[lane] = -kNever;
  lanes.attack[lane] = 0.0f;
  lanes.decay[lane] = 0.0f;
  lanes.release[lane] = 0.0f;
  lanes.sustain[lane] = 0.0f;
}

void store_adsr_lane(const AdsrLanes& lanes, std::size_t lane, LegacyAdsr& envelope) noexcept {
  // Settings and coefficients are not written back, so the envelope should be the one the lane was
  // loaded from.
  envelope.restore(static_cast<AdsrStage>(static_cast<int>(lanes.stage[lane])), lanes.level[lane]);
}

}  // namespace tambrelo
