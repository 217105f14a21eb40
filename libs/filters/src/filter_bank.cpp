/*
 * Splits one input into parallel sections: a low-pass, a row of band-passes and a high-pass, each
 * made of two cascaded state-variable filters. update() cleans the settings and hands real changes
 * to design(), which retunes only the sections affected and then records the settings in last_ for
 * the next comparison. process() feeds the same sample to each section and returns one output per
 * section. apply_gains() and sum() can then turn such a frame into a mix.
 */
#include "tambrelo/filters/filter_bank.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/sanitize.hpp"

namespace tambrelo {
namespace {

constexpr std::array<float, kFilterBankBands> kDefaultBands = {125.0f,  175.0f,  250.0f,  350.0f,  500.0f,  700.0f,
                                                               1000.0f, 1400.0f, 2000.0f, 2800.0f, 4000.0f, 5600.0f};
// Two second-order stages with these Q values make a fourth-order Butterworth.
constexpr float kButterworthQ1 = 0.5411961f;
// The two Q values multiply to 0.7071, so the cascade is 3 dB down at its corner, as a Butterworth
// filter must be.
constexpr float kButterworthQ2 = 1.306563f;
// Band Q per unit of the bank's Q, so that two cascaded band-passes keep the band's width.
constexpr float kBandQScale = 0.64359426f;

float bank_rate(float rate) noexcept { return std::clamp(finite_or(rate, 48000.0f), 8000.0f, 1536000.0f); }

// A NaN field makes two settings differ even when they hold the same bits, so raw settings with a
// NaN go on to be sanitized.
bool same(const FilterBankSettings& a, const FilterBankSettings& b) noexcept {
  return a.band_hz == b.band_hz && a.tuning == b.tuning && a.q == b.q && a.spread == b.spread && a.low_hz == b.low_hz &&
         a.high_hz == b.high_hz;
}

// Band indices are shifted by one because section 0 is the low-pass: section 1 reads band_hz[0],
// 125 Hz by default.
float nominal(const FilterBankSettings& s, std::size_t section) noexcept {
  if (section == 0) return s.low_hz;
  if (section == kFilterBankSections - 1) return s.high_hz;
  return s.band_hz[section - 1];
}

}  // namespace

FilterBankSettings default_filter_bank_settings() noexcept {
  FilterBankSettings s;
  s.band_hz = kDefaultBands;
  return s;
}

FilterBank::FilterBank(float rate) noexcept : sample_rate_(bank_rate(rate)) {
  for (std::size_t i = 0; i < kFilterBankSections; ++i) {
    FilterBankSection& section = sections_[i];
    section.first = Svf(sample_rate_);
    section.second = Svf(sample_rate_);
    section.response = i == 0 ? 0 : i == kFilterBankSections - 1 ? 2 : 1;
    section.first.response = section.second.response = section.response;
  }
  last_ = default_filter_bank_settings();
  // last_ already equals the settings passed in, so without force no section would look changed
  // and none would be designed.
  design(last_, true);
}

FilterBankSettings FilterBank::sanitized(const FilterBankSettings& raw) const noexcept {
  const float h = 0.45f * sample_rate_;
  FilterBankSettings s;
  for (std::size_t i = 0; i < kFilterBankBands; ++i) {
    s.band_hz[i] = sanitize(raw.band_hz[i], kDefaultBands[i], 20.0f, h);
  }
  s.tuning = sanitize(raw.tuning, 0.0f, -192.0f, 192.0f);
  s.q = sanitize(raw.q, 7.0f, 0.5f, 32.0f);
  s.spread = sanitize(raw.spread, 1.0f, 0.25f, 4.0f);
  s.low_hz = sanitize(raw.low_hz, 100.0f, 20.0f, h);
  s.high_hz = sanitize(raw.high_hz, 7500.0f, 20.0f, h);
  return s;
}

void FilterBank::update(const FilterBankSettings& settings) noexcept {
  if (same(settings, last_)) return;
  const FilterBankSettings s = sanitized(settings);
  // Catches inputs that clean up to the applied values: a caller repeating q = 100 gets 32 each
  // time and stops here.
  if (same(s, last_)) return;
  design(s, false);
}

void FilterBank::design(const FilterBankSettings& s, bool force) noexcept {
  const float h = 0.45f * sample_rate_;
  const float t = std::exp2(s.tuning / 12.0f);
  const float q = kBandQScale * s.q;
  // Tuning and spread move every section. A changed band or corner frequency moves only its own,
  // and a changed Q concerns only the band-passes.
  const bool retune_all = force || s.tuning != last_.tuning || s.spread != last_.spread;
  const bool q_changed = s.q != last_.q;

  for (std::size_t i = 0; i < kFilterBankSections; ++i) {
    FilterBankSection& section = sections_[i];
    const float n = nominal(s, i);
    bool redesign = false;
    if (retune_all || n != nominal(last_, i)) {
      // Spread stretches the distance from 1000 Hz in octaves: at 2, 2000 Hz becomes 4000 and 500
      // Hz becomes 250. Tuning of 12 then doubles the result. A spread of 1 skips pow, so the
      // nominal value passes unrounded.
      const float f = s.spread != 1.0f ? 1000.0f * std::pow(n / 1000.0f, s.spread) : n;
      current_hz_[i] = std::clamp(f * t, 20.0f, h);
      redesign = true;
    } else if (section.response == 1 && q_changed) {
      redesign = true;
    }
    if (!redesign) continue;

    if (section.response == 1) {
      // A state-variable band output peaks at Q, so 1/q brings each stage back to unity at its
      // centre. This relies on q staying inside the filter's own Q clamp: 0.5 .. 32 scaled by
      // 0.6436 gives about 0.32 .. 20.6, within 0.25 .. 32.
      section.band_scale = 1.0f / q;
      section.first.set_cutoff_q(current_hz_[i], q);
      section.second.set_cutoff_q(current_hz_[i], q);
    } else {
      section.first.set_cutoff_q(current_hz_[i], kButterworthQ1);
      section.second.set_cutoff_q(current_hz_[i], kButterworthQ2);
    }
  }
  last_ = s;
}

FilterBankFrame FilterBank::process(float x) noexcept {
  const float in = sanitize_sample(x, 1'000'000.0f);
  FilterBankFrame out;
  for (std::size_t i = 0; i < kFilterBankSections; ++i) {
    FilterBankSection& section = sections_[i];
    float y;
    if (section.response == 1) {
      // The scale is applied once per stage, since each of the two stages has its own peak gain of
      // q.
      y = section.band_scale * section.first.tick(in).band;
      y = section.band_scale * section.second.tick(y).band;
    } else if (section.response == 0) {
      y = section.second.tick(section.first.tick(in).low).low;
    } else {
      y = section.second.tick(section.first.tick(in).high).high;
    }
    out[i] = sanitize_sample(y, 1'000'000.0f);
  }
  return out;
}

FilterBankFrame FilterBank::apply_gains(const FilterBankFrame& outputs, const FilterBankFrame& gains) noexcept {
  FilterBankFrame out;
  for (std::size_t i = 0; i < kFilterBankSections; ++i) {
    // A NaN gain mutes its section; a negative gain inverts its polarity.
    out[i] = outputs[i] * sanitize(gains[i], 0.0f, -4.0f, 4.0f);
  }
  return out;
}

float FilterBank::sum(const FilterBankFrame& values) noexcept {
  float total = 0.0f;
  for (float v : values) total += v;
  return total;
}

// Clears only the integrators; tuning and coefficients stay, so processing can go on without an
// update().
void FilterBank::reset() noexcept {
  for (FilterBankSection& section : sections_) {
    section.first.ic1eq = section.first.ic2eq = 0.0f;
    section.second.ic1eq = section.second.ic2eq = 0.0f;
  }
}

}  // namespace tambrelo
