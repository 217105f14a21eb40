#pragma once
// Brings a path computed at two or four times the engine rate back down to it:
// a half-band stage halves a fourfold rate and a 79-tap windowed-sinc low-pass
// halves a twofold rate. Built off the audio thread; process, reset and
// copy_state_from run on the audio thread and allocate nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tambrelo {

inline constexpr std::size_t kHalfbandTaps = 24;
inline constexpr std::size_t kDecimatorTaps = 79;

// The 24 odd-offset taps of a 47-point Kaiser-windowed (beta 8) half-band
// sinc; its centre tap, 0.5, is applied separately.
std::array<float, kHalfbandTaps> halfband_taps() noexcept;
// Kaiser-windowed (beta 7) sinc low-pass centred at 39 with its cutoff at
// 0.435 of the input Nyquist frequency.
std::vector<float> decimator_taps(std::size_t count);

struct DecimatorLayout {
  std::uint64_t taps;
  std::uint64_t bytes;
};

class Oversampler {
 public:
  // Mode 0 passes one value per frame, 1 decimates two, any other four.
  // The tap count must be 1 .. 127 (callers pass 79).
  Oversampler(std::uint8_t mode, std::size_t tap_count);

  // The values of one output frame, oldest first: one, two or four by mode.
  float process(std::span<const float> values) noexcept;
  // False and no change when the modes differ.
  bool copy_state_from(const Oversampler& other) noexcept;
  void reset() noexcept;

  static constexpr DecimatorLayout decimator_layout() noexcept {
    return {kDecimatorTaps, kDecimatorTaps * sizeof(float)};
  }

  std::uint8_t mode() const noexcept { return mode_; }
  std::span<const float> decimator_kernel() const noexcept { return decimator_kernel_; }
  const std::array<float, kHalfbandTaps>& halfband_kernel() const noexcept { return halfband_taps_; }

 private:
  void write_decimator(std::size_t at, float value) noexcept {
    decimator_history_[at] = value;
    if (at < 127) decimator_history_[at + 128] = value;
  }
  float decimate(float a, float b) noexcept;
  float halfband(float a, float b) noexcept;

  std::vector<float> decimator_kernel_;
  // A ring of 128 (index mask 127) whose first 127 places are mirrored after
  // it, so that the newest tap-count values always lie contiguous.
  std::array<float, 256> decimator_history_{};
  std::uint64_t decimator_position_ = 0;
  std::array<float, kHalfbandTaps> halfband_taps_{};
  // A ring of 64 (index mask 63) mirrored after itself, for the same reason.
  std::array<float, 128> halfband_history_{};
  std::uint8_t halfband_position_ = 0;
  std::uint8_t mode_;
};

}  // namespace tambrelo
