/*
 * Shapes white noise to a chosen slope in dB per octave by running it through a cascade of filter
 * sections whose corners are spread evenly over a logarithmic frequency range. The bilinear form
 * uses first-order sections and the physical form second-order ones; NoiseSpectrum holds one of
 * the two and forwards calls to it. Settings are sanitised against the sample rate before each
 * design, so the rate must be set first. Retuning rewrites settings and coefficients but keeps the
 * filter histories, so sound can continue through a change.
 */
#include "tambrelo/synth/noise/noise_spectrum.hpp"

#include <algorithm>
#include <cmath>

#include "noise/physical_noise_design.hpp"
#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/sanitize.hpp"

namespace tambrelo {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kSixDb = 6.020599913279624;  // dB per octave of one pole

// The one-lane arithmetic for design_groups. A comparison gives a plain bool here, which select
// takes as its mask.
struct ScalarOps {
  using V = double;
  static V set(double x) noexcept { return x; }
  static V load(const double* p) noexcept { return *p; }
  static void store(double* p, V x) noexcept { *p = x; }
  static V add(V a, V b) noexcept { return a + b; }
  static V sub(V a, V b) noexcept { return a - b; }
  static V mul(V a, V b) noexcept { return a * b; }
  static V div(V a, V b) noexcept { return a / b; }
  static V sqrt(V a) noexcept { return std::sqrt(a); }
  static bool equal(V a, V b) noexcept { return a == b; }
  static V select(bool m, V a, V b) noexcept { return m ? a : b; }
};

// The section input: non-finite 0, else within +-1e6.
double section_input(float white) noexcept { return sanitize_sample(static_cast<double>(white), 1e6); }

// corner_i = lo e^(c (i + 1/2)), c = ln(hi / lo) / n.
double place_corners(std::array<double, kMaxNoiseSections>& corners, std::size_t n, double lo, double hi) noexcept {
  const double c = std::log(hi / lo) / static_cast<double>(n);
  // The half step centres each corner in its share of the range. With lo 1, hi 16 and n 4, c is ln
  // 2 and the corners are about 1.41, 2.83, 5.66 and 11.31.
  for (std::size_t i = 0; i < n; ++i) corners[i] = lo * std::exp(c * (static_cast<double>(i) + 0.5));
  return c;
}

bool same_range(const NoiseSpectrumSettings& a, const NoiseSpectrumSettings& b) noexcept {
  return a.range_start == b.range_start && a.range_end == b.range_end;
}

// Returns at once when the sanitised settings are unchanged; the range is
// placed again only when it moved.
template <class Spectrum>
void retune_spectrum(Spectrum& spectrum, const NoiseSpectrumSettings& raw) noexcept {
  const NoiseSpectrumSettings s = raw.sanitized(spectrum.sample_rate);
  if (s == spectrum.settings) return;
  // The ranges are compared before design overwrites the stored settings.
  spectrum.design(s, !same_range(s, spectrum.settings));
}

void clear_history(BilinearNoiseSection& s) noexcept { s.s = 0.0; }
void clear_history(PhysicalNoiseSection& s) noexcept {
  s.s1 = 0.0;
  s.s2 = 0.0;
}

template <class Spectrum>
void clear_histories_of(Spectrum& spectrum) noexcept {
  TAMBRELO_INVARIANT(spectrum.count <= kMaxNoiseSections, "index out of bounds");
  for (std::size_t i = 0; i < spectrum.count; ++i) clear_history(spectrum.sections[i]);
}

// The input through every section in order; a non-finite result clears every
// history and gives 0, else it is held within +-1e6.
template <class Spectrum, class Step>
float run_cascade(Spectrum& spectrum, float white, Step&& step) noexcept {
  TAMBRELO_INVARIANT(spectrum.count <= kMaxNoiseSections, "index out of bounds");
  double y = section_input(white);
  for (std::size_t i = 0; i < spectrum.count; ++i) y = step(spectrum.sections[i], y);
  // A NaN or infinity would stay in the recursive histories and spoil later samples, so they are
  // zeroed.
  if (!std::isfinite(y)) {
    clear_histories_of(spectrum);
    return 0.0f;
  }
  return static_cast<float>(std::clamp(y, -1e6, 1e6));
}

}  // namespace

