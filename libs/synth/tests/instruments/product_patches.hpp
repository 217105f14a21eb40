#pragma once
// The two synthesised patches the product plays: "Classic EP" (FM, 32 voices)
// and "Glass Piano" (additive, 24 voices). The tests check that these
// constants build and sound.

#include "tambrelo/synth/instruments/additive/additive_spec.hpp"
#include "tambrelo/synth/instruments/fm/fm_patch.hpp"

namespace tambrelo::test {

inline constexpr std::uint64_t kClassicEpVoices = 32;
inline constexpr std::uint64_t kGlassPianoVoices = 24;

inline FmPatch classic_ep() {
  FmPatch p;
  // attack, decay, sustain, release, ratio, detune, level, velocity sensitivity
  p.operators[0] = {1.0f, 1500.0f, 0.0f, 300.0f, 1.0f, 0.0f, 1.0f, 0.25f};
  p.operators[1] = {1.0f, 120.0f, 0.0f, 120.0f, 14.0f, 0.0f, 0.12f, 0.7f};
  p.operators[2] = {1.0f, 1800.0f, 0.0f, 300.0f, 1.0f, 4.0f, 0.8f, 0.25f};
  p.operators[3] = {1.0f, 400.0f, 0.0f, 200.0f, 1.0f, 0.0f, 0.35f, 0.7f};
  p.feedback = 0.0f;
  p.gain = 1.0f;
  p.algorithm = FmAlgorithm::TwoStacks;
  return p;
}

inline AdditiveSpec glass_piano() {
  AdditiveSpec s;
  s.attack_ms = 1.0f;
  s.decay_ms = 3000.0f;
  s.sustain = 0.0f;
  s.release_ms = 1500.0f;
  s.tilt_db_per_octave = -4.0f;
  s.even_balance = 0.3f;
  s.inharmonicity = 0.008f;
  s.partial_damping = 0.85f;
  s.gain = 1.0f;
  s.partials = 12;
  return s;
}

}  // namespace tambrelo::test
