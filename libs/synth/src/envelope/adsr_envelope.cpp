/*
 * Puts two ADSR implementations behind one interface, picked by the binary64 flag at construction
 * and held in a variant. Calls that look the same on both go through on_law, while ticks and
 * settings changes branch by hand because result or argument handling differs.
 */
#include "tambrelo/synth/envelope/adsr_envelope.hpp"

#include <algorithm>
#include <cmath>

namespace tambrelo {

namespace {

// A non-finite rate becomes 48000 and a finite one is raised to at least 8000, so 4000 gives 8000.
float envelope_rate(float rate) noexcept { return std::isfinite(rate) ? std::max(rate, 8000.0f) : 48000.0f; }

std::variant<Adsr, LegacyAdsr> envelope_law(float rate, const AdsrSettings& settings, bool binary64) noexcept {
  if (binary64) return Adsr(envelope_rate(rate), settings);
  return LegacyAdsr(envelope_rate(rate), settings);
}

// The one law the envelope holds, as f(law).
template <class Envelope, class F>
decltype(auto) on_law(Envelope& law, F&& f) noexcept {
  if (auto* wide = std::get_if<Adsr>(&law)) return f(*wide);
  // With two alternatives in the variant, a failed Adsr lookup means LegacyAdsr, so this pointer
  // is not null.
  return f(*std::get_if<LegacyAdsr>(&law));
}

}  // namespace

AdsrEnvelope::AdsrEnvelope(float sample_rate, const AdsrSettings& settings, bool binary64) noexcept
    : law_(envelope_law(sample_rate, settings, binary64)) {}

void AdsrEnvelope::set_settings(const AdsrSettings& settings) noexcept {
  if (auto* wide = std::get_if<Adsr>(&law_)) {
    wide->set_settings(settings);
    return;
  }
  AdsrSettings copy = settings;  // the legacy law writes its sanitised values back
  std::get_if<LegacyAdsr>(&law_)->set_settings(copy);
}

float AdsrEnvelope::tick() noexcept {
  if (auto* wide = std::get_if<Adsr>(&law_)) return static_cast<float>(wide->tick());
  return std::get_if<LegacyAdsr>(&law_)->tick();
}

void AdsrEnvelope::start() noexcept {
  on_law(law_, [](auto& e) { e.start(); });
}

void AdsrEnvelope::release() noexcept {
  on_law(law_, [](auto& e) { e.release(); });
}

void AdsrEnvelope::reset() noexcept {
  on_law(law_, [](auto& e) { e.reset(); });
}

AdsrStage AdsrEnvelope::stage() const noexcept {
  return on_law(law_, [](const auto& e) { return e.stage(); });
}

double AdsrEnvelope::level() const noexcept {
  return on_law(law_, [](const auto& e) { return static_cast<double>(e.level()); });
}

const AdsrSettings& AdsrEnvelope::settings() const noexcept {
  // The explicit reference return type stops the lambda from returning a copy, to which the
  // caller's reference would dangle.
  return on_law(law_, [](const auto& e) -> const AdsrSettings& { return e.settings(); });
}

}  // namespace tambrelo