NoiseSpectrumSettings NoiseSpectrumSettings::sanitized(double sample_rate) const noexcept {
  // The upper limit stays below half the sample rate, where the tangent used for prewarping would
  // blow up. A rate of 48000 gives 20000, and 8000 gives 3600.
  const auto limit = static_cast<float>(std::min(0.45 * sample_rate, 20000.0));
  TAMBRELO_INVARIANT(limit >= 1.0f, "noise spectrum limit");
  const auto within = [&](float x, float fallback) {
    // A non-finite frequency takes its fallback, itself lowered to the limit if need be.
    return std::isfinite(x) ? std::clamp(x, 1.0f, limit) : std::min(limit, fallback);
  };
  NoiseSpectrumSettings s;
  s.slope = sanitize(slope, -3.0103f, -6.0f, 6.0f);
  const float start = within(range_start, 20.0f);
  const float end = within(range_end, 20000.0f);
  s.unity = within(unity, 1000.0f);
  // A range given backwards is put in order, so the ratio passed to the logarithm in place_corners
  // is above one.
  s.range_start = std::min(start, end);
  s.range_end = std::max(start, end);
  return s;
}

double noise_spectrum_rate(double sample_rate) noexcept { return sanitize(sample_rate, 48000.0, 8000.0, 1536000.0); }

std::size_t noise_section_count(std::size_t sections) noexcept {
  return std::clamp<std::size_t>(sections, 1, kMaxNoiseSections);
}

BilinearNoiseSpectrum::BilinearNoiseSpectrum(double rate, std::size_t n, const NoiseSpectrumSettings& raw) noexcept
    : sample_rate(noise_spectrum_rate(rate)), count(noise_section_count(n)) {
  // There are no corners yet, so the first design must place them.
  design(raw.sanitized(sample_rate), true);
}

void BilinearNoiseSpectrum::retune(const NoiseSpectrumSettings& raw) noexcept { retune_spectrum(*this, raw); }

void BilinearNoiseSpectrum::design(const NoiseSpectrumSettings& s, bool range_changed) noexcept {
  TAMBRELO_INVARIANT(count >= 1 && count <= kMaxNoiseSections, "noise retuning count exceeds capacity");
  const double k = 2.0 * sample_rate;
  // The bilinear transform bends the frequency axis; the tangent cancels that, so a corner lands
  // on the intended frequency.
  const auto prewarp = [&](float hz) { return k * std::tan(kPi * static_cast<double>(hz) / sample_rate); };
  // 2.
  if (range_changed) {
    // The corners reach a factor of 16 beyond both ends, which keeps the edges of the cascade away
    // from the wanted range.
    log_step = place_corners(corners, count, prewarp(s.range_start) / 16.0, prewarp(s.range_end) * 16.0);
  }
  // 3.
  settings = s;
  // r is the ratio of each section's zero to its pole. At slope 0 it is 1, so they cancel and the
  // output is flat. At -3.0103 it is e^(log_step / 2), which puts the zero midway to the next pole
  // on a logarithmic scale.
  const double r = std::exp(-static_cast<double>(s.slope) * log_step / kSixDb);
  const double wu = prewarp(s.unity);
  // 4.
  for (std::size_t i = 0; i < count; ++i) {
    const double t = corners[i];
    const double v = r * t;
    // This gain makes the section's magnitude one at the unity frequency, so changing the slope
    // pivots the spectrum around that point.
    const double g = std::sqrt((t * t + wu * wu) / (v * v + wu * wu));
    BilinearNoiseSection& section = sections[i];
    section.b0 = g * (v + k) / (t + k);
    section.b1 = g * (v - k) / (t + k);
    // t and k are both positive, so a1 stays between -1 and 1 and the section is stable.
    section.a1 = (t - k) / (t + k);
  }
}

float BilinearNoiseSpectrum::process(float white) noexcept {
  return run_cascade(*this, white, [](BilinearNoiseSection& section, double x) {
    const double y = section.b0 * x + section.s;
    // The state for the next sample needs the y just computed, so the output must come first.
    section.s = section.b1 * x - section.a1 * y;
    return y;
  });
}

void BilinearNoiseSpectrum::copy_state_from(const BilinearNoiseSpectrum& twin) noexcept { *this = twin; }

PhysicalDesignKernel physical_design_kernel(std::size_t sections) noexcept {
  const CpuFeatures features = capped_cpu_features();
  // A wide kernel is chosen only when the sections fill at least one of its vectors, 8 doubles for
  // AVX-512 and 4 for AVX. Otherwise the scalar design is used.
  if (sections >= 8 && features.avx512f) return design_physical_sections_avx512;
  if (sections >= 4 && features.avx) return design_physical_sections_avx;
  return design_physical_sections;
}

