#pragma once
// The modular synthesizer's ADSR envelope (a voice's amplitude envelope and
// the Envelope node's state): the binary64 Adsr or the binary32 LegacyAdsr,
// chosen when it is built. Its owner starts the attack from the present level
// and starts the release unless it is idle. Audio thread.

#include <variant>

#include "tambrelo/synth/voice/adsr.hpp"

namespace tambrelo {

class AdsrEnvelope {
 public:
  AdsrEnvelope() : AdsrEnvelope(48000.0f, AdsrSettings{}, true) {}
  // Rate: non-finite -> 48000, else at least 8000 (no upper bound). Idle at 0.
  AdsrEnvelope(float sample_rate, const AdsrSettings& settings, bool binary64) noexcept;

  // New coefficients; level and stage stay.
  void set_settings(const AdsrSettings& settings) noexcept;
  // One sample: the level clamped to 0..1.
  float tick() noexcept;

  void start() noexcept;
  void release() noexcept;
  void reset() noexcept;

  AdsrStage stage() const noexcept;
  bool idle() const noexcept { return stage() == AdsrStage::Idle; }
  bool binary64() const noexcept { return std::holds_alternative<Adsr>(law_); }
  double level() const noexcept;
  const AdsrSettings& settings() const noexcept;
  const std::variant<Adsr, LegacyAdsr>& law() const noexcept { return law_; }

 private:
  std::variant<Adsr, LegacyAdsr> law_;
};

}  // namespace tambrelo
