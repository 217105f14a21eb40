/*
 * Estimates pitch as a chain of gates, each of which returns nothing as soon as its condition
 * fails. The cheap checks on level, band and sample count come before the transform. The
 * spectrum's strongest bin in the band is then refined to a fraction of a bin, tested against the
 * band again, weighed for confidence and finally named. No state is kept between calls.
 */
#include "tambrelo/pitch/tuner.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tambrelo/base/saturating.hpp"
#include "tambrelo/fft/hann.hpp"

namespace tambrelo {
namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
constexpr std::size_t kAnalysisBlock = 4096;
constexpr std::size_t kMinTransform = 2048;
constexpr std::size_t kMinSamples = 512;

constexpr std::array<std::string_view, 12> kNoteNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                                         "F#", "G",  "G#", "A",  "A#", "B"};

// A bin's power: the magnitude squared in binary32, then widened.
double bin_power(std::span<const float> spectrum, std::size_t bin) {
  const float magnitude = spectrum[bin];
  return static_cast<double>(magnitude * magnitude);
}

// Integer division in C++ truncates toward zero, which would put notes below 0 an octave too high.
// For note -1, -1 / 12 is 0 with remainder -1, so the result becomes -1 and nearest_note arrives
// at octave -2.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::optional<PitchEstimate> estimate_pitch(std::span<const float> samples, std::uint32_t sample_rate,
                                            const PitchSettings& settings) {
  if (samples.empty() || sample_rate == 0) {
    return std::nullopt;
  }
  const double rate = static_cast<double>(sample_rate);
  const double count = static_cast<double>(samples.size());

  // Level. A setting that is NaN never rejects: only "greater" does.
  double energy = 0.0;
  // The sum runs over all samples, not just the last 4096 that are transformed. A sine of
  // amplitude 0.5 gives about 0.354.
  for (float s : samples) {
    const double x = s;
    energy += x * x;
  }
  const double level = std::min(std::sqrt(energy / count), 1.0);
  if (settings.min_level > level) {
    return std::nullopt;
  }

  // Band.
  const double lo = settings.min_frequency_hz > 1.0 ? settings.min_frequency_hz : 1.0;
  const double nyquist = rate / 2.0;
  // NaN needs its own test: the comparison with nyquist is false for it and would let it through
  // as the band's top.
  const double hi = (std::isnan(settings.max_frequency_hz) || settings.max_frequency_hz > nyquist)
                        ? nyquist
                        : settings.max_frequency_hz;
  if (!(lo < hi)) {
    return std::nullopt;
  }

  // At least two periods of the lowest frequency, and 512 samples.
  const std::size_t required = std::max(saturating_cast<std::size_t>(std::ceil(2.0 * rate / lo)), kMinSamples);
  if (samples.size() < required) {
    return std::nullopt;
  }

  // The last 4096 samples, transformed at up to four times their length.
  const std::size_t w = std::min(samples.size(), kAnalysisBlock);
  const std::span<const float> block = samples.last(w);
  const std::size_t p = std::bit_ceil(w);
  // Capping before rounding up keeps the result within 4 * p, itself a power of two. With 48000
  // samples and a request of 65536, w and p are 4096 and n is 16384.
  const std::size_t n = std::bit_ceil(std::min(std::max(settings.fft_size, kMinTransform), 4 * p));
  const std::vector<float> spectrum = hann_magnitude_spectrum(block, n);
  const double bin_width = rate / static_cast<double>(n);

  // Search range: at least two bins.
  const std::size_t first = std::max<std::size_t>(saturating_cast<std::size_t>(std::ceil(lo / bin_width)), 1);
  const std::size_t last =
      spectrum.size() < 2
          ? 0
          : std::min<std::size_t>(spectrum.size() - 2, saturating_cast<std::size_t>(std::floor(hi / bin_width)));
  if (!(first < last)) {
    return std::nullopt;
  }

  const auto [peak_bin, peak_power, power_sum] = find_spectrum_peak(spectrum, first, last);
  // The negated comparisons also reject NaN, which a plain "less or equal" test would let pass.
  if (peak_bin == 0 || !(peak_power > kEpsilon) || !(power_sum > kEpsilon)) {
    return std::nullopt;
  }

  // Parabolic refinement over the neighbours, inside the range or not.
  const double y0 = bin_power(spectrum, peak_bin - 1);
  const double y1 = peak_power;
  const double y2 = bin_power(spectrum, peak_bin + 1);
  const double denominator = (y0 - 2.0 * y1) + y2;
  double delta = 0.0;
  if (std::abs(denominator) > kEpsilon) {
    // The peak moves toward the stronger neighbour, by half a bin at most. Powers 1, 4, 2 give
    // -0.5 / -5 = 0.1 bin upward.
    delta = std::clamp((y0 - y2) * 0.5 / denominator, -0.5, 0.5);
  }
  const double frequency = bin_width * (static_cast<double>(peak_bin) + delta);
  if (frequency < lo || frequency > hi) {
    return std::nullopt;
  }

  // Confidence: the peak against the band's mean power.
  const double mean = std::max(power_sum / static_cast<double>(last - first + 1), kEpsilon);
  // A peak equal to the mean scores 0, one 21 times the mean scores 1. The ratio cannot exceed the
  // number of searched bins, so a narrow band limits the score: 16 bins allow at most 15 / 20 =
  // 0.75.
  const double confidence = std::clamp((peak_power / mean - 1.0) / 20.0, 0.0, 1.0);
  if (settings.min_confidence > confidence) {
    return std::nullopt;
  }

  NearestNote named = nearest_note(frequency);
  return PitchEstimate{std::move(named.note), frequency, named.cents, confidence, level};
}

SpectrumPeak find_spectrum_peak(std::span<const float> spectrum, std::size_t first, std::size_t last) {
  SpectrumPeak peak{0, 0.0, 0.0};
  for (std::size_t bin = first; bin <= last; ++bin) {
    const double power = bin_power(spectrum, bin);
    if (power > peak.power) {
      peak.power = power;
      peak.bin = bin;
    }
    peak.power_sum += power;
  }
  return peak;
}

NearestNote nearest_note(double frequency_hz) {
  const std::int32_t m = saturating_cast<std::int32_t>(std::round(12.0 * std::log2(frequency_hz / 440.0) + 69.0));
  // The remainder is negative for notes below 0, so 12 is added: -1 becomes 11, a B.
  const std::int64_t index = ((static_cast<std::int64_t>(m) % 12) + 12) % 12;
  const std::int64_t octave = floor_div(m, 12) - 1;
  // Widened first, because subtracting 69 from a saturated lowest 32-bit value would overflow.
  const double reference = 440.0 * std::exp2(static_cast<double>(static_cast<std::int64_t>(m) - 69) / 12.0);
  return NearestNote{fmt::format("{}{}", kNoteNames[static_cast<std::size_t>(index)], octave),
                     1200.0 * std::log2(frequency_hz / reference)};
}

}  // namespace tambrelo
