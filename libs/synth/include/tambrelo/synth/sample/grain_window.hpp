#pragma once
// The window that shapes every grain of a grain cloud, and the decision
// whether a granular node's grains all share one window fixed by its authored
// settings, so that the program can prepare that window's values once for
// every voice. Pure functions; they allocate nothing.

#include <cstdint>
#include <optional>
#include <span>

#include "tambrelo/synth/sample/grain_settings.hpp"

namespace tambrelo {

enum class GrainWindowKind : std::uint8_t { Hann = 0, Triangle = 1, Gaussian = 2, Tukey = 3 };

// What identifies a window: two shapes with equal keys have equal values.
struct PreparedGrainWindowKey {
  std::uint64_t length = 0;  // samples
  std::uint32_t width_bits = 0;
  std::uint32_t peak_bits = 0;
  GrainWindowKind kind = GrainWindowKind::Hann;
  friend bool operator==(const PreparedGrainWindowKey&, const PreparedGrainWindowKey&) = default;
};

struct GrainWindowShape {
  std::uint64_t length = 2;  // N, at least 2
  double width = 0.5;        // Gaussian width or Tukey taper
  double peak = 0.5;         // where the window peaks, as a fraction of the grain
  double floor = 0.0;        // exp(-0.5 / width^2), the Gaussian's value at its ends
  std::uint32_t width_bits = 0;
  std::uint32_t peak_bits = 0;
  GrainWindowKind kind = GrainWindowKind::Hann;

  // The shape of a key: width and peak are its binary32 settings widened.
  static GrainWindowShape from_key(const PreparedGrainWindowKey& key) noexcept;
  PreparedGrainWindowKey key() const noexcept { return {length, width_bits, peak_bits, kind}; }

  // The window law at index c: 0 at both ends, the peak at `peak`.
  double value(std::uint64_t c) const noexcept;
};

inline constexpr std::size_t kGranularControls = 27;
inline constexpr std::size_t kGranularInputs = 12;

// The settings a granular node's controls and inputs give, before
// sanitising: inputs 4 scan signal (times control 26), 5 density, 6 duration
// ms, 9 balance offsets, 10 freeze. Stops on fewer than 27 controls or 12
// inputs.
GrainSettings granular_settings(std::span<const float> controls, std::span<const float> inputs) noexcept;

// The settings a granular node's controls give with every input at 0,
// before sanitising. Stops on fewer than 27 controls.
GrainSettings grain_settings_at_rest(std::span<const float> controls) noexcept;

// The prepared window of a granular node of g grains at that output rate, or
// none when its grains' windows vary or its window memo already holds a whole
// launch cycle. Stops with "compiled grain capacity is valid" for regular
// launches with g outside 1..64.
std::optional<PreparedGrainWindowKey> grain_storage_layout(float output_rate, std::uint64_t grains,
                                                           std::span<const float> controls) noexcept;

}  // namespace tambrelo
