/*
 * Restarts a noise source: reseed fills the generator words from one seed and zeroes the memory of
 * the active filter spectrum, so equal seeds restart from equal generator words.
 */
#include "tambrelo/synth/modular/noise_node.hpp"

#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

namespace {

constexpr std::uint64_t kGoldenGamma = 0x9e3779b97f4a7c15ull;

template <class Spectrum, class Clear>
void clear_sections(Spectrum& spectrum, Clear&& clear) noexcept {
  TAMBRELO_INVARIANT(spectrum.count <= kMaxNoiseSections, "index out of bounds");
  for (std::size_t i = 0; i < spectrum.count; ++i) clear(spectrum.sections[i]);
}

}  // namespace

// The words are those splitmix64 yields in turn from this seed; the sums wrap modulo 2^64.
void NoiseNode::reseed(std::uint64_t seed) noexcept {
  // 1.
  for (std::uint64_t i = 0; i < generator.size(); ++i) generator[i] = splitmix64_mix(seed + (i + 1) * kGoldenGamma);
  // 2.
  if (auto* bilinear = std::get_if<BilinearNoiseSpectrum>(&spectrum)) {
    clear_sections(*bilinear, [](BilinearNoiseSection& s) { s.s = 0.0; });
  } else {
    clear_sections(*std::get_if<PhysicalNoiseSpectrum>(&spectrum), [](PhysicalNoiseSection& s) {
      s.s1 = 0.0;
      s.s2 = 0.0;
    });
  }
}

}  // namespace tambrelo