void design_physical_sections(PhysicalNoiseSpectrum& s, double r, double q, bool range_changed,
                              std::size_t first) noexcept {
  TAMBRELO_INVARIANT(s.count <= kMaxNoiseSections, "noise retuning count exceeds capacity");
  // One section at a time, starting from the given index.
  physical_noise::design_groups<ScalarOps, 1>(s, r, q, range_changed, first);
}

PhysicalNoiseSpectrum::PhysicalNoiseSpectrum(double rate, std::size_t n, const NoiseSpectrumSettings& raw) noexcept
    : sample_rate(noise_spectrum_rate(rate)), count(noise_section_count(n)) {
  // The kernel depends on the clamped count and must be set before design calls through it.
  design_kernel = physical_design_kernel(count);
  design(raw.sanitized(sample_rate), true);
}

void PhysicalNoiseSpectrum::retune(const NoiseSpectrumSettings& raw) noexcept { retune_spectrum(*this, raw); }

void PhysicalNoiseSpectrum::design(const NoiseSpectrumSettings& s, bool range_changed) noexcept {
  TAMBRELO_INVARIANT(count >= 1 && count <= kMaxNoiseSections, "noise retuning count exceeds capacity");
  // 2.
  if (range_changed) {
    // Corners stay in hertz here, without prewarping, and reach a factor of 32 beyond both ends.
    log_step = place_corners(corners, count, static_cast<double>(s.range_start) / 32.0,
                             static_cast<double>(s.range_end) * 32.0);
  }
  // 3.
  settings = s;
  const double r = std::exp(-static_cast<double>(s.slope) * log_step / kSixDb);
  // The kernel takes the unity frequency as a squared sine: 1000 Hz at 48000 gives about 0.0043.
  const double sine = std::sin(kPi * static_cast<double>(s.unity) / sample_rate);
  // 4.
  design_kernel(*this, r, sine * sine, range_changed, 0);
}

float PhysicalNoiseSpectrum::process(float white) noexcept {
  return run_cascade(*this, white, [](PhysicalNoiseSection& section, double x) {
    const double y = section.b0 * x + section.s1;
    // s1 takes in the old s2, so it must be updated before s2 is overwritten.
    section.s1 = section.b1 * x - section.a1 * y + section.s2;
    section.s2 = section.b2 * x - section.a2 * y;
    return y;
  });
}

void PhysicalNoiseSpectrum::copy_state_from(const PhysicalNoiseSpectrum& twin) noexcept {
  // Copying replaces the settings, coefficients and histories, but this object keeps the design
  // kernel it already had.
  const PhysicalDesignKernel own = design_kernel;
  *this = twin;
  design_kernel = own;
}

NoiseSpectrum NoiseSpectrum::make(NoiseSpectrumLaw law, double sample_rate, std::size_t sections,
                                  const NoiseSpectrumSettings& raw) noexcept {
  // Any law other than Physical gives the bilinear form.
  if (law == NoiseSpectrumLaw::Physical) return PhysicalNoiseSpectrum(sample_rate, sections, raw);
  return BilinearNoiseSpectrum(sample_rate, sections, raw);
}

void NoiseSpectrum::retune(const NoiseSpectrumSettings& raw) noexcept {
  if (auto* bilinear = std::get_if<BilinearNoiseSpectrum>(this)) {
    bilinear->retune(raw);
  } else {
    // With only two forms, a failed first test means the physical one is held, so this pointer
    // isn't null.
    std::get_if<PhysicalNoiseSpectrum>(this)->retune(raw);
  }
}

float NoiseSpectrum::process(float white) noexcept {
  if (auto* bilinear = std::get_if<BilinearNoiseSpectrum>(this)) return bilinear->process(white);
  return std::get_if<PhysicalNoiseSpectrum>(this)->process(white);
}

void NoiseSpectrum::copy_state_from(const NoiseSpectrum& twin) noexcept {
  // Both sides must hold the same form, or the lookup in the twin below would give a null pointer.
  TAMBRELO_INVARIANT(index() == twin.index(), "checkpoint construction law");
  if (auto* bilinear = std::get_if<BilinearNoiseSpectrum>(this)) {
    bilinear->copy_state_from(*std::get_if<BilinearNoiseSpectrum>(&twin));
  } else {
    std::get_if<PhysicalNoiseSpectrum>(this)->copy_state_from(*std::get_if<PhysicalNoiseSpectrum>(&twin));
  }
}

void NoiseSpectrum::clear_histories() noexcept {
  // Zeroes only the histories; coefficients and settings stay, so the next sample needs no new
  // design.
  std::visit([](auto& spectrum) { clear_histories_of(spectrum); }, static_cast<Variant&>(*this));
}

}  // namespace tambrelo
