/*
 * Steps attack, decay, sustain and release envelopes, in a float version and a double version that
 * differ in how they end stages and carry rounding error. Each stage moves the level a fixed
 * fraction of the way to a target; attack, decay and release aim past their end level, so they
 * arrive in finite time instead of creeping up to it. set_settings turns times into those
 * fractions, and tick applies one and changes stage when the end level is crossed.
 */
#include "tambrelo/synth/voice/adsr.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/sanitize.hpp"

namespace tambrelo {

AdsrSettings AdsrSettings::sanitized() const noexcept {
  return {sanitize(attack_ms, 5.0f, 0.5f, 20000.0f), sanitize(decay_ms, 150.0f, 1.0f, 20000.0f),
          sanitize(sustain, 0.7f, 0.0f, 1.0f), sanitize(release_ms, 250.0f, 2.0f, 30000.0f)};
}

// ---- single precision -------------------------------------------------------

LegacyAdsr::LegacyAdsr(float sample_rate, AdsrSettings settings) noexcept : sample_rate_(sample_rate) {
  set_settings(settings);
}

// The sanitized values are also written back to the caller's object; the constructor passes its
// own copy.
void LegacyAdsr::set_settings(AdsrSettings& settings) noexcept {
  settings = settings.sanitized();
  settings_ = settings;
  const float per_ms = sample_rate_ / 1000.0f;
  const auto frames = [per_ms](float ms) { return std::max(1.0f, ms * per_ms); };
  // Attack aims at 1.3 and ends at 1: ln(1.3 / 0.3). Decay aims 0.001 below the
  // sustain level, from 1. Release aims at -0.0001 and ends at 0.0001: ln(10001).
  const float decay_constant = std::max(std::log((1.0f - settings_.sustain + 0.001f) / 0.001f), 1.1920929e-7f);
  attack_coefficient_ = 1.0f - std::exp(-1.4663370f / frames(settings_.attack_ms));
  decay_coefficient_ = 1.0f - std::exp(-decay_constant / frames(settings_.decay_ms));
  release_coefficient_ = 1.0f - std::exp(-9.2104406f / frames(settings_.release_ms));
}

float LegacyAdsr::tick() noexcept {
  const float sustain = settings_.sustain;
  switch (stage_) {
    case AdsrStage::Idle: break;
    case AdsrStage::Attack:
      level_ += (1.3f - level_) * attack_coefficient_;
      if (level_ >= 1.0f) {
        level_ = 1.0f;
        stage_ = AdsrStage::Decay;
      }
      break;
    case AdsrStage::Decay:
      level_ += (sustain - 0.001f - level_) * decay_coefficient_;
      if (sustain >= level_) stage_ = AdsrStage::Sustain;  // the level is not snapped
      break;
    // Draws in the small undershoot that decay leaves, and also follows a sustain level changed
    // during the note.
    case AdsrStage::Sustain: level_ += (sustain - level_) * decay_coefficient_; break;
    case AdsrStage::Release:
      level_ += (-0.0001f - level_) * release_coefficient_;
      if (level_ <= 0.0001f) {
        level_ = 0.0f;
        stage_ = AdsrStage::Idle;
      }
      break;
  }
  // With a sustain of 0, decay aims at -0.001 and can leave the level slightly negative; the clamp
  // keeps that out of the output.
  return std::clamp(level_, 0.0f, 1.0f);
}

// Gives the samples that repeated tick calls would, and returns how many were written. The count
// falls short of n only when the envelope goes idle first, and the idle sample is included. An
// envelope already idle writes one sample. A full count can also end in idle, so the stage has to
// be checked separately.
std::size_t LegacyAdsr::tick_run(float* out, std::size_t n) noexcept {
  std::size_t i = 0;
  while (i < n) {
    // A held note sits in its sustain stage, which only one-pole steps.
    if (stage_ == AdsrStage::Sustain) {
      const float sustain = settings_.sustain;
      const float coefficient = decay_coefficient_;
      float level = level_;
      for (; i < n; ++i) {
        level += (sustain - level) * coefficient;
        out[i] = std::clamp(level, 0.0f, 1.0f);
      }
      level_ = level;
      return i;
    }
    // A released note falls one pole step at a time until it ends.
    if (stage_ == AdsrStage::Release) {
      const float coefficient = release_coefficient_;
      float level = level_;
      for (; i < n; ++i) {
        const float next = level + (-0.0001f - level) * coefficient;
        if (next <= 0.0001f) break;  // tick takes this last step and ends it
        level = next;
        out[i] = std::clamp(level, 0.0f, 1.0f);
      }
      // The level before the ending step is stored, so that tick below repeats that step and makes
      // the change to Idle.
      level_ = level;
      if (i == n) return i;
    }
    out[i++] = tick();
    if (stage_ == AdsrStage::Idle) break;
  }
  return i;
}

// ---- double precision -------------------------------------------------------

Adsr::Adsr(double sample_rate, const AdsrSettings& settings) noexcept : sample_rate_(sample_rate) {
  set_settings(settings);
}

void Adsr::set_settings(const AdsrSettings& settings) noexcept {
  settings_ = settings.sanitized();
  const double per_ms = sample_rate_ / 1000.0;
  const auto frames = [per_ms](float ms) { return std::max(1.0, static_cast<double>(ms) * per_ms); };
  const double sustain = settings_.sustain;
  const double decay_constant = std::max(std::log((1.0 - sustain + 0.001) / 0.001), 2.220446049250313e-16);
  // expm1 keeps the digits that 1 - exp(x) loses when x is close to 0, as it is for long times.
  attack_coefficient_ = -std::expm1(-1.4663370687934272 / frames(settings_.attack_ms));
  decay_coefficient_ = -std::expm1(-decay_constant / frames(settings_.decay_ms));
  // Separate from the decay coefficient, so the speed of the sustain stage does not depend on the
  // sustain level.
  sustain_coefficient_ = -std::expm1(-6.907755278982137 / frames(settings_.decay_ms));  // ln(1000)
  release_coefficient_ = -std::expm1(-9.210440366976517 / frames(settings_.release_ms));
}

void Adsr::step_toward(double target, double coefficient) noexcept {
  // Compensated summation: compensation_ holds what rounding added to the last sum, and the next
  // step takes it off. Code that assigns level_ directly must zero it, or an old error leaks into
  // the new level. Reassociating this arithmetic would cancel the correction.
  const double e = (target - level_) * coefficient - compensation_;
  const double next = level_ + e;
  compensation_ = (next - level_) - e;
  level_ = next;
}

double Adsr::tick() noexcept {
  const double sustain = settings_.sustain;
  switch (stage_) {
    case AdsrStage::Idle: break;
    case AdsrStage::Attack:
      step_toward(1.3, attack_coefficient_);
      if (level_ >= 1.0) {
        level_ = 1.0;
        compensation_ = 0.0;
        stage_ = AdsrStage::Decay;
      }
      break;
    case AdsrStage::Decay: {
      const double before = level_;
      step_toward(sustain - 0.001, decay_coefficient_);
      if (sustain >= level_) {
        // A decay that came down from above lands on the sustain level.
        if (before >= sustain) {
          // If sustain was raised during decay, say to 0.8 with the level at 0.5, the level starts
          // below it; it is then left to glide up in the sustain stage, since landing here would
          // make a jump.
          level_ = sustain;
          compensation_ = 0.0;
        }
        stage_ = AdsrStage::Sustain;
      }
      break;
    }
    case AdsrStage::Sustain: step_toward(sustain, sustain_coefficient_); break;
    case AdsrStage::Release:
      step_toward(-0.0001, release_coefficient_);
      if (level_ <= 0.0) {
        level_ = 0.0;
        compensation_ = 0.0;
        stage_ = AdsrStage::Idle;
      }
      break;
  }
  return std::clamp(level_, 0.0, 1.0);
}

}  // namespace tambrelo
