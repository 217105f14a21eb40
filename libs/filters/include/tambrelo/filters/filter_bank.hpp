#pragma once
// Fourteen two-stage sections fed by the same input: a fourth-order
// Butterworth low-pass, twelve band-passes and a fourth-order Butterworth
// high-pass. The design redesigns only the sections whose frequency changed,
// unless tuning or spread moved. Audio thread only; nothing allocates.

#include <array>
#include <cstddef>
#include <cstdint>

#include "tambrelo/filters/svf.hpp"

namespace tambrelo {

inline constexpr std::size_t kFilterBankSections = 14;
inline constexpr std::size_t kFilterBankBands = 12;

using FilterBankFrame = std::array<float, kFilterBankSections>;

struct FilterBankSettings {
  std::array<float, kFilterBankBands> band_hz{};
  float tuning = 0.0f;  // semitones
  float q = 7.0f;
  float spread = 1.0f;
  float low_hz = 100.0f;
  float high_hz = 7500.0f;
};

// The settings a new bank is designed with.
FilterBankSettings default_filter_bank_settings() noexcept;

struct FilterBankSection {
  float band_scale = 1.0f;  // 1 for the low- and high-pass sections
  Svf first;
  Svf second;
  std::uint8_t response = 0;  // 0 low-pass, 1 band-pass, 2 high-pass
};

class FilterBank {
 public:
  // Rate not finite: 48000; clamped to 8000 .. 1,536,000.
  explicit FilterBank(float rate) noexcept;

  void update(const FilterBankSettings& settings) noexcept;
  FilterBankFrame process(float x) noexcept;
  static FilterBankFrame apply_gains(const FilterBankFrame& outputs, const FilterBankFrame& gains) noexcept;
  static float sum(const FilterBankFrame& values) noexcept;
  void reset() noexcept;
  void copy_state_from(const FilterBank& other) noexcept { *this = other; }

  const std::array<FilterBankSection, kFilterBankSections>& sections() const noexcept { return sections_; }
  float sample_rate() const noexcept { return sample_rate_; }
  const FilterBankSettings& last_settings() const noexcept { return last_; }
  const FilterBankFrame& current_frequencies() const noexcept { return current_hz_; }

 private:
  FilterBankSettings sanitized(const FilterBankSettings& raw) const noexcept;
  void design(const FilterBankSettings& s, bool force) noexcept;

  std::array<FilterBankSection, kFilterBankSections> sections_;
  float sample_rate_;
  FilterBankSettings last_;
  FilterBankFrame current_hz_{};
};

}  // namespace tambrelo
