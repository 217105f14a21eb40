#pragma once
// The shaping cascade of the coloured and physical noise nodes: up to 32 tilt
// sections whose corners are spaced geometrically over a range well beyond
// the band, each with a gain of 1 at a chosen frequency, so that together they
// tilt white noise by a set slope in dB per octave. The bilinear law designs
// first-order sections with prewarped corners; the physical law designs
// second-order sections from corners in Hz, so the slope holds to the top of
// the band, in a scalar, AVX or AVX-512 kernel chosen when the spectrum is
// built. A design runs again only when a sanitised setting changes. Plain
// data of fixed size; audio thread, but for construction.

#include <array>
#include <cstddef>
#include <cstdint>
#include <variant>

namespace tambrelo {

inline constexpr std::size_t kMaxNoiseSections = 32;

// Slope in dB/oct, the approximation range in Hz and the frequency in Hz
// where the cascade's gain is 1.
struct NoiseSpectrumSettings {
  float slope = -3.0103f;
  float range_start = 20.0f;
  float range_end = 20000.0f;
  float unity = 1000.0f;

  // Against limit = min(0.45 x rate, 20000): slope non-finite -> -3.0103,
  // else -6..6; start, end and unity non-finite -> min(limit, 20 / 20000 /
  // 1000), else 1..limit; then the range ordered (start the lower).
  NoiseSpectrumSettings sanitized(double sample_rate) const noexcept;
  friend bool operator==(const NoiseSpectrumSettings&, const NoiseSpectrumSettings&) = default;
};

// y = b0 x + s; s <- b1 x - a1 y.
struct BilinearNoiseSection {
  double b0 = 1.0;
  double b1 = 0.0;
  double a1 = 0.0;
  double s = 0.0;  // history
};

// y = b0 x + s1; s1 <- b1 x - a1 y + s2; s2 <- b2 x - a2 y.
struct PhysicalNoiseSection {
  double a1 = 0.0;
  double a2 = 0.0;
  double s1 = 0.0;  // history
  double s2 = 0.0;  // history
  double b0 = 1.0;
  double b1 = 0.0;
  double b2 = 0.0;
};

// Rate non-finite -> 48000, else 8000..1536000; sections 0 -> 1, above 32 -> 32.
double noise_spectrum_rate(double sample_rate) noexcept;
std::size_t noise_section_count(std::size_t sections) noexcept;

struct BilinearNoiseSpectrum {
  std::array<BilinearNoiseSection, kMaxNoiseSections> sections{};
  NoiseSpectrumSettings settings{};  // sanitised, of the last design
  double sample_rate = 48000.0;
  std::size_t count = 1;                            // 1..32
  std::array<double, kMaxNoiseSections> corners{};  // prewarped, rad/s
  double log_step = 0.0;

  // Designed for the sanitised settings, every history zero.
  BilinearNoiseSpectrum() = default;
  BilinearNoiseSpectrum(double sample_rate, std::size_t sections, const NoiseSpectrumSettings& raw) noexcept;
  // Returns at once when the sanitised settings are unchanged; the corners
  // are placed again only when the range moved. Histories stay.
  void retune(const NoiseSpectrumSettings& raw) noexcept;
  float process(float white) noexcept;
  void copy_state_from(const BilinearNoiseSpectrum& twin) noexcept;

  // The sections for sanitised settings; the corners placed again when asked.
  void design(const NoiseSpectrumSettings& sanitized, bool range_changed) noexcept;
};

struct PhysicalNoiseSpectrum;

// Designs sections `first`..count - 1 from the corners, the zero-to-pole ratio
// r and q = sin^2(pi unity / rate); the pole terms are computed and cached
// when the range changed, else read from the cache. All tiers compute the
// same formulas in the same order, so they give the same bits.
using PhysicalDesignKernel = void (*)(PhysicalNoiseSpectrum& spectrum, double r, double q, bool range_changed,
                                      std::size_t first) noexcept;
void design_physical_sections(PhysicalNoiseSpectrum& spectrum, double r, double q, bool range_changed,
                              std::size_t first) noexcept;
// Four sections per step, the rest through the scalar kernel (AVX only).
void design_physical_sections_avx(PhysicalNoiseSpectrum& spectrum, double r, double q, bool range_changed,
                                  std::size_t first) noexcept;
// Eight sections per step, the rest through the scalar kernel (AVX-512F only).
void design_physical_sections_avx512(PhysicalNoiseSpectrum& spectrum, double r, double q, bool range_changed,
                                     std::size_t first) noexcept;
// The tier for n sections: AVX-512 from 8 with AVX-512F, AVX from 4 with AVX,
// else scalar; from the capped processor features.
PhysicalDesignKernel physical_design_kernel(std::size_t sections) noexcept;

struct PhysicalNoiseSpectrum {
  PhysicalDesignKernel design_kernel = design_physical_sections;
  double sample_rate = 48000.0;
  std::size_t count = 1;  // 1..32
  NoiseSpectrumSettings settings{};
  std::array<double, kMaxNoiseSections> corners{};  // Hz
  double log_step = 0.0;
  // The pole terms of each corner, by term, so the vector tiers load them whole.
  std::array<double, kMaxNoiseSections> pole0{};
  std::array<double, kMaxNoiseSections> pole1{};
  std::array<double, kMaxNoiseSections> pole2{};
  std::array<double, kMaxNoiseSections> pole_l{};
  std::array<PhysicalNoiseSection, kMaxNoiseSections> sections{};

  PhysicalNoiseSpectrum() = default;
  // The tier chosen here, designed with the pole cache filled, histories zero.
  PhysicalNoiseSpectrum(double sample_rate, std::size_t sections, const NoiseSpectrumSettings& raw) noexcept;
  void retune(const NoiseSpectrumSettings& raw) noexcept;
  float process(float white) noexcept;
  // Everything but the design kernel, which stays the destination's own.
  void copy_state_from(const PhysicalNoiseSpectrum& twin) noexcept;

  // The sections for sanitised settings; the corners placed again when asked.
  void design(const NoiseSpectrumSettings& sanitized, bool range_changed) noexcept;
};

enum class NoiseSpectrumLaw : std::uint8_t { Bilinear = 0, Physical = 1 };

struct NoiseSpectrum : std::variant<BilinearNoiseSpectrum, PhysicalNoiseSpectrum> {
  using Variant = std::variant<BilinearNoiseSpectrum, PhysicalNoiseSpectrum>;
  using Variant::variant;

  static NoiseSpectrum make(NoiseSpectrumLaw law, double sample_rate, std::size_t sections,
                            const NoiseSpectrumSettings& raw) noexcept;
  void retune(const NoiseSpectrumSettings& raw) noexcept;
  float process(float white) noexcept;
  // A twin of the other law stops the program.
  void copy_state_from(const NoiseSpectrum& twin) noexcept;
  // Every section's history zero.
  void clear_histories() noexcept;
};

}  // namespace tambrelo
