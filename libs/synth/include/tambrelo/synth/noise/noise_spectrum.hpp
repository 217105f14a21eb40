#pragma once
// The shaping cascade of the coloured and physical noise nodes: up to 32 tilt
// sections in transposed direct form, first-order by the bilinear law or
// second-order by the physical law. Here are the sections with their
// histories; their design from the node's settings belongs to the noise
// kernel. Plain data of fixed size; audio thread.

#include <array>
#include <cstddef>
#include <variant>

namespace tambrelo {

inline constexpr std::size_t kMaxNoiseSections = 32;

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

struct BilinearNoiseSpectrum {
  std::array<BilinearNoiseSection, kMaxNoiseSections> sections{};
  std::size_t count = 1;  // 1..32
};

struct PhysicalNoiseSpectrum {
  std::array<PhysicalNoiseSection, kMaxNoiseSections> sections{};
  std::size_t count = 1;  // 1..32
};

using NoiseSpectrum = std::variant<BilinearNoiseSpectrum, PhysicalNoiseSpectrum>;

}  // namespace tambrelo
