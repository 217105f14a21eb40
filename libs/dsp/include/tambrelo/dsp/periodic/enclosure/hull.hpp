#pragma once
// The hull of a frame's cell polynomials over a phase interval within one
// period. Pure; any thread.

#include <optional>

#include "tambrelo/dsp/enclosure/enclosure.hpp"
#include "tambrelo/dsp/periodic/frames/grid.hpp"

namespace tambrelo::dsp {

// The frame over [t0 − origin, t1 − origin] (origin a whole number of
// periods): every touched cell over its touched part, and the periodic
// continuation at phase 0 when the interval reaches the period's end. Nothing
// when five or more cells are touched. An inverted interval covers the whole
// period. A frame without cells stops the program.
std::optional<Enclosure> frame_cells_hull(Frame frame, double t0, double t1, double origin) noexcept;

// The cell's polynomial over u in [a, b] by the interval Horner scheme; a NaN
// coefficient or product gives the entire line.
Enclosure cell_poly7_enclosure(const FrameCell& cell, double a, double b) noexcept;

}  // namespace tambrelo::dsp
