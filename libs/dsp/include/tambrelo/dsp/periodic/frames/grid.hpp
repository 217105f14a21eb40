#pragma once
// A wavetable row as frames, each one period of the waveform stored as N
// equal cells of degree-7 polynomials, and the guaranteed enclosure of a
// frame's values over an interval of phase (in periods). Reads are pure over
// immutable frame data; any thread, the audio thread included.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "tambrelo/dsp/enclosure/enclosure.hpp"

namespace tambrelo::dsp {

// p(u) = c0 + c1·u + … + c7·u^7 on the cell's local coordinate u in [0, 1].
struct FrameCell {
  std::array<double, 8> coefficients;
};

// Cell k of N covers the phase [k/N, (k + 1)/N); phase 1 is phase 0 of the
// next period.
using Frame = std::span<const FrameCell>;

struct FrameGrid {
  std::vector<std::vector<FrameCell>> frames;

  // The frame's enclosure over [t0, t1], or the fallback when there is none
  // (the interval touches too many cells or crosses more than one period
  // boundary, or a phase is NaN). An index beyond the frames, or a frame
  // without cells, stops the program.
  Enclosure enclosure_or(std::size_t index, double t0, double t1, Enclosure fallback) const noexcept;
};

// The frame over [t0, t1], split once at a period boundary; nothing when the
// interval crosses two or more boundaries or a bound is NaN.
std::optional<Enclosure> frame_phase_enclosure(Frame frame, double t0, double t1) noexcept;

}  // namespace tambrelo::dsp
