#pragma once
// Wavetables for the tests and benchmarks: level-0 harmonic coefficients
// (complex, the fundamental first, at most 256 frames) made into a mip table
// with every bound the reconstruction reads, its unbound geometry and the
// point-read bank.
//
// Levels keep H, ⌈H/2⌉, … 1 harmonics; level ℓ has N = min(65536, max(8,
// 2^⌈log2 16·H_ℓ⌉)) cells per frame, each the degree-7 Taylor polynomial of
// the series about the cell's midpoint (computed in interval arithmetic, kept
// as midpoints). The reference waveform of a frame is its cells' piecewise
// polynomial; r, the largest gap between any cell and its series, goes into
// `residual_bound`. Every bound is rounded up.

#include <complex>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "tambrelo/synth/wavetable/wavetable_bank.hpp"
#include "tambrelo/synth/wavetable/wavetable_geometry.hpp"

namespace tambrelo::test {

// c_z of harmonic z + 1: w(φ) = Σ 2·Re(c_z·e^(i2π(z+1)φ)).
using Harmonics = std::vector<std::complex<double>>;

struct BuiltWavetable {
  reconstruction::UnboundWavetableGeometry geometry;  // at the rate asked for
  std::shared_ptr<const reconstruction::WavetableBank> bank;
  std::size_t bytes = 0;  // held by the table and the bank
  double residual = 0.0;  // r
};

// Refuses no frames or more than 256, no harmonics, non-finite coefficients
// and frames whose bounds or r are not finite.
tl::expected<BuiltWavetable, std::string> build_mip_table(const std::vector<Harmonics>& frames,
                                                          double sample_rate = 48000.0);

// The number of cells per frame of a level with h harmonics.
std::size_t mip_cells(std::size_t harmonics) noexcept;

// A saw −(2/π)·Σ sin(2πkφ)/k of h harmonics (c ∝ 1/(z + 1)), and a sine.
Harmonics saw_harmonics(std::size_t harmonics);
Harmonics sine_harmonics();
// Five frames from a saw of 16 harmonics to a square of 15, the square's
// partials turning in phase on the way, and a frame of 9 harmonics between.
std::vector<Harmonics> morph_frames();

}  // namespace tambrelo::test
