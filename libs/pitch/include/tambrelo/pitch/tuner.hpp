#pragma once
// The dominant frequency of a block of mono samples inside a band, from the
// Hann-windowed magnitude spectrum with a parabolic refinement of the peak,
// named by its nearest equal-tempered note. Pure functions; binary64 after
// the spectrum.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tambrelo {

struct PitchSettings {
  double min_frequency_hz;  // below 1 Hz or NaN: 1 Hz
  double max_frequency_hz;  // NaN or above half the rate: half the rate
  double min_level;         // no estimate below this RMS level
  double min_confidence;    // no estimate below this confidence
  std::size_t fft_size;     // requested transform size, at least 2048
};

struct PitchEstimate {
  std::string note;  // "C4"
  double frequency_hz;
  double cents;       // from the nearest note, negative when flat
  double confidence;  // 0..1: how far the peak stands above the band's mean power
  double level;       // RMS of all samples, at most 1
};

// None for every unmet condition: too few samples, too quiet, an empty band,
// a flat spectrum, a peak refined outside the band, too little confidence.
std::optional<PitchEstimate> estimate_pitch(std::span<const float> samples, std::uint32_t sample_rate,
                                            const PitchSettings& settings);

// The peak search over bins first..last of a spectrum (first >= 1, last + 1
// inside it): a bin's power is its magnitude squared in binary32, widened; a
// bin becomes the peak only when strictly above the peak so far (starting at
// 0), so the lowest bin wins a tie. Bin 0 means no bin had any power.
struct SpectrumPeak {
  std::size_t bin;
  double power;
  double power_sum;  // of every searched bin
};
SpectrumPeak find_spectrum_peak(std::span<const float> spectrum, std::size_t first, std::size_t last);

struct NearestNote {
  std::string note;  // sharps only, octave after the name: "C4", "A#3", "B-2"
  double cents;
};

// A4 is note 69 at 440 Hz.
NearestNote nearest_note(double frequency_hz);

}  // namespace tambrelo
