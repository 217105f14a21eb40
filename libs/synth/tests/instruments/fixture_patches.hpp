#pragma once
// Settings records for the model tests, shaped like playable sounds: an FM
// patch of two stacks whose carriers decay to sustain 0 with short
// releases, and a stretched additive series that decays to sustain 0. The
// product's own patches are defined with the patch table.

#include <cstdint>

#include "tambrelo/synth/instruments/additive/additive_spec.hpp"
#include "tambrelo/synth/instruments/fm/fm_patch.hpp"

namespace tambrelo::test {

inline constexpr std::uint64_t kFixtureVoices = 32;

inline FmPatch two_stack_patch() {
  FmPatch p;
  // attack, decay, sustain, release, ratio, detune, level, velocity sensitivity
  p.operators[0] = {2.0f, 1200.0f, 0.0f, 280.0f, 1.0f, 0.0f, 1.0f, 0.3f};
  p.operators[1] = {1.0f, 90.0f, 0.0f, 100.0f, 7.0f, 0.0f, 0.15f, 0.6f};
  p.operators[2] = {2.0f, 1600.0f, 0.0f, 280.0f, 1.0f, -3.0f, 0.7f, 0.3f};
  p.operators[3] = {1.0f, 350.0f, 0.0f, 180.0f, 1.0f, 0.0f, 0.3f, 0.6f};
  p.feedback = 0.1f;
  p.gain = 1.0f;
  p.algorithm = FmAlgorithm::TwoStacks;
  return p;
}

// Partial n sits at n x f0 x sqrt(1 + B n^2).
inline constexpr double kStretchedInharmonicity = 0.005;

inline AdditiveSpec stretched_series() {
  AdditiveSpec s;
  s.attack_ms = 1.5f;
  s.decay_ms = 2500.0f;
  s.sustain = 0.0f;
  s.release_ms = 1200.0f;
  s.tilt_db_per_octave = -5.0f;
  s.even_balance = 0.2f;
  s.inharmonicity = static_cast<float>(kStretchedInharmonicity);
  s.partial_damping = 0.8f;
  s.gain = 1.0f;
  s.partials = 10;
  return s;
}

}  // namespace tambrelo::test
